#pragma once

#include <QByteArray>
#include <QString>

// How the jobs name what they write into a folder others may write to.

// Gives the file open as fd (a file without a name, or one named elsewhere)
// the name `name` in the folder open as folderFd, never replacing what stands
// there (EEXIST then). Naming a file by its descriptor alone takes, on many
// kernels, a capability an ordinary user lacks; its /proc name works for
// everyone. 0 or the system's error number.
int linkByDescriptor(int fd, int folderFd, const QByteArray& name);

// Six random letters and digits that make a hidden working name unlikely to be taken.
QString hiddenNameSuffix();
