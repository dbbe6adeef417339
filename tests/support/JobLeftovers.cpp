/*
 * Recreates what a job killed mid-run leaves in the private temporary folder, so tests can check
 * the cleanup of stale job folders. writeStaleLock takes a real QLockFile lock to get its exact
 * layout, then rewrites the process id with that of a process that has already ended.
 * leaveKilledJobFolder fills a job folder with a plain file and a partial archive and puts that
 * stale lock beside it.
 */
#include "JobLeftovers.h"

#include "TestFiles.h"
#include "engine/JobTempFolders.h"
#include "engine/PrivateTempFolder.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>

namespace JobLeftovers {

namespace {

// The id of a process that has just ended.
qint64 endedProcessId()
{
    // A sleep process is started and killed, so its id names no running process unless the system
    // hands the id out again.
    QProcess process;
    process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    if (!process.waitForStarted())
        return 0;
    const qint64 id = process.processId();
    process.kill();
    process.waitForFinished();
    return id;
}

} // namespace

bool writeStaleLock(const QString& lockPath)
{
    // QLockFile writes the form; only the process id in its first line changes.
    QByteArray form;
    {
        // Unlocking on leaving the block deletes the lock file, so its bytes are read while it is
        // still held; writeFile puts it back afterwards.
        QLockFile lock(lockPath);
        if (!lock.tryLock(0))
            return false;
        form = TestFiles::readFile(lockPath);
    }
    const qint64 ended = endedProcessId();
    const qsizetype firstLineEnd = form.indexOf('\n');
    if (ended <= 0 || firstLineEnd < 0)
        return false;
    // Everything from the first newline on is kept as QLockFile wrote it; only the leading id is
    // swapped for the ended one.
    return TestFiles::writeFile(lockPath, QByteArray::number(ended) + form.mid(firstLineEnd));
}

QString leaveKilledJobFolder(int number)
{
    const QString folder = QDir(PrivateTempFolder::path()).filePath(QStringLiteral("QuorvexTempDir_")
                                                                    + QString::number(number));
    // && stops at the first failed step; a partly made folder then stays on disk and an empty
    // string is returned.
    const bool left = TestFiles::writeFile(folder + QStringLiteral("/file.uncompressed"), "the user's file, in plain")
                      && TestFiles::writeFile(folder + QStringLiteral("/Archive.enc"), "an unfinished archive")
                      && writeStaleLock(JobTempFolders::lockFileOf(folder));
    return left ? folder : QString();
}

} // namespace JobLeftovers
