#include "fs/AbandonedBuilds.h"

#include "fs/Folder.h"
#include "fs/FolderNaming.h"

#include <QByteArray>
#include <QList>

#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char Mark[] = "user.quorvex.unfinished";

// A live build writes all the time; one that stopped this long ago, with no
// lock held, is not coming back. Also covers the moment between a file's
// making and its lock.
constexpr int QuietSeconds = 10 * 60;

// The builds of this process: never opened by the sweep, since closing a
// descriptor of a file drops every lock SQLite holds on it in the process.
std::mutex heldMutex;
std::set<std::pair<dev_t, ino_t>>& held()
{
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

bool isHeldHere(dev_t device, ino_t inode)
{
    const std::lock_guard lock(heldMutex);
    return held().count({device, inode}) != 0;
}

// ".Name.enc." and six letters or digits, as FolderNaming::hiddenName makes
// them for a new archive.
bool looksLikeABuild(const QByteArray& name)
{
    constexpr int Random = 6;
    if (name.size() < 1 + 5 + Random || !name.startsWith('.'))
        return false;
    if (!name.chopped(Random).endsWith(".enc."))
        return false;
    for (const char c : name.right(Random)) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Asked through the folder's descriptor, not its path, and without
// following a link at the name.
bool isMarked(const Folder& folder, const QByteArray& name)
{
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(folder.fd()) + '/' + name;
    return ::lgetxattr(path.constData(), Mark, nullptr, 0) >= 0;
}

void removeIfAbandoned(const Folder& folder, const QByteArray& name)
{
    struct stat seen {};
    if (!folder.lookAt(name.constData(), seen, false) || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()
        || seen.st_nlink != 1 || std::time(nullptr) - seen.st_mtime < QuietSeconds || isHeldHere(seen.st_dev, seen.st_ino)
        || !isMarked(folder, name))
        return;
    const int fd = ::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    // A job that still runs holds the lock; taken here, it keeps any other
    // sweep off the file until it is gone.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        FolderNaming::removeIfStillHolding({folder.fd(), name}, seen.st_dev, seen.st_ino);
    ::close(fd);
}

} // namespace

namespace AbandonedBuilds {

void claim(int fd, dev_t device, ino_t inode)
{
    {
        const std::lock_guard lock(heldMutex);
        held().insert({device, inode});
    }
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    (void)::fsetxattr(fd, Mark, "", 0, 0);
}

void unmark(int fd)
{
    (void)::fremovexattr(fd, Mark);
}

void forget(dev_t device, ino_t inode)
{
    const std::lock_guard lock(heldMutex);
    held().erase({device, inode});
}

void removeIn(const Folder& folder)
{
    QList<QByteArray> builds;
    if (!folder.list([&](const char* name) {
            const QByteArray entry(name);
            if (looksLikeABuild(entry))
                builds.append(entry);
        }))
        return;
    for (const QByteArray& name : std::as_const(builds))
        removeIfAbandoned(folder, name);
}

} // namespace AbandonedBuilds
