#pragma once

// The program's message boxes: Qt's standard ones with the one button Ok (a
// text too long for them in a box whose list scrolls), installed behind
// MessagePrompt when the application starts.
namespace MessageBoxes {

void install();

} // namespace MessageBoxes
