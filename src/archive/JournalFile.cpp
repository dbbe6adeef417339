#include "archive/JournalFile.h"

#include "archive/OpenArchiveFiles.h"

#include "fs/DiskFlush.h"
#include "fs/FileIo.h"
#include "fs/FileKind.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ArchiveFileLayer", text);
}

QString anotherUsers(uid_t owner)
{
    return tr("another user's file (user id %1)").arg(qulonglong(owner));
}

QString secondName(nlink_t names)
{
    return tr("a second name of another file (it has %1 names)").arg(qulonglong(names));
}

// Why the file open on fd may not serve as the journal; empty when it may.
QString refusalFor(int fd, bool created, JournalFile::Access access, const struct stat& archive)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return tr("a file that cannot be looked at (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return FileKind::notAFile(info.st_mode);
    // A second name of another file: writing the journal would replace that file's bytes.
    if (info.st_nlink != 1)
        return secondName(info.st_nlink);
    if (created || info.st_uid == ::geteuid())
        return QString();
    // A crashed job of the archive's owner leaves its journal owned by them;
    // only such a journal is rolled back, and no earlier file of anyone else
    // is written into.
    if (access != JournalFile::Access::Create && info.st_uid == archive.st_uid)
        return QString();
    return anotherUsers(info.st_uid);
}

std::function<void(const char*)>& betweenLookAndOpen()
{
    static std::function<void(const char*)> hook;
    return hook;
}

std::function<void(const char*)>& afterCreate()
{
    static std::function<void(const char*)> hook;
    return hook;
}

} // namespace

namespace JournalFile {

void setBetweenLookAndOpen(std::function<void(const char* path)> hook)
{
    betweenLookAndOpen() = std::move(hook);
}

void setAfterCreate(std::function<void(const char* path)> hook)
{
    afterCreate() = std::move(hook);
}

Opened open(const char* path, Access access, const struct stat& archive)
{
    Opened opened;
    const int always = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (access == Access::Create) {
        const mode_t mode = archive.st_mode & 0777;
        opened.fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | always, mode);
        if (opened.fd >= 0) {
            opened.created = true;
            // The umask must not make the journal, which holds the archive's
            // pages, readable by fewer or more than the archive; as SQLite does.
            struct stat made {};
            if (::fstat(opened.fd, &made) == 0 && (made.st_mode & 0777) != mode)
                (void)::fchmod(opened.fd, mode);
            if (::geteuid() == 0)
                (void)::fchown(opened.fd, archive.st_uid, archive.st_gid);
            if (afterCreate())
                afterCreate()(path);
        } else if (errno != EEXIST) {
            opened.error = QString::fromLocal8Bit(std::strerror(errno));
            return opened;
        }
    }
    if (opened.fd < 0) {
        // Looked at first so that a device is never opened at all; the
        // descriptor is checked again below, whatever was swapped in since.
        struct stat seen {};
        if (::lstat(path, &seen) != 0) {
            opened.missing = errno == ENOENT;
            if (!opened.missing)
                opened.error = QString::fromLocal8Bit(std::strerror(errno));
            return opened;
        }
        if (!S_ISREG(seen.st_mode)) {
            opened.refusal = FileKind::notAFile(seen.st_mode);
            return opened;
        }
        // Not opened at all: it may be a second name of the archive, whose
        // locks the close of a descriptor of ours would drop.
        if (seen.st_nlink != 1) {
            opened.refusal = secondName(seen.st_nlink);
            return opened;
        }
        if (betweenLookAndOpen())
            betweenLookAndOpen()(path);
        opened.fd = ::open(path, (access == Access::Read ? O_RDONLY : O_RDWR) | always);
        if (opened.fd < 0) {
            const int error = errno;
            opened.missing = error == ENOENT;
            if (error == ELOOP)
                opened.refusal = FileKind::notAFile(S_IFLNK);
            // A file stands there that SQLite could not open either: said
            // like any other thing beside the archive, not as SQLite's
            // "unable to open database file".
            else if ((error == EACCES || error == EPERM) && seen.st_uid != ::geteuid())
                opened.refusal = anotherUsers(seen.st_uid);
            else if (error == EACCES || error == EPERM)
                opened.refusal = tr("a file that cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
            else if (!opened.missing)
                opened.error = QString::fromLocal8Bit(std::strerror(error));
            return opened;
        }
    }
    opened.refusal = refusalFor(opened.fd, opened.created, access, archive);
    if (!opened.refusal.isEmpty()) {
        // Whatever was put at the name since the look, perhaps the archive.
        OpenArchiveFiles::closeOrKeep(opened.fd);
        opened.fd = -1;
    }
    return opened;
}

bool statDatabase(const char* path, struct stat& info)
{
    return ::stat(path, &info) == 0;
}

Retired retire(const char* path, int fd, bool syncFolder)
{
    Retired retired;
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return retired;
    // SQLite takes a journal whose first header is cleared for no journal.
    static const char clearedHeader[28] = {};
    if (own.st_size > 0 && !FileIo::writeWholeAt(fd, clearedHeader, sizeof clearedHeader, 0))
        return retired;
    if (syncFolder && !DiskFlush::descriptor(fd))
        return retired;
    retired.harmless = true;

    struct stat atName {};
    if (::lstat(path, &atName) != 0 || atName.st_dev != own.st_dev || atName.st_ino != own.st_ino)
        return retired;
    if (::unlink(path) != 0) {
        if (errno != ENOENT)
            retired.left = QString::fromLocal8Bit(std::strerror(errno));
        return retired;
    }
    if (syncFolder && !DiskFlush::folderHolding(QByteArray(path)))
        retired.folderError = errno;
    return retired;
}

} // namespace JournalFile
