/*
 * Flushes fd's writes to disk with fsync, retrying whenever a signal interrupts the call.
 */
#include "engine/DiskFlush.h"

#include <cerrno>

#include <unistd.h>

bool DiskFlush::descriptor(int fd)
{
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}
