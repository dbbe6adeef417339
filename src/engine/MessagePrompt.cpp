#include "engine/MessagePrompt.h"

#include <QMessageBox>

namespace MessagePrompt {
namespace {

Handler& currentHandler()
{
    static Handler handler;
    return handler;
}

void show(Kind kind, QWidget* parent, const QString& title, const QString& text)
{
    if (const Handler& handler = currentHandler()) {
        handler(kind, parent, title, text);
        return;
    }
    if (kind == Kind::Critical)
        QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    else
        QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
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

} // namespace MessagePrompt
