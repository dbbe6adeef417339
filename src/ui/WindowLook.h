#pragma once

class QWidget;

// Gives a window the program's window look. The brushed-metal look has no
// counterpart outside the Mac, so on Linux this leaves the window as it is.
void applyBrushedMetalLook(QWidget* window);
