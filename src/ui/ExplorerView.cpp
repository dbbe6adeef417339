/*
 * Runs the archive browser, a dialog that opens an archive with the user's password, lists its
 * files into the tree and starts one job at a time on them. authenticate opens a zekArchive, lets
 * its listing signals fill the tree, then parks it along with any events it could not write. Each
 * job (extract, delete, refresh, add) is a ProgressDialog kept in mbr_operation, whose engine
 * reopens the archive with the same path and password. A one-second timer runs cleanupDialog,
 * which retries parked events, frees a finished job and, when the job changed the archive, clears
 * the tree and lists it again. Many calls here run an event loop and the dialog deletes itself on
 * close, so a QPointer checks afterwards that it is still alive.
 */
#include "ui/ExplorerView.h"

#include "archive/zekArchive.h"
#include "engine/EngineClass.h"
#include "engine/MessagePrompt.h"
#include "preferences/PreferencesModel.h"
#include "ui/ColumnFit.h"
#include "ui/DroppedPaths.h"
#include "ui/ExplorerTreeView.h"
#include "ui/ProgressDialog.h"
#include "ui/UiPrompts.h"
#include "ui/WindowLook.h"
#include "ui/logView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QPointer>

ExplorerView::ExplorerView(QWidget* parent)
    : QDialog(parent)
{
    applyBrushedMetalLook(this);
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    refreshButton->setEnabled(false);

    connect(refreshButton, &QPushButton::clicked, this, &ExplorerView::catchFreshenButtonClick);
    connect(extractButton, &QPushButton::clicked, this, &ExplorerView::catchExtractClick);
    connect(addButton, &QPushButton::clicked, this, &ExplorerView::catchAddClick);
    connect(deleteButton, &QPushButton::clicked, this, &ExplorerView::catchDeleteClick);
    connect(logButton, &QPushButton::clicked, this, &ExplorerView::catchLogClick);

    treeWidget->initialize();

    connect(&mbr_cleanup_timer, &QTimer::timeout, this, &ExplorerView::cleanupDialog);
    mbr_operation = nullptr;
    mbr_cleanup_timer.start(1000);
    mbr_reload_pending = false;
    setAcceptDrops(true);
}

ExplorerView::~ExplorerView()
{
    // The progress dialog's destructor stops a running job and waits for it.
    delete mbr_operation;
    mbr_operation = nullptr;
    // The last try waits for the lock as usual; events still unwritten are reported and dropped.
    writeUnwrittenEvents(true);
}

void ExplorerView::keepUnwrittenEvents(std::unique_ptr<zekArchive> archive)
{
    // The connection is closed either way; an archive with nothing held is freed when the pointer
    // goes out of scope.
    archive->closeArchive();
    if (archive->hasHeldEvents())
        mbr_unwritten_events.push_back(std::move(archive));
}

void ExplorerView::writeUnwrittenEvents(bool lastTry)
{
    // A timer tick does not wait for the archive's lock; only the last try does.
    const auto wait = lastTry ? zekArchive::LockWait::Usual : zekArchive::LockWait::None;
    QString failure; // the first archive's text; the others share it
    for (auto it = mbr_unwritten_events.begin(); it != mbr_unwritten_events.end();) {
        zekArchive& archive = **it;
        if (archive.reopenConnection(mbr_archive_path))
            (void)archive.writeHeldEvents(wait);
        archive.closeArchive();
        // Held events are given up only on the last try, which lets the erase below remove the
        // entry; one message covers every archive.
        if (archive.hasHeldEvents() && lastTry) {
            const QString why = archive.openRefusal();
            if (failure.isEmpty())
                failure = archive.eventsNotWrittenText(why.isEmpty() ? tr("the archive could not be opened") : why);
            archive.dropHeldEvents();
        }
        // An archive stays parked while it still holds events, to be tried again on the next tick.
        it = archive.hasHeldEvents() ? std::next(it) : mbr_unwritten_events.erase(it);
    }
    if (!failure.isEmpty())
        MessagePrompt::critical(nullptr, tr("QUOR VEX ERROR"), failure);
}

