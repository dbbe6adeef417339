#include "engine/ExtractionFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders below the output folder kept open between files; deeper ones are
// closed as soon as the next level is open (the deepest stays open).
constexpr std::size_t KeptLevels = 32;

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool isLinkAt(int parent, const QByteArray& name)
{
    struct stat info {};
    return ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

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
    closeFd(mbr_destination_fd);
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
    closeFd(mbr_destination_fd);
    mbr_destination_path = path;
    const QByteArray encoded = QFile::encodeName(path);
    // O_DIRECTORY: nothing but a folder is opened, so a pipe put there cannot block.
    mbr_destination_fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mbr_destination_fd >= 0)
        return true;
    int error = errno;
    QString failedFolder = path;
    if (error == ENOENT && makeMissingFolders(path, failedFolder, error)) {
        mbr_destination_fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mbr_destination_fd >= 0)
            return true;
        error = errno;
        failedFolder = path;
    }
    return fail(Failure::NotMade, failedFolder, error);
}

void ExtractionFolders::closeOutput()
{
    closeFd(mbr_output_fd);
    mbr_output_path.clear();
    mbr_output_name.clear();
}

void ExtractionFolders::useDestinationAsOutput()
{
    truncateChain(0);
    closeOutput();
    mbr_output_fd = ::fcntl(mbr_destination_fd, F_DUPFD_CLOEXEC, 0);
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
        const QByteArray encoded = QFile::encodeName(candidate);
        const QString path = mbr_destination_path + QLatin1Char('/') + candidate;
        if (::mkdirat(mbr_destination_fd, encoded.constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            return fail(Failure::NotMade, path, errno);
        }
        mbr_output_fd = ::openat(mbr_destination_fd, encoded.constData(), FolderFlags);
        if (mbr_output_fd < 0) {
            // Swapped for something else the moment it was made.
            const int error = errno;
            return fail(isLinkAt(mbr_destination_fd, encoded) ? Failure::Link : Failure::NotMade, path, error);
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
    if (::unlinkat(mbr_destination_fd, QFile::encodeName(mbr_output_name).constData(), AT_REMOVEDIR) == 0)
        closeOutput();
}

int ExtractionFolders::parentFd(std::size_t level) const
{
    return level == 0 ? mbr_output_fd : mbr_chain[level - 1].fd;
}

void ExtractionFolders::truncateChain(std::size_t levels)
{
    while (mbr_chain.size() > levels) {
        closeFd(mbr_chain.back().fd);
        mbr_chain.pop_back();
    }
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
    while (shared > 0 && mbr_chain[shared - 1].fd < 0)
        --shared;
    truncateChain(shared);
    mbr_first_made = shared;

    QString folder = mbr_output_path;
    for (std::size_t level = 0; level < std::size_t(parts.size()); ++level) {
        folder += QLatin1Char('/') + parts[qsizetype(level)];
        if (level < shared)
            continue;
        const int parent = parentFd(level);
        const QByteArray name = QFile::encodeName(parts[qsizetype(level)]);
        bool made = false;
        int fd = ::openat(parent, name.constData(), FolderFlags);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parent, name.constData(), 0777) == 0)
                made = true;
            else if (errno != EEXIST)
                return fail(Failure::NotMade, folder, errno), -1;
            fd = ::openat(parent, name.constData(), FolderFlags);
        }
        if (fd < 0) {
            const int error = errno;
            return fail(isLinkAt(parent, name) ? Failure::Link : Failure::NotMade, folder, error), -1;
        }
        mbr_chain.push_back({parts[qsizetype(level)], fd, made});
        if (mbr_chain.size() > KeptLevels + 1)
            closeFd(mbr_chain[mbr_chain.size() - 2].fd);
    }
    return parts.isEmpty() ? mbr_output_fd : mbr_chain.back().fd;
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
        const int parent = parentFd(level);
        if (!mbr_chain[level].made || parent < 0)
            break;
        // A folder something was put into meanwhile stays (ENOTEMPTY); a link
        // swapped in for it is no folder and stays too.
        if (::unlinkat(parent, QFile::encodeName(mbr_chain[level].name).constData(), AT_REMOVEDIR) != 0)
            break;
    }
    truncateChain(mbr_first_made);
}
