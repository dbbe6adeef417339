#pragma once

#include <QString>

namespace DiskFlush {

// Waits until the file's bytes and its entry in its folder are on the disk
// (fsync of the file, then of the folder). False when either could not be
// opened or the system reports that the data did not reach the disk.
[[nodiscard]] bool fileAndFolder(const QString& filePath);

// Waits until what was written through fd (a file or a folder) is on the disk.
[[nodiscard]] bool descriptor(int fd);

} // namespace DiskFlush
