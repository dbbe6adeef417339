#pragma once

#include <QByteArray>

#include <optional>

#include <sys/types.h>

// What this process holds of archive files: the ones its SQLite connections
// have open, and the new archives jobs build on a descriptor they made. Kept
// below the file layer (which fills it) and the checks it asks before an
// open (which read it), so that neither calls the other back.
namespace OpenArchiveFiles {

// A connection opened, or closed, the archive file with this device and inode.
void opened(dev_t device, ino_t inode);
void closed(dev_t device, ino_t inode);
bool isOpen(dev_t device, ino_t inode);

// Whether the file is an archive of this process: one a connection has open,
// or a new one a job holds.
bool isArchive(dev_t device, ino_t inode);

// Closes fd, unless a connection has its file open: the close would drop
// every lock SQLite holds on that file in this process (POSIX record locks
// belong to the process and the file, not to the descriptor). Such a
// descriptor is kept, and closed once the file's last connection is.
void closeOrKeep(int fd);

// A new archive's file, made and held open by its job.
struct Held
{
    // As the job gave it.
    QByteArray path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// path is the absolute path the job gave the archive, as it gave it (no
// link in it resolved). False when fd cannot be looked at.
bool hold(const QByteArray& path, int fd);
void release(const QByteArray& path);
std::optional<Held> heldAt(const QByteArray& path);
std::optional<Held> heldOn(int fd);

} // namespace OpenArchiveFiles
