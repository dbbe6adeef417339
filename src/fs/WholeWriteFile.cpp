#include "fs/WholeWriteFile.h"

#include <cerrno>
#include <unistd.h>

qint64 WholeWriteFile::writeData(const char* data, qint64 length)
{
    qint64 written = 0;
    while (written < length) {
        const ssize_t result = ::write(handle(), data + written, size_t(length - written));
        const int error = result < 0 ? errno : EIO;
        if (result < 0 && error == EINTR)
            continue;
        if (result <= 0) {
            setErrorString(qt_error_string(error));
            return -1;
        }
        written += result;
    }
    return written;
}
