/*
 * Wraps one folder descriptor. The static openers return a Folder holding either the descriptor or
 * the errno of the open that failed, and the members then work relative to that descriptor through
 * the *at calls. A move hands the descriptor over and leaves the source at -1, so only the last
 * owner closes it. currentPath reads the kernel's link for the descriptor and confirms it with
 * isAt.
 */
#include "fs/Folder.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

} // namespace

Folder::~Folder()
{
    close();
}

Folder::Folder(Folder&& other) noexcept
    : mbr_fd(std::exchange(other.mbr_fd, -1))
    , mbr_error(other.mbr_error)
{
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Without this guard, a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        mbr_fd = std::exchange(other.mbr_fd, -1);
        mbr_error = other.mbr_error;
    }
    return *this;
}

void Folder::close()
{
    if (mbr_fd >= 0)
        ::close(mbr_fd);
    mbr_fd = -1;
}

Folder Folder::open(const QString& path)
{
    return open(QFile::encodeName(path));
}

Folder Folder::open(const QByteArray& encodedPath)
{
    // A link at the path is followed. O_DIRECTORY makes anything other than a folder fail with
    // ENOTDIR instead of being opened.
    const int fd = ::open(encodedPath.constData(), FolderFlags);
    return Folder(fd, fd < 0 ? errno : 0);
}

Folder Folder::openNotFollowing(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), FolderFlags | O_NOFOLLOW);
    return Folder(fd, fd < 0 ? errno : 0);
}

Folder Folder::duplicateOf(int fd)
{
    if (fd < 0)
        return Folder(-1, EBADF);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return Folder(copy, copy < 0 ? errno : 0);
}

bool Folder::isAt(const QString& path) const
{
    struct stat here {};
    struct stat there {};
    return mbr_fd >= 0 && ::fstat(mbr_fd, &here) == 0
           && ::stat(QFile::encodeName(path).constData(), &there) == 0 && here.st_dev == there.st_dev
           && here.st_ino == there.st_ino;
}

QString Folder::currentPath() const
{
    if (mbr_fd < 0)
        return QString();
    // The kernel keeps the path of every open folder up to date as it moves.
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(mbr_fd);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    // A length equal to the buffer may mean the path was cut short, and a target that does not
    // start with '/' is no path.
    if (length <= 0 || length >= target.size() || target.at(0) != '/')
        return QString();
    target.truncate(length);
    // A removed folder's path is marked " (deleted)", and any path may be
    // another folder's by the time it is looked at.
    const QString path = QFile::decodeName(target);
    return isAt(path) ? path : QString();
}

Folder Folder::openBelow(const QString& name) const
{
    // With O_NOFOLLOW and O_DIRECTORY together, a link at name fails, and so does anything that is
    // not a folder.
    const int fd = ::openat(mbr_fd, QFile::encodeName(name).constData(), FolderFlags | O_NOFOLLOW);
    return Folder(fd, fd < 0 ? errno : 0);
}

int Folder::makeBelow(const QString& name, mode_t mode) const
{
    return ::mkdirat(mbr_fd, QFile::encodeName(name).constData(), mode) == 0 ? 0 : errno;
}

int Folder::removeBelow(const QString& name) const
{
    // AT_REMOVEDIR removes only an empty folder: one still holding entries fails with ENOTEMPTY,
    // and a file at name fails too.
    return ::unlinkat(mbr_fd, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool Folder::isLinkBelow(const QString& name) const
{
    struct stat info {};
    return lookAt(QFile::encodeName(name).constData(), info, false) && S_ISLNK(info.st_mode);
}

bool Folder::lookAt(const char* name, struct stat& info, bool followLink) const
{
    return ::fstatat(mbr_fd, name, &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::list(const std::function<void(const char* name)>& take) const
{
    // closedir closes the descriptor it reads: a second one, which shares
    // the position in the folder with this one, so the listing starts over.
    const int fd = ::fcntl(mbr_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // errno is kept across close so the caller sees why fdopendir failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    ::rewinddir(dir);
    // Each name points into the stream's buffer and is valid only until the next readdir, so take
    // must copy whatever it keeps.
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        take(name);
    }
    ::closedir(dir);
    return true;
}
