#pragma once

namespace DiskFlush {

// Waits until what was written through fd (a file or a folder) is on the disk.
[[nodiscard]] bool descriptor(int fd);

} // namespace DiskFlush
