/*
 * Answers whether a tray exists: a value a test forced into the function-local static wins, and
 * otherwise Qt asks the desktop on each call.
 */
#include "ui/SystemTray.h"

#include <QSystemTrayIcon>

namespace SystemTray {
namespace {

std::optional<bool>& availableForTesting()
{
    static std::optional<bool> available;
    return available;
}

} // namespace

bool isAvailable()
{
    if (const std::optional<bool>& forced = availableForTesting())
        return *forced;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void setAvailableForTesting(std::optional<bool> available)
{
    availableForTesting() = available;
}

} // namespace SystemTray
