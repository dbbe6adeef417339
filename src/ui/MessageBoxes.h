#pragma once

// The program's message boxes: Qt's standard ones with the one button Ok,
// installed behind MessagePrompt when the application starts.
namespace MessageBoxes {

void install();

} // namespace MessageBoxes