QString ExplorerView::macAddress() const
{
    return mbr_preferences != nullptr ? mbr_preferences->mbr_mac_address : QString();
}

void ExplorerView::setOperationButtonsEnabled(bool enabled)
{
    extractButton->setEnabled(enabled);
    addButton->setEnabled(enabled);
    deleteButton->setEnabled(enabled);
    refreshButton->setEnabled(enabled);
    // The log button also needs the archive to have reported logging.
    logButton->setEnabled(enabled && mbr_log_available);
}

bool ExplorerView::authenticate(QString path, QString password)
{
    // Kept on the heap so that, once the listing is done, the archive can be parked with its
    // unwritten events.
    auto kept = std::make_unique<zekArchive>();
    zekArchive& archive = *kept;
    connect(&archive, &zekArchive::loggingEnabled, this, &ExplorerView::enableLogButton);

    const int result = archive.openExistingArchive(path, password, macAddress(),
                                                   zekArchive::PasswordEvent::WrittenOrHeld);
    // Kept before the result is checked, so a caller can say why a failed open was refused.
    mbr_open_refusal = archive.openRefusal();
    if (result != OpenOk)
        return false;

    mbr_password = password;
    mbr_archive_path = path;
    refreshButton->show();
    connect(&archive, &zekArchive::archivedFileDetails, treeWidget, &ExplorerTreeView::convertPathEntry);
    connect(&archive, &zekArchive::notStoredFileDetails, treeWidget, &ExplorerTreeView::convertNotStoredEntry);
    treeWidget->setMemberParent(QFileInfo(path).fileName());

    // The listing hands pending events to the window after every file, so the
    // user can act while the tree is still half built, and may even close the
    // browser. Nothing that starts work is live until the tree is complete.
    QPointer<ExplorerView> self(this);
    mbr_listing = true;
    setOperationButtonsEnabled(false);
    const bool listedWhole = archive.fetchListOfArchivedFiles();
    // The browser was deleted during the listing: no member may be touched, and the archive goes
    // with kept.
    if (!self)
        return false;
    mbr_listing = false;
    setOperationButtonsEnabled(true);
    const QString listingFailure = listedWhole ? QString() : archive.listingFailure();
    keepUnwrittenEvents(std::move(kept));

    // Sizes and dates shown whole; the names take the rest of the width.
    ColumnFit::fitToContents(treeWidget, 0);
    // A tree that lacks files must say so: they are not gone from the archive.
    if (!listingFailure.isEmpty())
        MessagePrompt::critical(this, tr("QUOR VEX ERROR"),
                                listingFailure + QLatin1Char(' ') + tr("Only the files that could be listed are shown."));
    // The message box runs its own loop, which may close the browser too.
    return !self.isNull();
}

bool ExplorerView::okToStartOperation()
{
    if (mbr_operation != nullptr || mbr_listing) {
        MessagePrompt::critical(this, tr("Quor Vex Operation In Progress"),
                                tr("Operation in progress. Cannot start another operation until the current one is finished"));
        return false;
    }
    return true;
}

ProgressDialog* ExplorerView::prepareOperation(int mode, const QString& destination, QStringList* targets)
{
    // Stored at once so that okToStartOperation refuses a second job and cleanupDialog or the
    // destructor frees this one, started or not.
    auto* dialog = new ProgressDialog(mode, this);
    mbr_operation = dialog;
    dialog->setPreferences(mbr_preferences);
    dialog->setPassword(mbr_password);
    if (mode == ModeDecrypt)
        dialog->setDestinationPath(destination);
    if (targets != nullptr)
        dialog->setTargets(*targets);

    // The engine opens the archive afresh, so a file moved or replaced since the listing is caught
    // here.
    const bool opened = dialog->mbr_engine != nullptr
                        && dialog->mbr_engine->authenticate(mbr_archive_path, mbr_password);
    if (opened)
        return dialog;

    // The unstarted dialog stays in mbr_operation and goes with the browser.
    refuseArchive(dialog->mbr_engine != nullptr ? dialog->mbr_engine->mbr_archive.openRefusal() : QString());
    return nullptr;
}

