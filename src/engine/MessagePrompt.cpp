/*
 * show() first uses the handler given to setHandler, then the boxes given to installBoxes, and
 * otherwise writes the title and text as a warning. Both handlers are function-local statics, so
 * they exist on first use.
 */
#include "engine/MessagePrompt.h"

#include <QDebug>

namespace MessagePrompt {
namespace {

Handler& currentHandler()
{
    static Handler handler;
    return handler;
}

Handler& installedBoxes()
{
    static Handler boxes;
    return boxes;
}

void show(Kind kind, QWidget* parent, const QString& title, const QString& text)
{
    // A test handler wins even after the interface has installed its boxes, so tests never reach a
    // modal box.
    if (const Handler& handler = currentHandler()) {
        handler(kind, parent, title, text);
        return;
    }
    if (const Handler& boxes = installedBoxes()) {
        boxes(kind, parent, title, text);
        return;
    }
    qWarning().noquote() << title << ":" << text;
}

} // namespace

void critical(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Critical, parent, title, text);
}

void information(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Information, parent, title, text);
}

void setHandler(Handler handler)
{
    currentHandler() = std::move(handler);
}

void installBoxes(Handler boxes)
{
    installedBoxes() = std::move(boxes);
}

} // namespace MessagePrompt
