/*
 * Keeps one process-wide registry, guarded by a single mutex, of the archive files this process
 * holds. Connections count their files in and out with opened and closed, and closeOrKeep consults
 * those counts to hold back a descriptor whose close would drop a connection's locks. When closed
 * takes a file's count to zero, the descriptors held back for it are closed. Jobs register the new
 * archives they build with hold, release them, and look them up by path or by descriptor;
 * isArchive answers from both the counts and the held entries.
 */
#include "archive/OpenArchiveFiles.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Registry
{
    std::mutex lock;
    // A multiset, so two connections on one file count twice; closed removes only one entry, and
    // the file stays open until both are gone.
    std::multiset<std::pair<dev_t, ino_t>> open;
    // Keyed by the path as the job gave it; holding again at the same path replaces the earlier
    // entry.
    std::map<QByteArray, OpenArchiveFiles::Held> held;
    // Descriptors of open archives that closeOrKeep did not close.
    std::multimap<std::pair<dev_t, ino_t>, int> kept;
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
    std::vector<int> unkept;
    {
        const std::lock_guard<std::mutex> guard(registry().lock);
        const auto found = registry().open.find({device, inode});
        if (found != registry().open.end())
            registry().open.erase(found);
        // Only once no connection is left on the file: with two opens and one close the count is
        // still 1, and every kept descriptor stays open.
        if (registry().open.count({device, inode}) == 0) {
            const auto [first, last] = registry().kept.equal_range({device, inode});
            for (auto entry = first; entry != last; ++entry)
                unkept.push_back(entry->second);
            registry().kept.erase(first, last);
        }
    }
    // Closed after the lock is released, from the list taken out of kept while it was held.
    for (const int fd : unkept)
        ::close(fd);
}

bool isOpen(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    return registry().open.count({device, inode}) > 0;
}

bool isArchive(dev_t device, ino_t inode)
{
    const std::lock_guard<std::mutex> guard(registry().lock);
    if (registry().open.count({device, inode}) > 0)
        return true;
    // The held map is keyed by path, so a lookup by device and inode has to scan every entry.
    for (const auto& [path, held] : registry().held) {
        if (held.device == device && held.inode == inode)
            return true;
    }
    return false;
}

void closeOrKeep(int fd)
{
    struct stat info {};
    if (fd < 0)
        return;
    // Closed under the lock: a connection registers its file before SQLite
    // takes any lock on it, so none can be taken between the look and the close.
    const std::lock_guard<std::mutex> guard(registry().lock);
    // When fstat fails, the file cannot be matched against any connection, and fd is closed.
    if (::fstat(fd, &info) == 0 && registry().open.count({info.st_dev, info.st_ino}) > 0) {
        registry().kept.emplace(std::make_pair(info.st_dev, info.st_ino), fd);
        return;
    }
    ::close(fd);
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

// Scans in path order and returns the first entry with this descriptor.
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
