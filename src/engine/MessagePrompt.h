#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every message box of the program goes through here, so that tests can
// answer (and record) them instead of blocking in a modal loop.
namespace MessagePrompt {

enum class Kind { Critical, Information };

using Handler = std::function<void(Kind kind, QWidget* parent, const QString& title, const QString& text)>;

// A box with the one button Ok.
void critical(QWidget* parent, const QString& title, const QString& text);
void information(QWidget* parent, const QString& title, const QString& text);

// Replaces the real message boxes; an empty handler restores them.
void setHandler(Handler handler);

// The real message boxes, installed by the user interface: the engine shows its
// boxes through here without linking the widget set itself. Without them a box's
// title and text go to the diagnostic channel.
void installBoxes(Handler boxes);

} // namespace MessagePrompt
