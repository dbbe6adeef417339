#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QTemporaryDir>

// A utilities folder of the test's own that the program takes its platform
// tools from (the hardware-address tool, the mail script) while the object
// lives; the default folder comes back when it goes.
class FakeUtilities
{
public:
    static constexpr QFileDevice::Permissions Runnable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

    // A fresh temporary folder.
    FakeUtilities();
    // The given folder, made when missing; it is left on disk afterwards.
    explicit FakeUtilities(const QString& folder);
    ~FakeUtilities();
    FakeUtilities(const FakeUtilities&) = delete;
    FakeUtilities& operator=(const FakeUtilities&) = delete;

    bool isValid() const;
    QString path() const { return mbr_path; }
    QString filePath(const QString& name) const;

    // The hardware-address tool as a shell script running body, with the given
    // permissions. False when it could not be written.
    bool writeHardwareAddressTool(const QByteArray& body, QFileDevice::Permissions permissions = Runnable);
    // The hardware-address tool printing address between blanks, as the real one may.
    bool writeHardwareAddressToolPrinting(const QString& address);
    // The mail script (run as "/bin/sh mailfile ARCHIVE"), written as given.
    bool writeMailScript(const QByteArray& script);

    // Gives the default folder back before the object goes (idempotent).
    void restore();

private:
    QTemporaryDir mbr_temporary;
    QString mbr_path;
    bool mbr_active = false;
};
