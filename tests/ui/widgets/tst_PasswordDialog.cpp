/*
 * Tests PasswordDialog, a two-field password entry with OK and Cancel, and the UiPrompts helpers
 * that either run it for a request or pass the request to installed hooks. Direct tests fill both
 * fields and click a button. They then check the result, whether the dialog stays open, the text
 * of its errorMessage label and that the typed text is kept. Modal runs through exec or
 * askPassword are answered by answerOpenDialog, whose zero-delay timer fires inside the modal
 * loop. The strength rule is tested on its own through validatePassword.
 */
#include "ui/PasswordDialog.h"
#include "ui/UiPrompts.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {

// Expected messages are compared character for character with the label's text, so tag case and
// spacing must match exactly.
const QString EmptyText = QStringLiteral("<P align=center>Please enter a password</p>");
const QString MismatchText = QStringLiteral("<p align=center>The Passwords Don't Match.</p>");
const QString WeakText = QStringLiteral("<p align=center>Must be at least 7 characters long,  and contain at least 1 "
                                        "number, upper and lower case letter</p>");

// Fills the open password dialog once the modal loop runs, and presses a button.
void answerOpenDialog(const QString& first, const QString& second, bool pressOk,
                      QString* shownMessage = nullptr)
{
    // Captures by value because this function returns before the timer fires; shownMessage must
    // point to a variable that outlives the modal run.
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        // A failed QVERIFY here returns only from the lambda.
        QVERIFY(dialog);
        if (shownMessage)
            *shownMessage = dialog->errorMessage->text();
        dialog->password->setText(first);
        dialog->password_confirm->setText(second);
        // OK runs the dialog's checks, while Cancel rejects directly.
        QTest::mouseClick(pressOk ? dialog->ok : dialog->cancel, Qt::LeftButton);
        // A refused OK leaves the dialog open, so Cancel then ends the modal loop with a
        // rejection.
        if (dialog->isVisible()) // refused: give up with Cancel
            QTest::mouseClick(dialog->cancel, Qt::LeftButton);
    });
}

// The widgets Tab visits, starting at `first`.
QWidgetList tabOrderFrom(QWidget* first, int count)
{
    QWidgetList order{first};
    // Follows the focus chain until it comes back to first or count widgets are collected,
    // skipping widgets that take no Tab focus; first is always included.
    for (QWidget* w = first->nextInFocusChain(); w != first && order.size() < count; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    }
    return order;
}

} // namespace

class tst_PasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void buildsWithItsTexts();
    void okIsRefusedOrAccepted_data();
    void okIsRefusedOrAccepted();
    void mismatchPutsTheCursorBackInTheFirstField();
    void fileNamePromptIsReplacedByALaterComplaint();
    void cancelRejects();
    void strengthRule_data();
    void strengthRule();
    void execReturnsWhatTheUserChose();
    void askPasswordRunsTheDialogWithTheRequest();
    void askPasswordHookAnswersWithoutADialog();
};

void tst_PasswordDialog::cleanup()
{
    // Cleared after every test so a hook set by one test does not answer prompts in the next.
    UiPrompts::setHooks({});
}

void tst_PasswordDialog::buildsWithItsTexts()
{
    PasswordDialog dialog(nullptr, false);
    QCOMPARE(dialog.objectName(), QStringLiteral("passwordDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Password"));
    // The dialog has a fixed starting size and these texts, and both fields hide what is typed.
    QCOMPARE(dialog.size(), QSize(345, 129));
    QCOMPARE(dialog.label->text(), QStringLiteral("Password:"));
    QCOMPARE(dialog.label_2->text(), QStringLiteral("Confirm:"));
    QCOMPARE(dialog.cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog.ok->text(), QStringLiteral("OK"));
    QVERIFY(dialog.errorMessage->text().isEmpty());
    QVERIFY(dialog.ok->isDefault());
    QCOMPARE(dialog.password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.password_confirm->echoMode(), QLineEdit::Password);
    // Tab goes from the password field to the confirmation, then to Cancel, then to OK.
    QCOMPARE(tabOrderFrom(dialog.password, 4),
             (QWidgetList{dialog.password, dialog.password_confirm, dialog.cancel, dialog.ok}));
}

