#pragma once

#include <QByteArray>

// Gives the file open as fd (a file without a name, or one named elsewhere)
// the name `name` in the folder open as folderFd, never replacing what stands
// there (EEXIST then). Naming a file by its descriptor alone takes, on many
// kernels, a capability an ordinary user lacks; its /proc name works for
// everyone. 0 or the system's error number.
int linkByDescriptor(int fd, int folderFd, const QByteArray& name);
