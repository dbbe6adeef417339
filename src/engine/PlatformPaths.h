#pragma once

#include <QString>

// Where the platform tools live: the "utilities" folder beside the executable.
namespace PlatformPaths {

// applicationDirPath() + separator + "utilities", unless a test pointed it elsewhere.
QString utilitiesDir();

// The hardware-address tool and the mail hand-off script inside utilitiesDir().
QString hardwareAddressTool();
QString mailScript();

// The program that runs the mail script with (script path, archive path).
QString mailScriptRunner();

// For tests: use another folder for the tools (empty restores the default).
void setUtilitiesDirForTesting(const QString& dir);

} // namespace PlatformPaths
