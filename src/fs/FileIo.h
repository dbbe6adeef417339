#pragma once

#include <QtGlobal>

// The one read loop and the one write loop every file this program reads or
// writes by descriptor goes through. An interrupted call is made again; a
// short read or write goes on from where it stopped.
namespace FileIo {

// Reads until size bytes are in or the file ends: the count read (less than
// size only at the end of the file), or -1 with errno set.
qint64 readFull(int fd, void* buffer, qint64 size);
// The same from offset, leaving the file position where it was.
qint64 readFullAt(int fd, void* buffer, qint64 size, qint64 offset);

// Writes all size bytes: false with errno set when the system refused one;
// a write that takes nothing at all means the disk is full (ENOSPC).
[[nodiscard]] bool writeWhole(int fd, const void* data, qint64 size);
// The same at offset, leaving the file position where it was.
[[nodiscard]] bool writeWholeAt(int fd, const void* data, qint64 size, qint64 offset);

} // namespace FileIo
