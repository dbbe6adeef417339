#include "fs/FolderNaming.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int LongestNameInHiddenName = 200;

std::atomic<int> refusedLink{0};
std::atomic<int> refusedRename{0};
std::atomic<int> longestNameInUnits{0};

// One whole character (a surrogate pair counts as one) off the end or the start.
void dropCharacter(QString& text, FolderNaming::CutAt at)
{
    const qsizetype n = text.size();
    if (at == FolderNaming::CutAt::End)
        text.chop(n >= 2 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate() ? 2 : 1);
    else
        text.remove(0, n >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1);
}

// A link refused for want of hard links (EPERM: vfat, the shared folders of
// virtual machines; FUSE passes on what its server answers) or of /proc
// (ENOENT): the file's entry can still be renamed.
bool linkImpossibleHere(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENOENT;
}

// A rename that refuses to replace, refused itself: the file system has none
// (EINVAL: FUSE, shared folders, network file systems), the kernel predates it
// (ENOSYS), or a system-call filter forbids it (EPERM).
bool noReplaceRenameImpossibleHere(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

int linkByDescriptor(int fd, int folderFd, const QByteArray& name)
{
    if (const int refused = refusedLink.load())
        return refused;
    if (::linkat(fd, "", folderFd, name.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
        return errno;
    // Linking by the descriptor alone takes, on many kernels, a capability an
    // ordinary user lacks; the file's /proc name works for everyone.
    const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, byDescriptor.constData(), folderFd, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

int renameWithoutReplacing(const FolderNaming::Entry& from, int toFolderFd, const QByteArray& to)
{
    if (const int refused = refusedRename.load())
        return refused;
    if (::renameat2(from.folderFd, from.name.constData(), toFolderFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

bool holds(const FolderNaming::Entry& entry, dev_t device, ino_t inode)
{
    struct stat there {};
    return ::fstatat(entry.folderFd, entry.name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
           && there.st_dev == device && there.st_ino == inode;
}

// 0 when nothing stands at name (not even a dangling link), EEXIST when
// something does, or why the folder could not be asked.
int lookAt(int folderFd, const QByteArray& name)
{
    struct stat there {};
    if (::fstatat(folderFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

} // namespace

namespace FolderNaming {

int giveName(int fd, const Entry& from, int toFolderFd, const QByteArray& to)
{
    if (const int units = longestNameInUnits.load(); units > 0 && QFile::decodeName(to).size() > units)
        return ENAMETOOLONG;
    const int linkError = linkByDescriptor(fd, toFolderFd, to);
    if (linkError != 0 && (from.isNone() || !linkImpossibleHere(linkError)))
        return linkError;
    struct stat file {};
    if (!from.isNone() && ::fstat(fd, &file) != 0)
        return errno;
    if (linkError == 0) {
        if (!from.isNone())
            removeIfStillHolding(from, file.st_dev, file.st_ino);
        return 0;
    }

    // No hard links here: the file's own entry moves, once it is known to
    // hold the file.
    if (!holds(from, file.st_dev, file.st_ino))
        return ENOENT;
    const int renameError = renameWithoutReplacing(from, toFolderFd, to);
    if (!noReplaceRenameImpossibleHere(renameError))
        return renameError;
    // Nor a rename that refuses to replace: a look first. Something made at
    // `to` between the look and the rename would be replaced; such a file
    // system leaves no way to close that gap.
    if (const int looked = lookAt(toFolderFd, to))
        return looked;
    if (::renameat(from.folderFd, from.name.constData(), toFolderFd, to.constData()) != 0)
        return errno;
    return 0;
}

bool removeIfStillHolding(const Entry& entry, dev_t device, ino_t inode)
{
    if (entry.isNone() || !holds(entry, device, inode))
        return true;
    return ::unlinkat(entry.folderFd, entry.name.constData(), 0) == 0;
}

int longestName(int folderFd)
{
    if (const int units = longestNameInUnits.load())
        return units * 6;
    const long longest = ::fpathconf(folderFd, _PC_NAME_MAX);
    return longest > 0 && longest < INT_MAX ? int(longest) : NAME_MAX;
}

QString cutToBytes(QString text, qsizetype bytes, CutAt at)
{
    while (!text.isEmpty() && QFile::encodeName(text).size() > bytes)
        dropCharacter(text, at);
    return text;
}

QString cutToUnits(QString text, qsizetype units)
{
    while (!text.isEmpty() && text.size() > units)
        dropCharacter(text, CutAt::End);
    return text;
}

QString hiddenName(const QString& name, int longestName)
{
    // "." before, "." and six letters after.
    const QString stem = cutToBytes(name, std::min(LongestNameInHiddenName, longestName - 8));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return QLatin1Char('.') + stem + QLatin1Char('.') + suffix;
}

void setNamesCountedInUnitsForTesting(int units)
{
    longestNameInUnits.store(units);
}

void setRefusalsForTesting(int linkError, int renameError)
{
    refusedLink.store(linkError);
    refusedRename.store(renameError);
}

} // namespace FolderNaming
