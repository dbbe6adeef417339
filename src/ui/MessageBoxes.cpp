/*
 * Routes each box MessagePrompt hands to the installed function: the kind picks a critical or an
 * information icon, a text LongMessageBox counts as long gets that scrolling box, and any other
 * text goes to Qt's static box with Ok as its only button.
 */
#include "ui/MessageBoxes.h"

#include "engine/MessagePrompt.h"
#include "ui/LongMessageBox.h"

#include <QMessageBox>
#include <QPointer>

namespace MessageBoxes {

void install()
{
    MessagePrompt::installBoxes([](MessagePrompt::Kind kind, QWidget* parent, const QString& title,
                                   const QString& text) {
        const QMessageBox::Icon icon =
            kind == MessagePrompt::Kind::Critical ? QMessageBox::Critical : QMessageBox::Information;
        if (LongMessageBox::isLong(text)) {
            // On the heap: the parent may be deleted while the box's own event loop runs.
            QPointer<LongMessageBox> box = new LongMessageBox(icon, title, text, parent);
            box->exec();
            // Deleted through the guard: if the parent took the box down while exec ran, data() is
            // null and the delete does nothing.
            delete box.data();
            return;
        }
        if (kind == MessagePrompt::Kind::Critical)
            QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
        else
            QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    });
}

} // namespace MessageBoxes
