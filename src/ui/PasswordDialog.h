#pragma once

#include "ui_passworddialog.h"

#include <QDialog>
#include <QString>

// Asks for a password twice. The class also carries the program's strength rule.
class PasswordDialog : public QDialog, public Ui_passwordDialog
{
    Q_OBJECT

public:
    PasswordDialog(QDialog* parent, bool allowWeak);
    ~PasswordDialog() override;

    void displayFilename(QString fileName);
    // The prompt after a password that did not open the archive: says so, then
    // asks again for the archive's password.
    void displayRefusal(QString fileName);
    QString getPassword();

    // A new archive's password must pass the strength rule while weak passwords
    // are not allowed; an existing archive's password is never judged.
    void requireStrongPassword(bool required);

    static bool validatePassword(QString password);

public slots:
    int exec() override;
    void okClicked();
    void cancelClicked();

private:
    void showMessage(const QString& text);
    static QString filenamePrompt(const QString& fileName);

    bool mbr_allow_weak;
    bool mbr_require_strength = false;
};
