/*
 * Each question first looks up its hook in one function-local Hooks value and returns that hook's
 * answer when it is set; otherwise it runs the Qt file dialog or a PasswordDialog. setHooks
 * replaces the whole set at once, so any hook left unset in the new value falls back to the real
 * dialog.
 */
#include "ui/UiPrompts.h"

#include "ui/PasswordDialog.h"

#include <QFileInfo>

namespace UiPrompts {
namespace {

Hooks& currentHooks()
{
    static Hooks hooks;
    return hooks;
}

} // namespace

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (const auto& hook = currentHooks().openFileNames)
        return hook(parent, caption, dir, filter);
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (const auto& hook = currentHooks().openFileName)
        return hook(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options)
{
    if (const auto& hook = currentHooks().existingDirectory)
        return hook(parent, caption, dir, options);
    return QFileDialog::getExistingDirectory(parent, caption, dir, options);
}

PasswordRequest archivePasswordRequest(const QString& archivePath, bool allowWeak, bool refused)
{
    PasswordRequest request;
    request.allowWeak = allowWeak;
    // An existing archive opens with whatever password it was made with.
    request.requireStrength = false;
    request.fileName = QFileInfo(archivePath).fileName();
    request.refused = refused;
    return request;
}

bool askPassword(const PasswordRequest& request, QString& password)
{
    if (const auto& hook = currentHooks().password)
        return hook(request, password);

    PasswordDialog dialog(nullptr, request.allowWeak);
    // A refusal wins over the plain prompt, and displayRefusal still names the file when fileName
    // is not empty; with no refusal and no name, the dialog shows no message at all.
    if (request.refused)
        dialog.displayRefusal(request.fileName);
    else if (!request.fileName.isEmpty())
        dialog.displayFilename(request.fileName);
    dialog.requireStrongPassword(request.requireStrength);
    // exec returns 0 on Cancel or Escape, so `password` is left untouched whenever the user gives
    // up.
    if (!dialog.exec())
        return false;
    password = dialog.getPassword();
    return true;
}

void setHooks(Hooks hooks)
{
    currentHooks() = std::move(hooks);
}

} // namespace UiPrompts
