#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The interactive questions of the user interface (file choosers and the
// password prompt) go through here, so that tests can answer them without a
// modal loop. Message boxes go through MessagePrompt (engine/MessagePrompt.h).
namespace UiPrompts {

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options = QFileDialog::ShowDirsOnly);

struct PasswordRequest {
    bool allowWeak = false;       // the settings' "Allow Weak Passwords"
    bool requireStrength = false; // a new archive while weak passwords are not allowed
    QString fileName;             // when not empty: "Please enter the password for <fileName>."
    bool refused = false;         // the password typed last did not open the archive
};

// The question for an existing archive's password: never judged for strength,
// naming the archive, and saying so when a typed password was refused.
[[nodiscard]] PasswordRequest archivePasswordRequest(const QString& archivePath, bool allowWeak, bool refused);

// Runs a PasswordDialog (no parent, modal). True when the user confirmed a
// password, which is then in `password`; false when cancelled.
bool askPassword(const PasswordRequest& request, QString& password);

struct Hooks {
    std::function<QStringList(QWidget*, const QString& caption, const QString& dir, const QString& filter)> openFileNames;
    std::function<QString(QWidget*, const QString& caption, const QString& dir, const QString& filter)> openFileName;
    std::function<QString(QWidget*, const QString& caption, const QString& dir, QFileDialog::Options)> existingDirectory;
    std::function<bool(const PasswordRequest&, QString& password)> password;
};

// Replaces the real dialogs for the hooks that are set; Hooks{} restores them all.
void setHooks(Hooks hooks);

} // namespace UiPrompts
