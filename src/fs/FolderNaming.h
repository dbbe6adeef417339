#pragma once

#include <QByteArray>
#include <QString>

#include <climits>

#include <sys/types.h>

// How a file this program made gets its name in a folder others may write to:
// one way for extracted files and new archives alike. What stands at a name
// is never replaced, and an entry is renamed or removed only while it still
// holds the file it is meant to.
namespace FolderNaming {

// A name a file has now: name, in the folder open as folderFd.
struct Entry
{
    int folderFd = -1;
    QByteArray name;

    bool isNone() const { return folderFd < 0 || name.isEmpty(); }
};

// Gives the file open as fd the name `to` in the folder open as toFolderFd
// without replacing anything there. The file is linked there by its
// descriptor, and its entry `from` (none for a file without a name) then
// removed. A file system without hard links has `from` renamed instead, by
// the kernel's rename that refuses to replace; one without that either has
// `to` looked at and, when free, `from` renamed to it (the one way such a
// file system leaves). 0 once the file has the name `to` only; EEXIST when
// something stands there; otherwise the system's error number (EXDEV: `to`
// is on another file system), the file keeping the name it had.
int giveName(int fd, const Entry& from, int toFolderFd, const QByteArray& to);

// Removes entry when it still holds the file device/inode names: false, with
// errno set, when it does and could not be removed.
bool removeIfStillHolding(const Entry& entry, dev_t device, ino_t inode);

// The longest name, in bytes, the file system of the folder open as folderFd
// takes (NAME_MAX when it will not say).
int longestName(int folderFd);

enum class CutAt { End, Start };

// text less whole characters (a surrogate pair counts as one) off its end (or
// its start), until its name is at most bytes long; empty when no part of it
// fits.
QString cutToBytes(QString text, qsizetype bytes, CutAt at = CutAt::End);
// text less whole characters off its end until it is at most units UTF-16
// units long, as file systems that count their names in characters count
// them (vfat, exFAT: 255).
QString cutToUnits(QString text, qsizetype units);

// A name to work under beside name, which no user takes for one of theirs:
// ".name.x1y2z3", six random letters and digits making it unlikely to be
// taken; of a name longer than 200 bytes (folder entries hold 255), or than
// leaves the hidden name at most longestName bytes, whole characters from its
// start.
QString hiddenName(const QString& name, int longestName = NAME_MAX);

// Tests: from now on, a link made by giveName fails with linkError and a
// rename that refuses to replace with renameError, as on file systems without
// them (0: the system answers).
void setRefusalsForTesting(int linkError, int renameError);
// Tests: from now on, folders count their names as vfat does: longestName()
// says six bytes for each of units UTF-16 units, and giveName refuses a name
// of more units as too long (0: the system answers).
void setNamesCountedInUnitsForTesting(int units);

} // namespace FolderNaming
