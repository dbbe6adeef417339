#include "engine/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>

namespace PlatformPaths {
namespace {

QString& utilitiesOverride()
{
    static QString dir;
    return dir;
}

} // namespace

QString utilitiesDir()
{
    if (!utilitiesOverride().isEmpty())
        return utilitiesOverride();
    return QCoreApplication::applicationDirPath() + QDir::separator() + "utilities";
}

QString hardwareAddressTool()
{
    return utilitiesDir() + QDir::separator() + "GetPrimaryMACAddress";
}

// The Linux stand-in of the mail AppleScript: a shell script of ours that takes
// the archive's path as its one argument and hands it to the desktop's mail program.
QString mailScript()
{
    return utilitiesDir() + QDir::separator() + "mailfile";
}

QString mailScriptRunner()
{
    return QStringLiteral("/bin/sh");
}

void setUtilitiesDirForTesting(const QString& dir)
{
    utilitiesOverride() = dir;
}

} // namespace PlatformPaths
