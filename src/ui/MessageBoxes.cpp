#include "ui/MessageBoxes.h"

#include "engine/MessagePrompt.h"

#include <QMessageBox>

namespace MessageBoxes {

void install()
{
    MessagePrompt::installBoxes([](MessagePrompt::Kind kind, QWidget* parent, const QString& title,
                                   const QString& text) {
        if (kind == MessagePrompt::Kind::Critical)
            QMessageBox::critical(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
        else
            QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    });
}

} // namespace MessageBoxes
