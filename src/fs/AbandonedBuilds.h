#pragma once

#include <sys/types.h>

class Folder;

// The hidden files new archives are built in (".Name.enc.x1y2z3"), told from
// any other file: a build marks its file (an extended attribute) and locks it
// while it works (an advisory lock of the whole file, which goes with the
// last descriptor of the job, however it ends). A file so marked that no job
// holds is what a killed build left: it holds part of an archive only, and a
// later build in its folder removes it.
namespace AbandonedBuilds {

// Marks and locks the file being built, open as fd (device/inode), as this
// process's; where the file system keeps no marks the file is never removed
// by another build.
void claim(int fd, dev_t device, ino_t inode);
// The file is named: it loses its mark.
void unmark(int fd);
// The file is no longer held by this process (named or not).
void forget(dev_t device, ino_t inode);

// Removes every marked build in folder of this user whose lock no process
// holds and which has not changed for a while. Another user's file, a link,
// a file with a second name, and anything that stands at such a name in its
// place stay.
void removeIn(const Folder& folder);

} // namespace AbandonedBuilds
