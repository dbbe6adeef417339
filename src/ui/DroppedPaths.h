#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The archive tells a dropped folder's own name from its parent's by the
// folder path's last "/", as the Finder drops folders. Linux file managers
// drop them without it, so every drop boundary puts it back.
QString withFolderSlash(QString path);

// The local paths of dropped URLs in drop order, folders ending with "/";
// URLs that are not local files are skipped.
QStringList droppedLocalPaths(const QList<QUrl>& urls);

class QDragEnterEvent;
class QDropEvent;

// The windows take drags of "text/uri-list" only.
void acceptUriListDrag(QDragEnterEvent* event);
// Accepts a drop that carries URLs and hands out its local paths as
// droppedLocalPaths gives them (possibly none); false for a drop without URLs,
// which is left alone.
bool takeDroppedPaths(QDropEvent* event, QStringList& paths);
