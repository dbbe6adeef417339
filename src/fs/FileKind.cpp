/*
 * Each test names one file type, and a mode that matches none falls through to the general text at
 * the end.
 */
#include "fs/FileKind.h"

QString FileKind::notAFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return tr("a named pipe, not a file");
    if (S_ISLNK(mode))
        return tr("a symbolic link, not a file");
    if (S_ISDIR(mode))
        return tr("a folder, not a file");
    if (S_ISSOCK(mode))
        return tr("a socket, not a file");
    // Character and block devices share one text.
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return tr("a device, not a file");
    return tr("something other than a file");
}
