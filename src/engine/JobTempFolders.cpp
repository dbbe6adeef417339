#include "engine/JobTempFolders.h"

#include "engine/TakenPath.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>

#include <unistd.h>

namespace {

const QString FolderPrefix = QStringLiteral("QuorvexTempDir_");
const QString LockSuffix = QStringLiteral(".lock");

// A folder without a lock may belong to an older build's job that is still
// running in another process: it is taken for abandoned only once nothing in
// it has changed for this long.
constexpr qint64 QuietTimeSeconds = 60 * 60;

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

// Only a lock whose process is gone is stale: QLockFile's default would also
// give up on any lock older than 30 seconds, and jobs run for hours.
std::unique_ptr<QLockFile> lockFor(const QString& folderPath)
{
    auto lock = std::make_unique<QLockFile>(JobTempFolders::lockFileOf(folderPath));
    lock->setStaleLockTime(0);
    return lock;
}

bool changedLately(const QString& folderPath)
{
    const QDateTime quietSince = QDateTime::currentDateTimeUtc().addSecs(-QuietTimeSeconds);
    QFileInfoList entries = QDir(folderPath).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                           | QDir::NoDotAndDotDot);
    entries.prepend(QFileInfo(folderPath));
    for (const QFileInfo& entry : std::as_const(entries)) {
        if (!entry.isSymLink() && entry.lastModified().toUTC() > quietSince)
            return true;
    }
    return false;
}

} // namespace

JobTempFolders::JobTempFolders(const QDir& temp, uint ownerId)
    : mbr_temp(temp)
    , mbr_owner_id(ownerId)
{
}

JobTempFolders::JobTempFolders()
    : JobTempFolders(QDir::temp(), uint(::geteuid()))
{
}

QString JobTempFolders::lockFileOf(const QString& folderPath)
{
    return folderPath + LockSuffix;
}

bool JobTempFolders::isOwnFolder(const QString& folderPath) const
{
    const QFileInfo info(folderPath);
    return !info.isSymLink() && info.isDir() && info.ownerId() == mbr_owner_id;
}

void JobTempFolders::removeAbandoned() const
{
    // A lock without its folder (a job killed before its folder was made, or
    // while it was going) is looked at too, so that it does not stay for good.
    QSet<QString> folderNames;
    const QStringList names = mbr_temp.entryList({FolderPrefix + QLatin1Char('*')},
                                                 QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    for (QString name : names) {
        if (name.endsWith(LockSuffix))
            name.chop(LockSuffix.size());
        if (isFolderName(name))
            folderNames.insert(name);
    }
    for (const QString& name : std::as_const(folderNames))
        removeIfAbandoned(mbr_temp.filePath(name));
}

void JobTempFolders::removeIfAbandoned(const QString& folderPath) const
{
    const bool folderThere = isPathTaken(folderPath);
    if (folderThere && !isOwnFolder(folderPath))
        return;
    const bool locked = isPathTaken(lockFileOf(folderPath));
    if (!locked && (!folderThere || changedLately(folderPath)))
        return;

    // Fails while the job runs (in this process or another), and while another
    // sweep is at work on the same folder.
    const std::unique_ptr<QLockFile> lock = lockFor(folderPath);
    if (!lock->tryLock(0))
        return;
    // No job of this build makes the folder while the lock is held; look again
    // at what stands there now. removeRecursively removes links as links.
    if (isOwnFolder(folderPath))
        QDir(folderPath).removeRecursively();
}

QString JobTempFolders::makeFolder(std::unique_ptr<QLockFile>& lock) const
{
    for (int n = 1;; ++n) {
        const QString path = mbr_temp.filePath(FolderPrefix + QString::number(n));
        if (isPathTaken(path))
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
                continue; // made meanwhile by a build without locks
            return QString();
        }
        lock = std::move(candidate);
        return path;
    }
}
