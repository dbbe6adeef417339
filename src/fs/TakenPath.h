#pragma once

#include <QFileInfo>
#include <QString>

// Something stands at path, a dangling symbolic link included. Such a name is
// taken: the jobs never write over it nor make anything of theirs under it.
inline bool isPathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
