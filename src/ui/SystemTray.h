#pragma once

#include <optional>

// Whether the desktop offers a system tray, which stands in for the menu-bar
// status icon of status-bar mode.
namespace SystemTray {

bool isAvailable();

// Headless test platforms have no tray at all: a test says whether there is
// one, so that status-bar mode itself (hiding on close, Show / Hide, Quit) can
// run; the icon then shows nowhere. std::nullopt asks the desktop again.
void setAvailableForTesting(std::optional<bool> available);

} // namespace SystemTray
