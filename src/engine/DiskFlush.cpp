#include "engine/DiskFlush.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

} // namespace

bool DiskFlush::fileAndFolder(const QString& filePath)
{
    // A new file is only safe once the folder that names it is synced too.
    return syncPath(filePath, O_RDONLY) && syncPath(QFileInfo(filePath).absolutePath(), O_RDONLY | O_DIRECTORY);
}

bool DiskFlush::descriptor(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}