void tst_PasswordDialog::okIsRefusedOrAccepted_data()
{
    QTest::addColumn<bool>("strong");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("message"); // empty: accepted

    // Checks run in order. An empty first field gives EmptyText even when the confirmation is
    // typed. Next, any difference, case or an empty confirmation included, gives MismatchText. The
    // strength rule comes last and applies only when required.
    QTest::newRow("both fields empty") << false << QString() << QString() << EmptyText;
    QTest::newRow("only the confirmation typed") << false << QString() << QStringLiteral("abc") << EmptyText;
    QTest::newRow("confirmation left empty") << false << QStringLiteral("abc") << QString() << MismatchText;
    QTest::newRow("different texts") << false << QStringLiteral("abc") << QStringLiteral("abd") << MismatchText;
    QTest::newRow("texts differing only in case") << false << QStringLiteral("Secret") << QStringLiteral("secret")
                                                  << MismatchText;
    QTest::newRow("weak password without the rule") << false << QStringLiteral("a") << QStringLiteral("a") << QString();
    // abcdefg1 lacks an upper-case letter, so it fails only under the rule.
    QTest::newRow("weak password under the rule") << true << QStringLiteral("abcdefg1") << QStringLiteral("abcdefg1")
                                                  << WeakText;
    QTest::newRow("mismatch is told before strength") << true << QStringLiteral("a") << QStringLiteral("b")
                                                      << MismatchText;
    QTest::newRow("strong password under the rule") << true << QStringLiteral("Abcdef1") << QStringLiteral("Abcdef1")
                                                    << QString();
}

void tst_PasswordDialog::okIsRefusedOrAccepted()
{
    QFETCH(bool, strong);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, message);

    // "Allow weak" as the settings would hand it: the rule applies only when asked for.
    PasswordDialog dialog(nullptr, !strong);
    dialog.requireStrongPassword(strong);
    dialog.show();
    dialog.password->setText(first);
    dialog.password_confirm->setText(second);
    QTest::mouseClick(dialog.ok, Qt::LeftButton);

    if (message.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.getPassword(), first);
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.errorMessage->text(), message);
        // Shown whole, not cut off: the strength rule takes two lines.
        QLabel* shown = dialog.errorMessage;
        // Retried because the layout settles after the message is set; the label must be tall
        // enough for its wrapped text at its width.
        QTRY_VERIFY(shown->height() >= shown->heightForWidth(shown->width()));
        QVERIFY(shown->minimumSizeHint().width() <= shown->width());
        // The label ends inside gridLayout, and gridLayout ends inside the dialog, so nothing is
        // clipped at the bottom.
        QVERIFY(shown->geometry().bottom() < dialog.gridLayout->height());
        QVERIFY(dialog.gridLayout->geometry().bottom() < dialog.height());
        // Nothing typed is thrown away.
        QCOMPARE(dialog.password->text(), first);
        QCOMPARE(dialog.password_confirm->text(), second);
    }
}

void tst_PasswordDialog::mismatchPutsTheCursorBackInTheFirstField()
{
    PasswordDialog dialog(nullptr, true);
    dialog.show();
    // The widget that holds (or, in an inactive window, will get) the keyboard focus.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.password));
    dialog.password->setText(QStringLiteral("one"));
    dialog.password_confirm->setText(QStringLiteral("two"));
    dialog.password_confirm->setFocus();
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.password_confirm));
    QTest::mouseClick(dialog.ok, Qt::LeftButton);
    // After a mismatch, focus moves from the confirmation back to the first field.
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.password));
}

void tst_PasswordDialog::fileNamePromptIsReplacedByALaterComplaint()
{
    PasswordDialog dialog(nullptr, true);
    dialog.displayFilename(QStringLiteral("Photos.enc"));
    // displayFilename puts the name into the prompt shown before anything is typed.
    QCOMPARE(dialog.errorMessage->text(), QStringLiteral("<p align=center>Please enter the password for Photos.enc.</p>"));
    dialog.show();
    QTest::mouseClick(dialog.ok, Qt::LeftButton);
    // OK with both fields empty replaces that prompt with EmptyText.
    QCOMPARE(dialog.errorMessage->text(), EmptyText);
}

