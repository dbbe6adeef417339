#include "ui/WindowLook.h"

#include <QWidget>

// The windows of this program once asked for the Mac's brushed-metal look
// through a widget attribute that Qt 6 no longer has. Every window still calls
// this in the place where it did, so a look of our own can be added here later;
// on Linux the window keeps the look of the current style.
void applyBrushedMetalLook(QWidget* window)
{
    Q_UNUSED(window);
}
