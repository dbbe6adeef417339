#include "fs/ExtractedFile.h"

#include "fs/FolderNaming.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int CreateAttempts = 100;

std::atomic<bool> unnamedFilesAllowed{true};

// Qt keeps each class's read, write and execute bits in a hexadecimal digit
// of its own (owner 0x7000, group 0x70, other 0x7).
mode_t modeBits(QFile::Permissions permissions)
{
    const int flags = permissions.toInt();
    return mode_t(((flags >> 12) & 7) << 6 | ((flags >> 4) & 7) << 3 | (flags & 7));
}

// The answers of an open with O_TMPFILE that mean the kernel or the file
// system has no unnamed files (ENOENT: an older kernel on a folder that is not
// there; the hidden name then fails with the same reason).
bool meansNoUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

qsizetype encodedLength(const QString& text)
{
    return QFile::encodeName(text).size();
}

} // namespace

void ExtractedFile::setUnnamedFilesAllowed(bool allowed)
{
    unnamedFilesAllowed.store(allowed);
}

ExtractedFile::ExtractedFile(int folderFd, const QString& folderPath, const QString& name, QFile::Permissions mode)
    : mbr_folder_fd(folderFd)
    , mbr_folder(folderPath)
    , mbr_name(name)
{
    if (mbr_folder_fd < 0) {
        mbr_error = qt_error_string(EBADF);
        return;
    }
    const mode_t bits = modeBits(mode);
    if (!openUnnamed(bits) && mbr_error.isEmpty())
        openUnderHiddenName(bits);
}

ExtractedFile::~ExtractedFile()
{
    if (mbr_placed_path.isEmpty())
        discard();
}

// A folder removed after it was reached (its descriptor still open) takes no
// new name, and the system then says only "No such file or directory".
QString ExtractedFile::reasonFor(int error) const
{
    struct stat folder {};
    if (error == ENOENT && ::fstat(mbr_folder_fd, &folder) == 0 && folder.st_nlink == 0)
        return QCoreApplication::translate("ExtractedFile", "its folder %1 was removed while it was written")
            .arg(mbr_folder);
    return qt_error_string(error);
}

// True when the file is open without a name; false with mbr_error empty when
// the folder's file system has no unnamed files.
bool ExtractedFile::openUnnamed(mode_t bits)
{
    if (!unnamedFilesAllowed.load())
        return false;
    const int fd = ::openat(mbr_folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bits);
    if (fd < 0) {
        const int error = errno;
        if (!meansNoUnnamedFiles(error))
            mbr_error = reasonFor(error);
        return false;
    }
    // Unbuffered: every chunk goes to the system as it comes, whole.
    if (!mbr_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        mbr_error = mbr_file.errorString();
        ::close(fd);
        return false;
    }
    mbr_unnamed = true;
    return true;
}

void ExtractedFile::openUnderHiddenName(mode_t bits)
{
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        const QString candidate = FolderNaming::hiddenName(mbr_name);
        const int fd = ::openat(mbr_folder_fd, QFile::encodeName(candidate).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
        if (fd < 0) {
            const int error = errno;
            mbr_error = reasonFor(error);
            if (error == EEXIST)
                continue;
            return;
        }
        struct stat made {};
        if (::fstat(fd, &made) != 0) {
            mbr_error = qt_error_string(errno);
            ::close(fd);
            ::unlinkat(mbr_folder_fd, QFile::encodeName(candidate).constData(), 0);
            return;
        }
        mbr_temp_name = candidate;
        mbr_device = made.st_dev;
        mbr_inode = made.st_ino;
        mbr_error.clear();
        if (!mbr_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            mbr_error = mbr_file.errorString();
            ::close(fd);
            discard();
        }
        return;
    }
}

void ExtractedFile::discard()
{
    // An unnamed file goes with its last descriptor.
    mbr_file.close();
    if (!mbr_temp_name.isEmpty())
        FolderNaming::removeIfStillHolding({mbr_folder_fd, QFile::encodeName(mbr_temp_name)}, mbr_device,
                                           mbr_inode);
    mbr_temp_name.clear();
}

QString ExtractedFile::freeName(const QString& name, int taken, int longestName)
{
    if (taken <= 0)
        return name;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    const QString inserted = QStringLiteral("_1").repeated(taken) + QLatin1Char('.');
    base = FolderNaming::cutToBytes(base, longestName - encodedLength(inserted) - encodedLength(suffix));
    suffix = FolderNaming::cutToBytes(suffix, longestName - encodedLength(base) - encodedLength(inserted),
                                      FolderNaming::CutAt::Start);
    return base + inserted + suffix;
}

bool ExtractedFile::place()
{
    if (!mbr_unnamed && mbr_temp_name.isEmpty())
        return false;
    // The file is closed before it is named, since a write the file system
    // refused may show only then; a second descriptor keeps it alive meanwhile.
    const int kept = ::fcntl(mbr_file.handle(), F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        mbr_error = qt_error_string(errno);
        discard();
        return false;
    }
    mbr_file.close();
    if (mbr_file.error() != QFileDevice::NoError) {
        mbr_error = mbr_file.errorString();
        ::close(kept);
        discard();
        return false;
    }

    const FolderNaming::Entry from{mbr_unnamed ? -1 : mbr_folder_fd, QFile::encodeName(mbr_temp_name)};
    // The folder's longest name matters only once a name is taken.
    int longest = 0;
    for (int taken = 0;; ++taken) {
        if (taken == 1)
            longest = FolderNaming::longestName(mbr_folder_fd);
        const QString name = freeName(mbr_name, taken, longest);
        const int error = FolderNaming::giveName(kept, from, mbr_folder_fd, QFile::encodeName(name));
        if (error == EEXIST)
            continue;
        ::close(kept);
        if (error != 0) {
            mbr_error = reasonFor(error);
            discard();
            return false;
        }
        mbr_placed_path = mbr_folder + QLatin1Char('/') + name;
        mbr_temp_name.clear();
        return true;
    }
}
