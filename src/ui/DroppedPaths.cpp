#include "ui/DroppedPaths.h"

#include <QFileInfo>

QString withFolderSlash(QString path)
{
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')) && QFileInfo(path).isDir())
        path += QLatin1Char('/');
    return path;
}

QStringList droppedLocalPaths(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        const QString local = url.toLocalFile();
        if (!local.isEmpty())
            paths.append(withFolderSlash(local));
    }
    return paths;
}
