#include "ui/PasswordDialog.h"

#include "ui/WindowLook.h"

PasswordDialog::PasswordDialog(QDialog* parent, bool allowWeak)
    : QDialog(parent)
    , mbr_allow_weak(allowWeak)
{
    applyBrushedMetalLook(this);
    setupUi(this);
    // The form's title named nothing ("Dialog").
    setWindowTitle(tr("Password"));
    label->setText(tr("Password:"));
    label_2->setText(tr("Confirm:"));
    cancel->setText(tr("Cancel"));
    ok->setText(tr("OK"));
    errorMessage->setText(QString());
    errorMessage->setWordWrap(true);

    connect(ok, &QPushButton::clicked, this, &PasswordDialog::okClicked);
    connect(cancel, &QPushButton::clicked, this, &PasswordDialog::cancelClicked);

    password->setFocus(Qt::OtherFocusReason);
}

PasswordDialog::~PasswordDialog() = default;

void PasswordDialog::displayFilename(QString fileName)
{
    showMessage(filenamePrompt(fileName));
}

void PasswordDialog::displayRefusal(QString fileName)
{
    const QString refusal = tr("<p align=center>The password was not accepted.</p>");
    showMessage(fileName.isEmpty() ? refusal : refusal + filenamePrompt(fileName));
}

QString PasswordDialog::filenamePrompt(const QString& fileName)
{
    return tr("<p align=center>Please enter the password for %1.</p>").arg(fileName);
}

QString PasswordDialog::getPassword()
{
    return password->text();
}

void PasswordDialog::requireStrongPassword(bool required)
{
    mbr_require_strength = required;
}

int PasswordDialog::exec()
{
    raise();
    return QDialog::exec();
}

void PasswordDialog::okClicked()
{
    if (password->text().isEmpty()) {
        showMessage(tr("<P align=center>Please enter a password</p>"));
        return;
    }
    if (password_confirm->text() != password->text()) {
        showMessage(tr("<p align=center>The Passwords Don't Match.</p>"));
        password->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Without this a new archive took any password even while the settings
    // forbid weak ones; the same words as the Preferences page explain the rule.
    if (mbr_require_strength && !validatePassword(password->text())) {
        showMessage(tr("<p align=center>Must be at least 7 characters long,  and contain at least 1 "
                                 "number, upper and lower case letter</p>"));
        password->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}

void PasswordDialog::showMessage(const QString& text)
{
    errorMessage->setText(text);
    // A long text (the strength rule, a long archive name) wraps, and the
    // dialog grows to show it whole instead of cutting it off.
    const int width = gridLayout->width();
    const int needed = gridLayout1->hasHeightForWidth() ? gridLayout1->totalHeightForWidth(width)
                                                        : gridLayout1->totalSizeHint().height();
    if (needed > gridLayout->height()) {
        gridLayout->resize(width, needed);
        resize(this->width(), qMax(height(), gridLayout->geometry().bottom() + 2));
    }
}

void PasswordDialog::cancelClicked()
{
    reject();
}

bool PasswordDialog::validatePassword(QString text)
{
    bool number = false;
    bool upper = false;
    bool lower = false;
    // Code points, not UTF-16 units: the letters and digits of scripts beyond
    // the first 65,536 characters (Adlam, Osage, Deseret...) are surrogate
    // pairs, and a lone surrogate is neither letter nor number.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::isNumber(c))
            number = true;
        else if (QChar::category(c) == QChar::Letter_Uppercase)
            upper = true;
        else if (QChar::category(c) == QChar::Letter_Lowercase)
            lower = true;
    }
    return text.size() >= 7 && number && upper && lower;
}