void tst_PasswordDialog::cancelRejects()
{
    PasswordDialog dialog(nullptr, true);
    dialog.show();
    dialog.password->setText(QStringLiteral("Abcdef1"));
    dialog.password_confirm->setText(QStringLiteral("Abcdef1"));
    QTest::mouseClick(dialog.cancel, Qt::LeftButton);
    // Cancel rejects even when a valid, matching pair is typed.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void tst_PasswordDialog::strengthRule_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("strong");

    // The rule asks for at least 7 characters, including an upper-case letter, a lower-case letter
    // and a number, all judged by Unicode category. Six characters fail, and blanks and symbols
    // count toward the length but toward no class. A title-case letter is not upper case, and any
    // number category counts as a number, fractions included.
    QTest::newRow("six characters with digit and both cases") << QStringLiteral("Abcde1") << false;
    QTest::newRow("seven with digit and both cases") << QStringLiteral("Abcdef1") << true;
    QTest::newRow("no upper-case letter") << QStringLiteral("abcdefg1") << false;
    QTest::newRow("no lower-case letter") << QStringLiteral("ABCDEFG1") << false;
    QTest::newRow("no number") << QStringLiteral("Abcdefgh") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("symbols and blanks count for nothing but are allowed") << QStringLiteral("a B 1 !") << true;
    QTest::newRow("six counted characters padded by symbols") << QStringLiteral("aB1!?#") << false;
    QTest::newRow("a non-ASCII digit is a number") << QString::fromUtf8("Abcdef\u0663") << true;
    QTest::newRow("non-Latin upper and lower case letters") << QString::fromUtf8("\u0416\u0436xxxx7") << true;
    QTest::newRow("a title-case letter is no upper-case letter") << QString::fromUtf8("\u01C5bcdef1") << false;
    QTest::newRow("a vulgar fraction is a number") << QString::fromUtf8("Abcdef\u00BD") << true;
    QTest::newRow("Cyrillic letters of both cases and a digit")
        << QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C1") << true;
    QTest::newRow("Cyrillic lower case and digits only") << QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C12")
                                                         << false;
    QTest::newRow("Greek letters of both cases and an Arabic-Indic digit")
        << QStringLiteral("\u039A\u03C9\u03B4\u03B9\u03BA\u03CC\u0663") << true;
    // Beyond the first 65,536 characters a letter or digit is a surrogate pair.
    QTest::newRow("Adlam letters of both cases and an Adlam digit")
        << QStringLiteral("\U0001E900\U0001E922\U0001E922\U0001E922\U0001E922\U0001E922\U0001E951") << true;
    // These rows pass only if the check classifies whole code points, because each half of a
    // surrogate pair is by itself neither a letter nor a number.
    QTest::newRow("a mathematical bold digit is a number") << QStringLiteral("Abcdef\U0001D7CF") << true;
    QTest::newRow("Deseret letters of both cases without a digit")
        << QStringLiteral("\U00010400\U00010428\U00010428\U00010428\U00010428\U00010428\U00010428") << false;
}

void tst_PasswordDialog::strengthRule()
{
    QFETCH(QString, password);
    QFETCH(bool, strong);
    // validatePassword is static and applies only the strength rule, without any dialog.
    QCOMPARE(PasswordDialog::validatePassword(password), strong);
}

void tst_PasswordDialog::execReturnsWhatTheUserChose()
{
    {
        PasswordDialog dialog(nullptr, true);
        // The answer is queued before exec so it runs inside exec's loop. OK with a matching pair
        // makes exec return 1, and Cancel makes it return 0.
        answerOpenDialog(QStringLiteral("pw"), QStringLiteral("pw"), true);
        QCOMPARE(dialog.exec(), 1);
        QCOMPARE(dialog.getPassword(), QStringLiteral("pw"));
    }
    {
        PasswordDialog dialog(nullptr, true);
        answerOpenDialog(QStringLiteral("pw"), QStringLiteral("pw"), false);
        QCOMPARE(dialog.exec(), 0);
    }
}

