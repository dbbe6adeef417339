/*
 * Turns the URLs of a drop into local paths, with a trailing "/" marking folders, and accepts
 * drags and drops for the windows.
 */
#include "ui/DroppedPaths.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

QString withFolderSlash(QString path)
{
    // Checked on disk: a path that does not exist, or one already ending in "/", is left as it is.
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

void acceptUriListDrag(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

bool takeDroppedPaths(QDropEvent* event, QStringList& paths)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return false;
    event->accept();
    paths = droppedLocalPaths(urls);
    return true;
}
