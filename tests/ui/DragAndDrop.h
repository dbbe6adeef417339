#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class QWidget;

// Drags and drops as the window system delivers them, sent to the widget under
// test at its middle.
namespace DragAndDrop {

QList<QUrl> localUrls(const QStringList& paths);

// Whether target takes a drag carrying these URLs (plain text when there are
// none) as it enters.
bool dragAccepted(QWidget* target, const QList<QUrl>& urls);

// A drag of these URLs entering target and dropped there: whether the drop was
// taken. As the window system does it, the drop only follows an entry target
// took.
bool drop(QWidget* target, const QList<QUrl>& urls);
bool dropPaths(QWidget* target, const QStringList& paths);

} // namespace DragAndDrop
