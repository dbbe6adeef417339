#include "fs/DiskFlush.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

bool DiskFlush::descriptor(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool DiskFlush::folderHolding(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = descriptor(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}
