#pragma once

#include <QObject>

class QWidget;

// Keeps a wheel turn from changing a setting by accident. A control that turns
// with the wheel (combo box, dial, slider, spin box) takes a turn only while it
// has the keyboard focus; otherwise the turn goes on to the widgets around it,
// so a scrolling page keeps scrolling under the pointer. Nor does a turn give
// such a control the focus.
class WheelGuard : public QObject
{
    Q_OBJECT

public:
    explicit WheelGuard(QObject* parent);

    // Guards every wheel-driven control inside `container` (scroll bars excepted:
    // the wheel is what they are for); the guard lives as long as `container`.
    static void protect(QWidget* container);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
