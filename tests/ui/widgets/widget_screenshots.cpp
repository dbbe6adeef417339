// Writes pictures of the small windows for the README:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/<dir>/tests/ui/widgets/widget_screenshots docs/screenshots
// Not a test; built on request (target widget_screenshots).

#include "engine/EngineClass.h"
#include "ui/AboutDialog.h"
#include "ui/HelpDialog.h"
#include "ui/PasswordDialog.h"
#include "ui/ProgressDialog.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTextStream>

namespace {

// Shows the window and waits until it is exposed, then 300 ms more so layout and painting settle
// before the grab. Returns false if the window never appears or the PNG cannot be written.
bool save(QWidget& window, const QDir& out, const QString& name)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(300);
    return window.grab().save(out.filePath(name));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Exactly one argument, the output folder. Anything else prints usage and exits with 2, which
    // sets it apart from 1 for a picture that failed.
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << "usage: widget_screenshots <output folder>\n";
        return 2;
    }
    QDir out(app.arguments().at(1));
    // Creates the output folder and any missing parents.
    out.mkpath(QStringLiteral("."));
    // Each block adds one here for a picture it could not write, and main returns 1 if any did.
    int failures = 0;

    {
        // Each window lives in its own block, so it is destroyed before the next one is shown.
        PasswordDialog dialog(nullptr, false);
        dialog.displayFilename(QStringLiteral("Holiday Photos.enc"));
        failures += !save(dialog, out, QStringLiteral("password-dialog.png"));
    }
    {
        // Asked again after a password that did not open the archive.
        PasswordDialog dialog(nullptr, false);
        dialog.displayRefusal(QStringLiteral("Holiday Photos.enc"));
        failures += !save(dialog, out, QStringLiteral("password-dialog-refused.png"));
    }
    {
        // A new archive while weak passwords are not allowed.
        PasswordDialog dialog(nullptr, false);
        dialog.requireStrongPassword(true);
        dialog.password->setText(QStringLiteral("secret"));
        dialog.password_confirm->setText(QStringLiteral("secret"));
        dialog.show();
        // okClicked runs the dialog's own check on the typed pair, so the grab shows whatever the
        // dialog displays for this weak password.
        dialog.okClicked();
        failures += !save(dialog, out, QStringLiteral("password-dialog-weak.png"));
    }
    {
        ProgressDialog dialog(ModeEncrypt, nullptr);
        // Stopped so the timer's updates cannot overwrite the fixed status, file name and 42
        // percent before the grab.
        dialog.mbr_timer.stop();
        QStringList targets{QStringLiteral("/home/me/Holiday Photos/")};
        dialog.setTargets(targets);
        dialog.setStatus(QStringLiteral("Archiving"));
        dialog.setFileName(QStringLiteral("beach-0042.jpg"));
        dialog.progressBar->setValue(42);
        failures += !save(dialog, out, QStringLiteral("progress-dialog.png"));
    }
    {
        QPixmap image(QStringLiteral(":/img/Images/brcase_lock_128.png"));
        const QString top = QStringLiteral("<p align=center><b>Quor Vex 3</b><br><small>2009.1.100</small></p>");
        const QString bottom = QStringLiteral(
            "<p align=center>This product makes use of a combination of properietary software and certain open "
            "source products, namely <a href=\"https://www.qt.io\">QT</a>, "
            "<a href=\"https://www.cryptopp.com\">CryptoPP</a>, "
            "<a href=\"https://sourceware.org/bzip2/\">BZip2</a> and <a href=\"https://zlib.net\">ZLIB</a>.</p>");
        AboutDialog about(image, top, bottom, QStringLiteral("About Quor Vex"), nullptr);
        about.setWindowModality(Qt::NonModal);
        failures += !save(about, out, QStringLiteral("about-box.png"));
    }
    {
        HelpDialog help(nullptr);
        failures += !save(help, out, QStringLiteral("help-window.png"));
    }
    return failures == 0 ? 0 : 1;
}