// The archive was moved, removed or replaced since it was opened: say why and
// close the browser, whose tree no longer shows it.
void ExplorerView::refuseArchive(const QString& refusal)
{
    QPointer<ExplorerView> self(this);
    QString why = refusal;
    // A missing file gets a message naming it; an existing file with no refusal text gets the
    // generic one.
    if (why.isEmpty() && !QFileInfo::exists(mbr_archive_path))
        why = tr("The archive %1 no longer exists: it was moved, renamed or deleted since it was opened.")
                  .arg(QDir::toNativeSeparators(mbr_archive_path));
    MessagePrompt::critical(this, tr("QUOR VEX ERROR"), why.isEmpty() ? tr("Error! Cannot open archive!") : why);
    if (self)
        reject();
}

void ExplorerView::startedOperation(ProgressDialog* dialog, bool rebuildAfter)
{
    dialog->show();
    // The tree stays disabled until cleanupDialog sees the job done and lists the archive again.
    if (rebuildAfter) {
        treeWidget->setEnabled(false);
        mbr_reload_pending = true;
    }
}

QList<qint64> ExplorerView::pickedFileIds()
{
    const QList<qint64> ids = treeWidget->getAllFilesSelected();
    if (ids.isEmpty())
        MessagePrompt::information(this, tr("Quor Vex Pro"), tr("You must select at least one file first."));
    return ids;
}

void ExplorerView::catchExtractClick()
{
    if (!okToStartOperation())
        return;
    const QList<qint64> ids = pickedFileIds();
    if (ids.isEmpty())
        return;

    QPointer<ExplorerView> self(this);
    // The folder box runs an event loop, so the browser may be gone when it returns; an empty
    // folder ends the extract.
    const QString folder = UiPrompts::getExistingDirectory(nullptr, tr("Where do you wish to save the decrypted file(s)"),
                                                           QDir::homePath(), QFileDialog::ShowDirsOnly);
    if (!self || folder.isEmpty())
        return;

    ProgressDialog* dialog = prepareOperation(ModeDecrypt, folder, nullptr);
    if (dialog == nullptr)
        return;
    dialog->setTargetList(ids);
    // Extracting leaves the archive as it was, so the tree is kept.
    startedOperation(dialog, false);
    dialog->doDecrypt();
}

void ExplorerView::catchDeleteClick()
{
    if (!okToStartOperation())
        return;
    const QList<qint64> ids = pickedFileIds();
    if (ids.isEmpty())
        return;

    ProgressDialog* dialog = prepareOperation(ModeDelete, QString(), nullptr);
    if (dialog == nullptr)
        return;
    dialog->setTargetList(ids);
    // Deleted files must leave the tree, so it is rebuilt when the job ends.
    startedOperation(dialog, true);
    dialog->doDelete();
}

void ExplorerView::catchFreshenButtonClick()
{
    if (!okToStartOperation())
        return;

    ProgressDialog* dialog = prepareOperation(ModeFreshen, QString(), nullptr);
    if (dialog == nullptr)
        return;
    // A refreshed file's old version is deleted from the archive: a tree left
    // as it was would offer ids whose contents are gone, so it is rebuilt.
    startedOperation(dialog, true);
    dialog->doRefresh();
}

