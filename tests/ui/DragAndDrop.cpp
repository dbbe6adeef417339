/*
 * Sends drag-enter and drop events straight to a widget, in the order a window system would, and
 * reports whether the widget accepted each. Both events share one QMimeData and aim at the
 * widget's middle; drop only follows an accepted entry.
 */
#include "DragAndDrop.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace DragAndDrop {

namespace {

QPoint middle(const QWidget* target)
{
    // rect() is in the widget's own coordinates, so its centre is the middle wherever the widget
    // sits.
    return target->rect().center();
}

bool entered(QWidget* target, const QMimeData& data)
{
    QDragEnterEvent enter(middle(target), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starting unaccepted means the answer reflects only what the widget's handler did.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

} // namespace

QList<QUrl> localUrls(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

bool dragAccepted(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    // With no URLs the drag carries plain text instead, so a test can check that a drag without
    // files is refused.
    if (urls.isEmpty())
        data.setText(QStringLiteral("just words"));
    else
        data.setUrls(urls);
    return entered(target, data);
}

bool drop(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    // A refused entry ends the drag there, with no drop sent.
    if (!entered(target, data))
        return false;
    // The same data object travels with the drop as with the entry.
    QDropEvent event(QPointF(middle(target)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

bool dropPaths(QWidget* target, const QStringList& paths)
{
    return drop(target, localUrls(paths));
}

} // namespace DragAndDrop
