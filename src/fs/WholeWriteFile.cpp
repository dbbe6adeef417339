/*
 * Hands each write to FileIo::writeWhole; on failure, stores errno's text and returns -1.
 */
#include "fs/WholeWriteFile.h"

#include "fs/FileIo.h"

#include <cerrno>

qint64 WholeWriteFile::writeData(const char* data, qint64 length)
{
    if (!FileIo::writeWhole(handle(), data, length)) {
        setErrorString(qt_error_string(errno));
        return -1;
    }
    return length;
}