void ExplorerView::doAddFile(QStringList& files)
{
    if (!okToStartOperation())
        return;
    if (files.isEmpty())
        return;

    ProgressDialog* dialog = prepareOperation(ModeEncrypt, QString(), &files);
    if (dialog == nullptr)
        return;
    // The same job as a new archive's, but nothing new is created here.
    dialog->setWindowTitle(tr("Adding to Archive"));
    startedOperation(dialog, true);
    dialog->doEncrypt();
}

void ExplorerView::catchAddClick()
{
    QPointer<ExplorerView> self(this);
    QStringList files = UiPrompts::getOpenFileNames(this, tr("Please select the files you wish to add to this archive"),
                                                    QDir::homePath(), QStringLiteral("All Files (*)"));
    // The file box runs an event loop, so the browser may be gone; an empty list makes doAddFile
    // return.
    if (!self)
        return;
    doAddFile(files);
}

void ExplorerView::catchLogClick()
{
    QPointer<ExplorerView> self(this);
    // On the heap: the browser may be closed and deleted (with the viewer, its
    // child) while the viewer's own event loop runs.
    QPointer<logView> viewer = new logView(this);
    auto kept = std::make_unique<zekArchive>();
    zekArchive& archive = *kept;

    if (archive.openExistingArchive(mbr_archive_path, mbr_password, macAddress(),
                                    zekArchive::PasswordEvent::WrittenOrHeld)
        != OpenOk) {
        // The archive could not be reopened: the viewer is freed before refuseArchive may close
        // the browser.
        delete viewer.data();
        refuseArchive(archive.openRefusal());
        return;
    }
    connect(&archive, &zekArchive::numberOfLogItems, viewer.data(), &logView::setTotalNumberEvents);
    connect(&archive, &zekArchive::logItem, viewer.data(), &logView::receiveData);
    const bool readWhole = archive.sendLogs();
    const QString logFailure = readWhole ? QString() : archive.logFailure();
    keepUnwrittenEvents(std::move(kept));
    if (!logFailure.isEmpty()) {
        MessagePrompt::critical(this, tr("QUOR VEX ERROR"),
                                logFailure + QLatin1Char(' ') + tr("Only the events that could be read are shown."));
        // The box may have closed the browser, taking the viewer with it.
        if (!self || !viewer)
            return;
    }
    viewer->resizeAllColumns();
    viewer->exec();

    // When the browser is gone, the viewer went with it as its child, so it is freed here only
    // otherwise.
    if (self)
        delete viewer.data();
}

void ExplorerView::enableLogButton(bool on)
{
    mbr_log_available = on;
    logButton->setVisible(on);
    // Kept off while a listing runs, even when logging is on.
    logButton->setEnabled(on && !mbr_listing);
}

void ExplorerView::cleanupDialog()
{
    // A rebuild in progress hands events out; its own timer ticks must not
    // start another one over the half-built tree.
    if (mbr_listing)
        return;
    // Parked events are retried on every tick, whether or not a job is running.
    writeUnwrittenEvents(false);
    // A job still running is left for a later tick.
    if (mbr_operation == nullptr || !mbr_operation->mbr_done)
        return;

    delete mbr_operation;
    mbr_operation = nullptr;

    if (!mbr_reload_pending)
        return;

    // Clearing deletes the old root; authenticate makes a new one and lists the archive into it.
    treeWidget->clear();
    treeWidget->setEnabled(false);
    QPointer<ExplorerView> self(this);
    const bool opened = authenticate(mbr_archive_path, mbr_password);
    if (!self)
        return;
    if (opened) {
        treeWidget->setEnabled(true);
        mbr_reload_pending = false;
    } else {
        // The archive can no longer be opened, so the browser closes.
        reject();
    }
}

void ExplorerView::dragEnterEvent(QDragEnterEvent* event)
{
    acceptUriListDrag(event);
}

void ExplorerView::dropEvent(QDropEvent* event)
{
    QStringList files;
    // Dropped files and folders are added the same way as the add button's files.
    if (takeDroppedPaths(event, files))
        doAddFile(files);
}
