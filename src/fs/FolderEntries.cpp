/*
 * Links an open file under a new name without replacing anything, trying its descriptor and then
 * its /proc path, and makes random suffixes for hidden working names.
 */
#include "fs/FolderEntries.h"

#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

int linkByDescriptor(int fd, int folderFd, const QByteArray& name)
{
    if (::linkat(fd, "", folderFd, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    // Any other error, EEXIST among them, is returned at once; only ENOENT and EPERM go on to try
    // the /proc name.
    if (errno != ENOENT && errno != EPERM)
        return errno;
    const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, byDescriptor.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

QString hiddenNameSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return suffix;
}
