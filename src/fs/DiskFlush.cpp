#include "fs/DiskFlush.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> folderSyncError{0};

} // namespace

bool DiskFlush::descriptor(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool DiskFlush::folder(int folderFd)
{
    if (const int error = folderSyncError.load()) {
        errno = error;
        return false;
    }
    return descriptor(folderFd);
}

bool DiskFlush::folderHolding(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folderPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = folder(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

void DiskFlush::setFolderSyncErrorForTesting(int error)
{
    folderSyncError.store(error);
}
