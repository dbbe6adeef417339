/*
 * Both loops hand each call the pointer and count past the bytes already done. The positioned
 * variants add that count to their starting offset, while the plain ones rely on the descriptor's
 * file position moving on by itself.
 */
#include "fs/FileIo.h"

#include <cerrno>

#include <unistd.h>

namespace {

// call(into, count, done) reads or writes count bytes done bytes in.
template <typename Call>
qint64 readLoop(char* data, qint64 size, Call call)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t now = call(data + done, size_t(size - done), done);
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return -1;
        // A read that gives nothing means the end of the file: the count so far is returned, short
        // of size.
        if (now == 0)
            break;
        done += now;
    }
    return done;
}

template <typename Call>
bool writeLoop(const char* data, qint64 size, Call call)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t now = call(data + done, size_t(size - done), done);
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return false;
        // A write that takes nothing would loop forever, so it ends the loop and is reported as a
        // full disk.
        if (now == 0) {
            errno = ENOSPC;
            return false;
        }
        done += now;
    }
    return true;
}

} // namespace

namespace FileIo {

qint64 readFull(int fd, void* buffer, qint64 size)
{
    return readLoop(static_cast<char*>(buffer), size,
                    [fd](char* into, size_t count, qint64) { return ::read(fd, into, count); });
}

qint64 readFullAt(int fd, void* buffer, qint64 size, qint64 offset)
{
    return readLoop(static_cast<char*>(buffer), size, [fd, offset](char* into, size_t count, qint64 done) {
        // For example, with offset 100 and 40 bytes already read, the next pread starts at 140 and
        // asks for the remaining size minus 40.
        return ::pread(fd, into, count, off_t(offset + done));
    });
}

bool writeWhole(int fd, const void* data, qint64 size)
{
    return writeLoop(static_cast<const char*>(data), size,
                     [fd](const char* from, size_t count, qint64) { return ::write(fd, from, count); });
}

bool writeWholeAt(int fd, const void* data, qint64 size, qint64 offset)
{
    return writeLoop(static_cast<const char*>(data), size, [fd, offset](const char* from, size_t count, qint64 done) {
        return ::pwrite(fd, from, count, off_t(offset + done));
    });
}

} // namespace FileIo
