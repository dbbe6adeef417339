#pragma once

#include <QByteArray>

// Waiting until what was written is on the disk. Every sync of a file or a
// folder goes through here, and a failure is always reported.
namespace DiskFlush {

// Waits until what was written through fd (a file or a folder) is on the disk.
[[nodiscard]] bool descriptor(int fd);

// Makes the entries of the folder that holds path (a name just made or
// removed there) last: false with errno set when the folder cannot be opened
// or synced.
[[nodiscard]] bool folderHolding(const QByteArray& path);

} // namespace DiskFlush
