#include "engine/JobTempFolders.h"

#include "engine/PrivateTempFolder.h"
#include "fs/TakenPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString FolderPrefix = QStringLiteral("QuorvexTempDir_");
const QString LockSuffix = QStringLiteral(".lock");

// QLockFile's form (process id, application name, host name) is far shorter.
constexpr off_t LargestLock = 512;

bool isFolderName(const QString& name)
{
    if (!name.startsWith(FolderPrefix) || name.size() == FolderPrefix.size())
        return false;
    for (qsizetype i = FolderPrefix.size(); i < name.size(); ++i) {
        if (name.at(i) < QLatin1Char('0') || name.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

// QLockFile opens and reads a lock that is there to learn whether its process
// still runs: a FIFO would make that open wait forever, a huge file would be
// read whole. Only nothing at all, or a small plain file, goes to it.
bool lockCanBeRead(const QString& lockPath)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(lockPath).constData(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode) && info.st_size <= LargestLock;
}

// Only a lock whose process is gone is stale: QLockFile's default would also
// give up on any lock older than 30 seconds, and jobs run for hours.
std::unique_ptr<QLockFile> lockFor(const QString& folderPath)
{
    auto lock = std::make_unique<QLockFile>(JobTempFolders::lockFileOf(folderPath));
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

JobTempFolders::JobTempFolders(const QString& location, uint ownerId)
    : mbr_location(location)
    , mbr_owner_id(ownerId)
{
}

JobTempFolders::JobTempFolders()
    : JobTempFolders(PrivateTempFolder::path(), uint(::geteuid()))
{
}

QString JobTempFolders::lockFileOf(const QString& folderPath)
{
    return folderPath + LockSuffix;
}

// The private folder is what keeps every other user out: it is looked at again
// before each use, in case it was changed since it was found.
bool JobTempFolders::isUsable() const
{
    return !mbr_location.isEmpty() && PrivateTempFolder::isPrivate(mbr_location, uint(::geteuid()));
}

bool JobTempFolders::isOwnFolder(const QString& folderPath) const
{
    const QFileInfo info(folderPath);
    return !info.isSymLink() && info.isDir() && info.ownerId() == mbr_owner_id;
}

void JobTempFolders::removeAbandoned() const
{
    if (!isUsable())
        return;
    // A lock without its folder (a job killed before its folder was made, or
    // while it was going) is looked at too, so that it does not stay for good.
    QSet<QString> folderNames;
    const QStringList names = QDir(mbr_location).entryList({FolderPrefix + QLatin1Char('*')},
                                                           QDir::AllEntries | QDir::Hidden | QDir::System
                                                               | QDir::NoDotAndDotDot);
    for (QString name : names) {
        if (name.endsWith(LockSuffix))
            name.chop(LockSuffix.size());
        if (isFolderName(name))
            folderNames.insert(name);
    }
    for (const QString& name : std::as_const(folderNames))
        removeIfAbandoned(QDir(mbr_location).filePath(name));
}

void JobTempFolders::removeIfAbandoned(const QString& folderPath) const
{
    const bool folderThere = isPathTaken(folderPath);
    if (folderThere && !isOwnFolder(folderPath))
        return;
    const QString lockPath = lockFileOf(folderPath);
    if (!lockCanBeRead(lockPath) || (!folderThere && !isPathTaken(lockPath)))
        return;

    // Fails while the job runs (in this process or another), and while another
    // sweep is at work on the same folder. Every job of this build holds the
    // lock from before its folder is made until after it is gone, so a folder
    // whose lock can be taken belongs to no running job, however recent.
    const std::unique_ptr<QLockFile> lock = lockFor(folderPath);
    if (!lock->tryLock(0))
        return;
    // No job makes the folder while the lock is held; look again at what
    // stands there now. removeRecursively removes links as links.
    if (isOwnFolder(folderPath))
        QDir(folderPath).removeRecursively();
}

QString JobTempFolders::makeFolder(std::unique_ptr<QLockFile>& lock) const
{
    if (!isUsable())
        return QString();
    for (int n = 1;; ++n) {
        const QString path = QDir(mbr_location).filePath(FolderPrefix + QString::number(n));
        if (isPathTaken(path) || !lockCanBeRead(lockFileOf(path)))
            continue;

        // The lock comes first: a sweep in another process must never find
        // the new folder without it.
        std::unique_ptr<QLockFile> candidate = lockFor(path);
        if (!candidate->tryLock(0)) {
            if (candidate->error() == QLockFile::LockFailedError)
                continue; // another job is making this number, or a sweep holds it
            return QString();
        }
        // The folder holds plain copies of the user's files: only its owner may look in.
        if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            if (isPathTaken(path))
                continue; // made meanwhile
            return QString();
        }
        lock = std::move(candidate);
        return path;
    }
}
