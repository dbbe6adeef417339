#pragma once

#include <QByteArray>

// Waiting until what was written is on the disk. Every sync of a file or a
// folder goes through here, and a failure is always reported.
namespace DiskFlush {

// Waits until what was written through fd (a file or a folder) is on the disk.
[[nodiscard]] bool descriptor(int fd);

// Waits until the entries of the folder open as folderFd (names just made or
// removed there) are on the disk: false with errno set when they may not be.
[[nodiscard]] bool folder(int folderFd);

// The same for the folder that holds path, opened by its path: false with
// errno set when it cannot be opened or synced.
[[nodiscard]] bool folderHolding(const QByteArray& path);

// Tests: from now on, every folder sync fails with error (0: the system answers).
void setFolderSyncErrorForTesting(int error);

} // namespace DiskFlush
