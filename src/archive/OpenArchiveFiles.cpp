#include "archive/OpenArchiveFiles.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace {

struct Registry
{
    std::mutex lock;
    std::multiset<std::pair<dev_t, ino_t>> open;
    std::map<QByteArray, OpenArchiveFiles::Held> held;
};

Registry& registry()
{
    static Registry files;
    return files;
}

} // namespace

namespace OpenArchiveFiles {

void opened(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    registry().open.insert({device, inode});
}

void closed(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    const auto found = registry().open.find({device, inode});
    if (found != registry().open.end())
        registry().open.erase(found);
}

bool isOpen(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    return registry().open.count({device, inode}) > 0;
}

bool hold(const QByteArray& path, int fd)
{
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return false;
    const std::lock_guard<std::mutex> guard(registry().lock);
    registry().held[path] = Held{path, fd, info.st_dev, info.st_ino};
    return true;
}

void release(const QByteArray& path)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    registry().held.erase(path);
}

std::optional<Held> heldAt(const QByteArray& path)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    const auto found = registry().held.find(path);
    if (found == registry().held.end())
        return std::nullopt;
    return found->second;
}

std::optional<Held> heldOn(int fd)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    for (const auto& [path, held] : registry().held) {
        if (held.fd == fd)
            return held;
    }
    return std::nullopt;
}

} // namespace OpenArchiveFiles
