/*
 * Points the program's platform-tool folder at a folder the test owns while the object lives, and
 * writes fake tools into it. Construction registers the folder with PlatformPaths; the write
 * methods put scripts there; restore, which the destructor also calls, clears the override once.
 */
#include "FakeTools.h"

#include "TestFiles.h"

#include "engine/PlatformPaths.h"

#include <QDir>
#include <QFile>

FakeUtilities::FakeUtilities()
    : mbr_path(mbr_temporary.path())
{
    PlatformPaths::setUtilitiesDirForTesting(mbr_path);
    mbr_active = true;
}

FakeUtilities::FakeUtilities(const QString& folder)
    : mbr_path(folder)
{
    // The temporary folder made by the member initialiser is not wanted here and is deleted at
    // once, leaving the given folder on disk.
    mbr_temporary.remove();
    QDir().mkpath(mbr_path);
    PlatformPaths::setUtilitiesDirForTesting(mbr_path);
    mbr_active = true;
}

FakeUtilities::~FakeUtilities()
{
    restore();
}

bool FakeUtilities::isValid() const
{
    return !mbr_path.isEmpty() && QDir(mbr_path).exists();
}

QString FakeUtilities::filePath(const QString& name) const
{
    return QDir(mbr_path).filePath(name);
}

bool FakeUtilities::writeHardwareAddressTool(const QByteArray& body, QFileDevice::Permissions permissions)
{
    const QString tool = filePath(QStringLiteral("GetPrimaryMACAddress"));
    // A shebang line is put before body and a newline after it; permissions default to Runnable,
    // so the owner can run it.
    return TestFiles::writeFile(tool, "#!/bin/sh\n" + body + "\n") && QFile::setPermissions(tool, permissions);
}

bool FakeUtilities::writeHardwareAddressToolPrinting(const QString& address)
{
    // For "00:11:22:33:44:55" the script runs printf '  00:11:22:33:44:55  \n', so the reader must
    // trim the blanks.
    return writeHardwareAddressTool("printf '  " + address.toLatin1() + "  \\n'");
}

bool FakeUtilities::writeMailScript(const QByteArray& script)
{
    return TestFiles::writeFile(filePath(QStringLiteral("mailfile")), script);
}

void FakeUtilities::restore()
{
    // Guards against a second reset when restore was already called before the destructor.
    if (!mbr_active)
        return;
    PlatformPaths::setUtilitiesDirForTesting(QString());
    mbr_active = false;
}