void tst_PasswordDialog::askPasswordRunsTheDialogWithTheRequest()
{
    QString shown;
    QString password = QStringLiteral("unchanged");

    // An opening request with weak passwords allowed and a file name, which becomes the prompt.
    UiPrompts::PasswordRequest open;
    open.allowWeak = true;
    open.fileName = QStringLiteral("Taxes.enc");
    answerOpenDialog(QStringLiteral("x"), QStringLiteral("x"), true, &shown);
    // askPassword returns true and writes the typed password into password.
    QVERIFY(UiPrompts::askPassword(open, password));
    QCOMPARE(password, QStringLiteral("x"));
    QCOMPARE(shown, QStringLiteral("<p align=center>Please enter the password for Taxes.enc.</p>"));

    // After a typed password that did not open the archive the prompt says so.
    UiPrompts::PasswordRequest again = open;
    again.refused = true;
    answerOpenDialog(QStringLiteral("y"), QStringLiteral("y"), true, &shown);
    QVERIFY(UiPrompts::askPassword(again, password));
    QCOMPARE(shown, QStringLiteral("<p align=center>The password was not accepted.</p>"
                                   "<p align=center>Please enter the password for Taxes.enc.</p>"));

    // A new archive under the rule: the weak answer is refused, the helper then cancels.
    UiPrompts::PasswordRequest create;
    // With no file name there is no prompt, and strength is required. The weak pair is refused and
    // answerOpenDialog then cancels, so askPassword returns false and password keeps its old
    // value.
    create.requireStrength = true;
    password = QStringLiteral("unchanged");
    answerOpenDialog(QStringLiteral("weakpass"), QStringLiteral("weakpass"), true, &shown);
    QVERIFY(!UiPrompts::askPassword(create, password));
    QCOMPARE(password, QStringLiteral("unchanged"));
    QVERIFY(shown.isEmpty());

    answerOpenDialog(QStringLiteral("Str0ngPass"), QStringLiteral("Str0ngPass"), true);
    // A pair that meets the rule is accepted and returned.
    QVERIFY(UiPrompts::askPassword(create, password));
    QCOMPARE(password, QStringLiteral("Str0ngPass"));
}

void tst_PasswordDialog::askPasswordHookAnswersWithoutADialog()
{
    UiPrompts::PasswordRequest seen;
    UiPrompts::Hooks hooks;
    // With a password hook set, askPassword hands the hook the request and returns its answer
    // without opening a dialog.
    hooks.password = [&](const UiPrompts::PasswordRequest& request, QString& password) {
        seen = request;
        password = QStringLiteral("from hook");
        return true;
    };
    UiPrompts::setHooks(hooks);

    UiPrompts::PasswordRequest request;
    request.fileName = QStringLiteral("a.enc");
    request.requireStrength = true;
    QString password;
    QVERIFY(UiPrompts::askPassword(request, password));
    QCOMPARE(password, QStringLiteral("from hook"));
    QCOMPARE(seen.fileName, QStringLiteral("a.enc"));
    QVERIFY(seen.requireStrength);

    UiPrompts::Hooks dirs;
    dirs.existingDirectory = [](QWidget*, const QString& caption, const QString&, QFileDialog::Options) {
        return caption + QStringLiteral(" answered");
    };
    // The directory hook answers getExistingDirectory the same way, and its result is returned as
    // it is.
    UiPrompts::setHooks(dirs);
    QCOMPARE(UiPrompts::getExistingDirectory(nullptr, QStringLiteral("Where"), QString()),
             QStringLiteral("Where answered"));
}

// Creates the application, runs each private slot and calls cleanup after each. The moc include is
// needed for the Q_OBJECT class defined in this file.
QTEST_MAIN(tst_PasswordDialog)
#include "tst_PasswordDialog.moc"
