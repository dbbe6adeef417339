#include "ui/UiPrompts.h"

#include "ui/PasswordDialog.h"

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

bool askPassword(const PasswordRequest& request, QString& password)
{
    if (const auto& hook = currentHooks().password)
        return hook(request, password);

    PasswordDialog dialog(nullptr, request.allowWeak);
    if (!request.fileName.isEmpty())
        dialog.displayFilename(request.fileName);
    dialog.requireStrongPassword(request.requireStrength);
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
