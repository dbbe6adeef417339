#pragma once

#include <QCoreApplication>
#include <QString>

#include <sys/stat.h>

// How the program names what stands where a plain file was expected.
class FileKind
{
    Q_DECLARE_TR_FUNCTIONS(FileKind)

public:
    // "a named pipe, not a file", "a symbolic link, not a file", ... or
    // "something other than a file".
    static QString notAFile(mode_t mode);
};
