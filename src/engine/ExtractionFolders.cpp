#include "engine/ExtractionFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Folders below the output folder kept open between files; deeper ones are
// closed as soon as the next level is open (the deepest stays open).
constexpr std::size_t KeptLevels = 32;

// Makes the missing folders of the user's destination path from the top down.
// The folder that could not be made and the system's error when one fails.
bool makeMissingFolders(const QString& path, QString& failedFolder, int& error)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QString folder;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST) {
            failedFolder = folder;
            error = errno;
            return false;
        }
    }
    return true;
}

} // namespace

ExtractionFolders::~ExtractionFolders()
{
    truncateChain(0);
    closeOutput();
}

bool ExtractionFolders::fail(Failure failure, const QString& folder, int error)
{
    mbr_failure = failure;
    mbr_failed_folder = folder;
    mbr_error = error;
    return false;
}

QString ExtractionFolders::failureReason() const
{
    return qt_error_string(mbr_error);
}

bool ExtractionFolders::openDestination(const QString& path)
{
    mbr_destination_path = path;
    mbr_destination = Folder::open(path);
    if (mbr_destination.isOpen())
        return true;
    int error = mbr_destination.error();
    QString failedFolder = path;
    if (error == ENOENT && makeMissingFolders(path, failedFolder, error)) {
        mbr_destination = Folder::open(path);
        if (mbr_destination.isOpen())
            return true;
        error = mbr_destination.error();
        failedFolder = path;
    }
    return fail(Failure::NotMade, failedFolder, error);
}

void ExtractionFolders::closeOutput()
{
    mbr_output = Folder();
    mbr_output_path.clear();
    mbr_output_name.clear();
}

void ExtractionFolders::useDestinationAsOutput()
{
    truncateChain(0);
    closeOutput();
    mbr_output = Folder::duplicateOf(mbr_destination.fd());
    mbr_output_path = mbr_destination_path;
}

// mkdirat fails when the name exists, so two extractions of one archive into
// one folder at once each take a folder of their own.
bool ExtractionFolders::takeOutputFolder(const QString& name)
{
    truncateChain(0);
    closeOutput();
    for (int n = 0;; ++n) {
        const QString candidate = n == 0 ? name : name + QLatin1Char('_') + QString::number(n);
        const QString path = mbr_destination_path + QLatin1Char('/') + candidate;
        if (const int error = mbr_destination.makeBelow(candidate, 0777)) {
            if (error == EEXIST)
                continue;
            return fail(Failure::NotMade, path, error);
        }
        mbr_output = mbr_destination.openBelow(candidate);
        if (!mbr_output.isOpen()) {
            // Swapped for something else the moment it was made.
            const int error = mbr_output.error();
            return fail(mbr_destination.isLinkBelow(candidate) ? Failure::Link : Failure::NotMade, path, error);
        }
        mbr_output_path = path;
        mbr_output_name = candidate;
        return true;
    }
}

void ExtractionFolders::giveBackEmptyOutputFolder()
{
    if (mbr_output_name.isEmpty())
        return;
    truncateChain(0);
    if (mbr_destination.removeBelow(mbr_output_name) == 0)
        closeOutput();
}

const Folder& ExtractionFolders::parent(std::size_t level) const
{
    return level == 0 ? mbr_output : mbr_chain[level - 1].folder;
}

void ExtractionFolders::truncateChain(std::size_t levels)
{
    while (mbr_chain.size() > levels)
        mbr_chain.pop_back();
    mbr_first_made = std::min(mbr_first_made, mbr_chain.size());
}

int ExtractionFolders::reach(const QStringList& parts)
{
    mbr_failure = Failure::None;
    mbr_reached_path = mbr_output_path;
    for (const QString& part : parts)
        mbr_reached_path += QLatin1Char('/') + part;

    // The levels the last file shares with this one, down to one still open.
    std::size_t shared = 0;
    while (shared < mbr_chain.size() && shared < std::size_t(parts.size()) && mbr_chain[shared].name == parts[shared])
        ++shared;
    while (shared > 0 && !mbr_chain[shared - 1].folder.isOpen())
        --shared;
    truncateChain(shared);
    mbr_first_made = shared;

    QString folder = mbr_output_path;
    for (std::size_t level = 0; level < std::size_t(parts.size()); ++level) {
        folder += QLatin1Char('/') + parts[qsizetype(level)];
        if (level < shared)
            continue;
        const Folder& above = parent(level);
        const QString& name = parts[qsizetype(level)];
        bool made = false;
        Folder reached = above.openBelow(name);
        if (!reached.isOpen() && reached.error() == ENOENT) {
            const int error = above.makeBelow(name, 0777);
            if (error == 0)
                made = true;
            else if (error != EEXIST)
                return fail(Failure::NotMade, folder, error), -1;
            reached = above.openBelow(name);
        }
        if (!reached.isOpen()) {
            const int error = reached.error();
            return fail(above.isLinkBelow(name) ? Failure::Link : Failure::NotMade, folder, error), -1;
        }
        mbr_chain.push_back({name, std::move(reached), made});
        if (mbr_chain.size() > KeptLevels + 1)
            mbr_chain[mbr_chain.size() - 2].folder = Folder();
    }
    return parts.isEmpty() ? mbr_output.fd() : mbr_chain.back().folder.fd();
}

bool ExtractionFolders::lastReachMadeFolders() const
{
    for (std::size_t level = mbr_first_made; level < mbr_chain.size(); ++level)
        if (mbr_chain[level].made)
            return true;
    return false;
}

void ExtractionFolders::removeFoldersMadeByLastReach()
{
    std::size_t level = mbr_chain.size();
    while (level > mbr_first_made) {
        --level;
        const Folder& above = parent(level);
        if (!mbr_chain[level].made || !above.isOpen())
            break;
        // A folder something was put into meanwhile stays (ENOTEMPTY); a link
        // swapped in for it is no folder and stays too.
        if (above.removeBelow(mbr_chain[level].name) != 0)
            break;
    }
    truncateChain(mbr_first_made);
}
