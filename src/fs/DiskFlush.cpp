/*
 * Syncs a descriptor with fsync, making the call again when it is interrupted. A folder is synced
 * through its open descriptor or by opening the folder that holds a path. Once a test sets an
 * error, every folder sync fails with it before the system is asked.
 */
#include "fs/DiskFlush.h"

#include "fs/Folder.h"

#include <atomic>
#include <cerrno>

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
    // For example, "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    const QByteArray folderPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    bool synced = false;
    int error = 0;
    {
        const Folder holding = Folder::open(folderPath);
        synced = holding.isOpen() && folder(holding.fd());
        // errno is read inside the block, before the Folder's close at its end can change it.
        error = holding.isOpen() ? errno : holding.error();
    }
    errno = error;
    return synced;
}

void DiskFlush::setFolderSyncErrorForTesting(int error)
{
    folderSyncError.store(error);
}
