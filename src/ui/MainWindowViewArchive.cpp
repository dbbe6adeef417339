// The main window's View Archive request: pick an archive, open it in a new
// browser under the settings' passphrase, and ask for a password until it opens
// or the user gives up.

#include "ui/MainWindowClass.h"

#include "engine/MessagePrompt.h"
#include "preferences/PreferencesModel.h"
#include "ui/ArchiveProbe.h"
#include "ui/ExplorerView.h"
#include "ui/UiPrompts.h"

#include <QDir>
#include <QPointer>

void MainWindowClass::viewArchive()
{
    show();

    const QString path = UiPrompts::getOpenFileName(this, tr("Select Archive to View"), QDir::homePath(),
                                                    QStringLiteral("Quor Vex (*.enc)"));
    if (path.isEmpty())
        return;
    // A file that no password can open is said so once, not asked about forever.
    if (!ArchiveProbe::canBeOpened(this, path))
        return;

    // Owned by this window as its Qt parent; it deletes itself when closed.
    // Listing the archive hands events out, so the browser (or this window)
    // may be gone when authenticate returns.
    QPointer<ExplorerView> browser = new ExplorerView(this);
    browser->mbr_preferences = mbr_preferences;
    QPointer<MainWindowClass> self(this);

    QString password = mbr_preferences != nullptr ? mbr_preferences->mbr_passphrase : QString();
    // The held passphrase is tried unasked; a prompt says a password was
    // refused only when the user typed it. An empty one is no passphrase at
    // all: trying it wrote a "Password Rejected" event nobody caused.
    bool typed = false;
    for (;;) {
        if (!password.isEmpty()) {
            const bool opened = browser->authenticate(path, password);
            if (!browser || !self)
                return;
            if (opened) {
                browser->show();
                return;
            }
            // Something put beside the archive since the check: no password helps.
            if (!browser->mbr_open_refusal.isEmpty()) {
                MessagePrompt::critical(this, tr("Quor Vex"), browser->mbr_open_refusal);
                delete browser.data();
                return;
            }
        }

        const UiPrompts::PasswordRequest request = UiPrompts::archivePasswordRequest(
            path, mbr_preferences != nullptr && mbr_preferences->mbr_allow_weak_passwords, typed);
        const bool confirmed = UiPrompts::askPassword(request, password);
        if (!browser || !self)
            return;
        if (!confirmed)
            break;
        typed = true;
    }

    MessagePrompt::critical(this, tr("Archive cancelled"), tr("You have cancelled opening the archive."));
    delete browser.data();
}
