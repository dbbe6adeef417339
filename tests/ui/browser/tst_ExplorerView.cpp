/*
 * Drives the archive browser dialog end to end against real archives. Each test writes source
 * files under a fresh temporary folder, builds an archive from them, opens it in an ExplorerView
 * with a password, and then works it through its buttons, tree check boxes, drops and log viewer.
 * Choosers and message boxes go through UiPrompts hooks, so the tests answer choosers with fixed
 * paths and read shown boxes from a PromptRecorder instead of showing them. Work runs in the
 * ProgressDialog held in mbr_operation, and waitUntilIdle polls until that dialog and any pending
 * tree rebuild are gone. Results are checked in the archive itself, through storedRows and raw SQL
 * reads of its tables, and in the files written out.
 */
#include "ArchiveFixtures.h"
#include "ArchiveNeighbours.h"
#include "BrowserTestKit.h"
#include "DragAndDrop.h"
#include "FifoWatch.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "engine/EngineClass.h"
#include "preferences/PreferencesModel.h"
#include "ui/ExplorerTreeView.h"
#include "ui/ExplorerView.h"
#include "ui/ProgressDialog.h"
#include "ui/UiPrompts.h"
#include "ui/logView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using namespace BrowserTestKit;
using namespace DragAndDrop;

namespace {

// Used by makeArchive and openBrowser unless a test passes another; storedRows must be given the
// same one to read rows back.
const QString Password = QStringLiteral("browser password");
// A fixed modification time for the source files, so the tree's modified column shows a known date
// rather than the time the test ran.
const QDateTime Modified(QDate(2008, 3, 14), QTime(9, 5, 7), Qt::UTC);

// Title and text of the critical box that every refused start of work shows while another
// operation is pending; two tests compare every recorded box against this pair.
const QString InProgressTitle = QStringLiteral("Quor Vex Operation In Progress");
const QString InProgressText =
    QStringLiteral("Operation in progress. Cannot start another operation until the current one is finished");

// Why a list's columns do not fit: a column (other than `giving`, which takes
// what is left) narrower than its contents or header, or one reaching out of
// the visible area. Empty when they fit.
QString columnMisfit(const QTreeView* view, int giving)
{
    // The header gives each column's current width and its place in the viewport; the model gives
    // the header label that the message names.
    const QHeaderView* header = view->header();
    // Taken as the base class because sizeHintForColumn is public there, while QTreeView declares
    // its override protected.
    const QAbstractItemView* items = view;
    // The viewport's width, not the widget's, so the frame and any vertical scroll bar are not
    // counted as room the columns may use.
    const int visible = view->viewport()->width();
    for (int column = 0; column < header->count(); ++column) {
        // The header label is used only to name the column in the message that is returned.
        const QString name = view->model()->headerData(column, Qt::Horizontal).toString();
        // A column needs the wider of its widest cell and its header label: cells needing 90
        // pixels under a label needing 40 need 90.
        const int needed = qMax(items->sizeHintForColumn(column), header->sectionSizeHint(column));
        // The giving column is spared only this width check; the position check below still
        // applies to it.
        if (column != giving && header->sectionSize(column) < needed)
            return QString("\"%1\" is %2 wide for contents %3 wide").arg(name).arg(header->sectionSize(column)).arg(needed);
        // A negative start means the column is scrolled off the left edge; start plus width past
        // the viewport width means it runs off the right. With a viewport 600 wide, a column
        // starting at 500 and 120 wide ends at 620 and is reported.
        const int start = header->sectionViewportPosition(column);
        if (start < 0 || start + header->sectionSize(column) > visible)
            return QString("\"%1\" lies at %2..%3, outside 0..%4")
                .arg(name)
                .arg(start)
                .arg(start + header->sectionSize(column))
                .arg(visible);
    }
    // An empty result means every column passed both checks; callers pass the text to QVERIFY2 so
    // a failure says which column and why.
    return QString();
}

// The names a file chooser with this filter lists in folder: the dialog built
// as the program's chooser is (Qt's own widgets), never shown, its file list
// read once the folder has loaded.
QStringList namesListedBy(const QString& filter, const QString& folder)
{
    // Built with the filter and the folder under test, but never shown or run, so no event loop
    // blocks on it.
    QFileDialog chooser(nullptr, QString(), folder, filter);
    // Qt's widget-based dialog is the one that owns a QFileSystemModel as a child, which is what
    // is read below.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // Several existing files may be picked, as when choosing files to add.
    chooser.setFileMode(QFileDialog::ExistingFiles);
    auto* model = chooser.findChild<QFileSystemModel*>();
    // A readable marker instead of a null dereference; the caller's list comparison then fails and
    // prints it.
    if (!model)
        return {QStringLiteral("<no file list>")};
    // The list fills from a gathering thread, whose signals reach the model
    // queued: the folder's files first, then its "loaded" signal.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    const QModelIndex root = model->index(folder);
    // qWaitFor keeps the event loop turning so the queued signals can arrive, and gives up after
    // ten seconds.
    const bool done = QTest::qWaitFor(
        [&] {
            // Only a load signal naming exactly this folder counts; the path is compared as given,
            // with no cleaning.
            for (const QList<QVariant>& arguments : std::as_const(loaded)) {
                if (arguments.value(0).toString() == folder)
                    return true;
            }
            return false;
        },
        10000);
    // A second marker, so a folder that never finished loading is told apart from one that loaded
    // with no names.
    if (!done)
        return {QStringLiteral("<not loaded>")};
    QStringList names;
    // Rows below the folder's index, read from the name column.
    for (int row = 0; row < model->rowCount(root); ++row)
        names.append(model->index(row, 0, root).data().toString());
    // Sorted, so the comparison does not depend on the order in which the model happened to insert
    // rows.
    names.sort();
    return names;
}

} // namespace

// Each private slot is one QtTest case; init runs before and cleanup after each of them, and every
// slot ending in _data feeds rows to the case of the same name.
class tst_ExplorerView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWithTheTreeAndTheButtons();
    void extractPickedFilesIntoTheChosenFolder();
    void extractOrDeleteWithNothingChecked_data();
    void extractOrDeleteWithNothingChecked();
    void cancelledChoosersStartNothing();
    void deletePickedFiles();
    void versionsNeverStoredWholeAreShownAndCanBeDeleted();
    void freshenStoresTheChangedSourceAndRebuildsTheTree();
    void addFilesByButton();
    void addFilesByDrop();
    void dropsThatAddNothing();
    void anotherOperationWhileOneIsPending();
    void logOfALoggingArchiveNewestFirst();
    void logsHiddenForAnArchiveWithoutLogging();
    void treeAndLogShowEveryColumnWhole();
    void failedRecheckClosesTheBrowser();
    void logsOfAnArchiveThatNoLongerOpensSayWhy_data();
    void logsOfAnArchiveThatNoLongerOpensSayWhy();
    void somethingPutBesideTheOpenArchiveIsNamedByEveryOperation_data();
    void somethingPutBesideTheOpenArchiveIsNamedByEveryOperation();
    void rebuildKeepsOperationsOff();
    void browserGoneDuringARebuild_data();
    void browserGoneDuringARebuild();
    void closingTheBrowserStopsItsJob();
    void namesOutsideLatin1InTheTreeTheLogAndOnDisk();
    void archiveOfTheQuestionMarkRuleOpensWithTheTypedPassword();
    void anotherProgramsReadNeverHoldsTheWindow();
    void aDamagedFileTableIsNamedAndTheRestShown_data();
    void anEventWrittenLateStandsAtItsTime();
    void aDamagedFileTableIsNamedAndTheRestShown();
    void aDamagedEventLogIsNamedAndTheRestShown();

private:
    // Writes the Project tree and a lone file, plus extraFiles more under Project/many, and builds
    // the archive from them with the given password and logging choice.
    void makeArchive(bool logging, int extraFiles = 0, const QString& password = Password);
    // Returns null when the password is refused, but mbr_browser is set either way, so cleanup
    // still deletes the dialog.
    ExplorerView* openBrowser(QWidget* parent = nullptr, const QString& password = Password);
    // Takes a QPointer so the wait sees the browser turn null if it deletes itself; a vanished
    // browser never counts as idle, so the wait then times out and returns false.
    bool waitUntilIdle(QPointer<ExplorerView> browser);
    // Extracts the checked files into out through the button, and waits until done.
    bool extractChecked(const QString& out);
    // Opens the log viewer through the button: its rows (six cells each) and title.
    QList<QStringList> readLogViewer(QString* title = nullptr);
    // Looks up a tree item by its parts below the root; it needs an open browser in mbr_browser.
    QTreeWidgetItem* item(const QStringList& path) { return findItem(mbr_browser->treeWidget, path); }
    // Source paths all lie under src in the test's temporary folder, which the log tests also
    // compare against.
    QString src(const QString& relative) const { return mbr_dir->filePath("src/" + relative); }

    // Held by pointer so init can make a new folder and cleanup remove it for every test, taking
    // each archive and extracted tree with it.
    std::unique_ptr<QTemporaryDir> mbr_dir;
    std::unique_ptr<PreferencesModel> mbr_prefs;
    // Replaced in init and reset in cleanup, so no recorder outlives the test whose boxes it
    // counts.
    std::unique_ptr<PromptRecorder> mbr_boxes;
    QString mbr_archive;
    // A guarded pointer because the browser deletes itself when closed; the tests wait for it to
    // turn null.
    QPointer<ExplorerView> mbr_browser;
};

void tst_ExplorerView::init()
{
    // A fresh folder per test keeps archives, sources and extracted files of one test out of the
    // next.
    mbr_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(mbr_dir->isValid());
    mbr_boxes = std::make_unique<PromptRecorder>();
}

void tst_ExplorerView::cleanup()
{
    // Deleting a null pointer does nothing, so this also covers a browser that already deleted
    // itself. The browser goes first because it keeps a raw pointer to the preferences reset below
    // and works on the archive inside the folder removed last.
    delete mbr_browser.data();
    // The tests' hooks capture their locals by reference; clearing them stops a later chooser from
    // calling into a finished test's stack.
    UiPrompts::setHooks({});
    mbr_boxes.reset();
    mbr_prefs.reset();
    mbr_dir.reset();
}

void tst_ExplorerView::makeArchive(bool logging, int extraFiles, const QString& password)
{
    // Each archive gets its own preferences, built from the password and the logging choice.
    mbr_prefs = makePreferences(password, logging);
    // The extra files are written before the build, so they are stored as part of the Project
    // folder.
    for (int i = 0; i < extraFiles; ++i)
        QVERIFY(writeFile(src(QString("Project/many/f%1.txt").arg(i)), QByteArray(10 + i, 'm')));
    QVERIFY(writeFile(src("Project/top.txt"), QByteArray(700, 't'), Modified));
    QVERIFY(writeFile(src("Project/docs/a.txt"), "the first version of a\n", Modified));
    QVERIFY(writeFile(src("Project/docs/sub/b.bin"), QByteArray(5000, 'b'), Modified));
    QVERIFY(writeFile(mbr_dir->filePath("lone/lone.txt"), "dropped by itself\n", Modified));
    // The folder is given with a trailing separator and the lone file by its full path; the
    // archive goes to its own archives folder.
    mbr_archive = buildArchive(*mbr_prefs, {src("Project/"), mbr_dir->filePath("lone/lone.txt")},
                               mbr_dir->filePath("archives"));
    // An empty path means the build failed; QVERIFY ends the test before anything tries to open
    // it.
    QVERIFY(!mbr_archive.isEmpty());
}

ExplorerView* tst_ExplorerView::openBrowser(QWidget* parent, const QString& password)
{
    // The parent is optional; only the test that deletes a parent window passes one.
    auto* browser = new ExplorerView(parent);
    // A raw pointer, valid because cleanup deletes the browser before it resets the preferences.
    browser->mbr_preferences = mbr_prefs.get();
    // Set before authenticating, so a browser that fails to open is still deleted in cleanup.
    mbr_browser = browser;
    if (!browser->authenticate(mbr_archive, password))
        return nullptr;
    browser->show();
    return browser;
}

bool tst_ExplorerView::waitUntilIdle(QPointer<ExplorerView> browser)
{
    // Idle means no operation dialog and no tree rebuild waiting to run.
    return waitFor([&] { return browser && browser->mbr_operation == nullptr && !browser->mbr_reload_pending; });
}

bool tst_ExplorerView::extractChecked(const QString& out)
{
    // The chosen folder must exist, as it would when picked in a real chooser.
    if (!QDir().mkpath(out))
        return false;
    UiPrompts::Hooks hooks;
    // Captures the path by value, because the hook stays installed after this function returns.
    hooks.existingDirectory = [out](QWidget*, const QString&, const QString&, QFileDialog::Options) { return out; };
    UiPrompts::setHooks(hooks);
    // The click starts the extraction, and the wait holds until its dialog is gone.
    QTest::mouseClick(mbr_browser->extractButton, Qt::LeftButton);
    return waitUntilIdle(mbr_browser);
}

QList<QStringList> tst_ExplorerView::readLogViewer(QString* title)
{
    QList<QStringList> shown;
    // The log viewer is modal, so the click below blocks in its event loop; this zero-delay timer
    // fires inside that loop, reads the viewer and accepts it, which lets the click return.
    QTimer::singleShot(0, this, [&] {
        // Null when no modal viewer opened, for example when opening the log was refused; the rows
        // then stay empty.
        auto* viewer = qobject_cast<logView*>(QApplication::activeModalWidget());
        if (viewer == nullptr)
            return;
        if (title != nullptr)
            *title = viewer->windowTitle();
        for (int i = 0; i < viewer->treeWidget->topLevelItemCount(); ++i) {
            QStringList cells;
            // Six cells per row: the tests read the event name at 1, the folder at 2, the file
            // name at 3, the extension at 4 and the hardware address at 5.
            for (int c = 0; c < 6; ++c)
                cells.append(viewer->treeWidget->topLevelItem(i)->text(c));
            shown.append(cells);
        }
        viewer->accept();
    });
    QTest::mouseClick(mbr_browser->logButton, Qt::LeftButton);
    // The rows are already filled here, because the viewer's loop ran and ended inside the click.
    return shown;
}

void tst_ExplorerView::opensWithTheTreeAndTheButtons()
{
    makeArchive(false);
    // Built by hand rather than through openBrowser, so its state before any archive is open can
    // be checked.
    auto* fresh = new ExplorerView(nullptr);
    mbr_browser = fresh;
    // The dialog deletes itself when closed, which is why mbr_browser is a guarded pointer.
    QVERIFY(fresh->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(fresh->windowTitle(), QStringLiteral("Browse Archive"));
    // Refresh stays off until an archive has been opened.
    QVERIFY(!fresh->refreshButton->isEnabled());
    QCOMPARE(fresh->treeWidget->columnCount(), 4);

    // A wrong password opens nothing and leaves the tree empty.
    fresh->mbr_preferences = mbr_prefs.get();
    // A refused password leaves the tree empty and Refresh still off.
    QVERIFY(!fresh->authenticate(mbr_archive, "wrong"));
    QCOMPARE(fresh->treeWidget->topLevelItemCount(), 0);
    QVERIFY(!fresh->refreshButton->isEnabled());

    QVERIFY(fresh->authenticate(mbr_archive, Password));
    QCOMPARE(fresh->mbr_archive_path, mbr_archive);
    QCOMPARE(fresh->mbr_password, Password);
    QCOMPARE(fresh->treeWidget->topLevelItem(0)->text(0), QFileInfo(mbr_archive).fileName());
    QVERIFY(item({"Project", "docs", "sub", "b.bin"}));
    for (QPushButton* button : {fresh->refreshButton, fresh->extractButton, fresh->addButton, fresh->deleteButton,
                                fresh->closeButton})
        QVERIFY(button->isEnabled());

    // Close accepts the dialog, which then deletes itself.
    fresh->show();
    QTest::mouseClick(fresh->closeButton, Qt::LeftButton);
    // The close button accepts the dialog; the guarded pointer turning null shows it deleted
    // itself.
    QVERIFY(waitFor([&] { return mbr_browser.isNull(); }));
    // No box at all was raised through the hooks, not even for the wrong password.
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ExplorerView::extractPickedFilesIntoTheChosenFolder()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    const QString out = mbr_dir->filePath("extracted");
    QVERIFY(QDir().mkpath(out));

    QTreeWidgetItem* a = item({"Project", "docs", "a.txt"});
    QTreeWidgetItem* lone = item(lonePath(mbr_dir->filePath("lone/lone.txt")));
    QVERIFY(a && lone);
    // The marks are set directly, without a click signal, which is enough for the checked files to
    // be gathered.
    a->setCheckState(0, Qt::Checked);
    lone->setCheckState(0, Qt::Checked);

    // Starts as the browser, so finding null afterwards proves the chooser was really asked with
    // no parent.
    QWidget* chooserParent = mbr_browser;
    QString caption, startDir;
    QFileDialog::Options options;
    UiPrompts::Hooks hooks;
    hooks.existingDirectory = [&](QWidget* parent, const QString& c, const QString& d, QFileDialog::Options o) {
        chooserParent = parent;
        caption = c;
        startDir = d;
        options = o;
        return out;
    };
    UiPrompts::setHooks(hooks);

    QTest::mouseClick(mbr_browser->extractButton, Qt::LeftButton);
    // The click creates and shows the operation dialog at once; extracting leaves the tree enabled
    // and plans no rebuild, since the archive's rows do not change.
    QVERIFY(mbr_browser->mbr_operation != nullptr);
    QVERIFY(mbr_browser->mbr_operation->isVisible());
    QCOMPARE(mbr_browser->mbr_operation->windowTitle(), QStringLiteral("Extracting Archive"));
    QVERIFY(mbr_browser->treeWidget->isEnabled());
    QVERIFY(!mbr_browser->mbr_reload_pending);
    QVERIFY(waitUntilIdle(mbr_browser));

    // The folder chooser is asked with no parent widget.
    QCOMPARE(chooserParent, nullptr);
    QCOMPARE(caption, QStringLiteral("Where do you wish to save the decrypted file(s)"));
    QCOMPARE(startDir, QDir::homePath());
    // Only ShowDirsOnly is passed; options are compared as integers.
    QCOMPARE(options.toInt(), QFileDialog::Options(QFileDialog::ShowDirsOnly).toInt());

    // Straight into the chosen folder: the folder's file below its stored
    // sub-folders, the file dropped alone at the top; nothing else.
    const QMap<QString, QByteArray> extracted{{"Project/docs/a.txt", "the first version of a\n"},
                                              {"lone.txt", "dropped by itself\n"}};
    // The exact map of relative paths to contents, so any extra file written out would fail the
    // comparison.
    QCOMPARE(TestFiles::treeContents(out), extracted);

    // Extracting does not rebuild the tree: the marks stay.
    QCOMPARE(a->checkState(0), Qt::Checked);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ExplorerView::extractOrDeleteWithNothingChecked_data()
{
    QTest::addColumn<bool>("extract");
    QTest::newRow("extract") << true;
    QTest::newRow("delete") << false;
}

void tst_ExplorerView::extractOrDeleteWithNothingChecked()
{
    QFETCH(bool, extract);
    makeArchive(false);
    QVERIFY(openBrowser());

    bool asked = false;
    UiPrompts::Hooks hooks;
    // Records whether the folder chooser was ever asked; the selection check must come before it.
    hooks.existingDirectory = [&](QWidget*, const QString&, const QString&, QFileDialog::Options) {
        asked = true;
        return mbr_dir->path();
    };
    UiPrompts::setHooks(hooks);

    // A checked folder with no file below it selects nothing either.
    item({"Project"})->setCheckState(0, Qt::Checked);
    QTest::mouseClick(extract ? mbr_browser->extractButton : mbr_browser->deleteButton, Qt::LeftButton);

    // Neither operation asked for a folder.
    QVERIFY(!asked);
    QCOMPARE(mbr_browser->mbr_operation, nullptr);
    // A single box, not critical, with the fixed title and text.
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    QVERIFY(!mbr_boxes->boxes.first().critical());
    QCOMPARE(mbr_boxes->boxes.first().title, QStringLiteral("Quor Vex Pro"));
    QCOMPARE(mbr_boxes->boxes.first().text, QStringLiteral("You must select at least one file first."));
}

void tst_ExplorerView::cancelledChoosersStartNothing()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    UiPrompts::Hooks hooks;
    // An empty folder name is how a cancelled folder chooser answers.
    hooks.existingDirectory = [](QWidget*, const QString&, const QString&, QFileDialog::Options) { return QString(); };
    // An empty list is how a cancelled file chooser answers.
    hooks.openFileNames = [](QWidget*, const QString&, const QString&, const QString&) { return QStringList(); };
    UiPrompts::setHooks(hooks);

    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    QTest::mouseClick(mbr_browser->extractButton, Qt::LeftButton);
    QTest::mouseClick(mbr_browser->addButton, Qt::LeftButton);

    // Neither cancelled chooser started any work, showed a box or disabled the tree.
    QCOMPARE(mbr_browser->mbr_operation, nullptr);
    QVERIFY(mbr_boxes->boxes.isEmpty());
    QVERIFY(mbr_browser->treeWidget->isEnabled());
}

void tst_ExplorerView::deletePickedFiles()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    // The id is taken before the delete, to show that the untouched file keeps the same id after
    // the tree is rebuilt.
    const qint64 a = storedRows(mbr_archive, Password, "a.txt").first().id;

    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    QTreeWidgetItem* sub = item({"Project", "docs", "sub"});
    // The mark is set and then the click signal is sent, as Qt does for a click on the box, so the
    // folder's mark reaches b.bin below it.
    sub->setCheckState(0, Qt::Checked);
    emit mbr_browser->treeWidget->itemClicked(sub, 0);

    QTest::mouseClick(mbr_browser->deleteButton, Qt::LeftButton);
    QVERIFY(mbr_browser->mbr_operation != nullptr);
    QCOMPARE(mbr_browser->mbr_operation->windowTitle(), QStringLiteral("Deleting Files"));
    // Deleting changes the archive's rows, so the tree is disabled and a rebuild is pending until
    // the job ends.
    QVERIFY(!mbr_browser->treeWidget->isEnabled());
    QVERIFY(mbr_browser->mbr_reload_pending);
    QVERIFY(waitUntilIdle(mbr_browser));

    // The rows stay in the archive, marked deleted; the rebuilt tree leaves them out.
    for (const QString& name : {QStringLiteral("top.txt"), QStringLiteral("b.bin")}) {
        const QList<StoredRow> rows = storedRows(mbr_archive, Password, name);
        QCOMPARE(rows.size(), 1);
        // A single row each, still present in the archive with its status changed.
        QCOMPARE(rows.first().status, 11);
    }
    // The unpicked file keeps the status its row had before.
    QCOMPARE(storedRows(mbr_archive, Password, "a.txt").first().status, 6);

    QVERIFY(mbr_browser->treeWidget->isEnabled());
    QStringList tree = describe(mbr_browser->treeWidget->topLevelItem(0));
    QVERIFY(tree.contains("Project/docs/a.txt"));
    QVERIFY(!tree.contains("Project/top.txt"));
    // The sub-folder's only file was deleted, so the rebuilt tree has no folder left to show for
    // it.
    QVERIFY(!tree.contains("Project/docs/sub"));
    // The rebuild clears every earlier mark.
    QVERIFY(mbr_browser->treeWidget->getAllFilesSelected().isEmpty());
    QCOMPARE(idOf(item({"Project", "docs", "a.txt"})), a);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

// A version whose source could not be read (or whose store was cut short)
// shows beside the whole one of the same path, says "not stored", is never
// written out when picked for extraction, and goes when it is deleted.
void tst_ExplorerView::versionsNeverStoredWholeAreShownAndCanBeDeleted()
{
    makeArchive(false);
    const qint64 top = storedRows(mbr_archive, Password, "top.txt").first().id;
    const qint64 a = storedRows(mbr_archive, Password, "a.txt").first().id;
    qint64 unreadable = 0;
    qint64 cutShort = 0;
    {
        ArchiveFixtures::RawArchive raw(mbr_archive);
        // Copies an existing row into a new one, with k set to 0 and q taken from the first
        // parameter; q is the status column checked below.
        const QString copyRow = "insert into ta (b, c, d, f, g, h, i, j, k, m, n, o, p, q) "
                                "select b, c, d, f, g, h, i, j, 0, m, n, o, p, ? from ta where a=?";
        // A second top.txt row marked unreadable.
        QVERIFY(raw.exec(copyRow, {int(StatusUnreadable), top}));
        // The new row has the highest id, and that id is what the tree item must carry.
        unreadable = raw.value("select max(a) from ta").toLongLong();
        QVERIFY(raw.exec(copyRow, {int(StatusInProgress), a}));
        cutShort = raw.value("select max(a) from ta").toLongLong();
        // Three chunk rows for the cut-short copy in td, keyed by b; the delete must remove them.
        raw.insertChunks(cutShort, 3);
    }
    // Opened after the raw connection's scope ends, so the browser reads the rows just added.
    QVERIFY(openBrowser());

    QTreeWidgetItem* project = item({"Project"});
    QList<QTreeWidgetItem*> tops;
    // Both top.txt items are collected in tree order: the whole one first, then the copy.
    for (int i = 0; i < project->childCount(); ++i) {
        if (project->child(i)->text(0) == "top.txt")
            tops.append(project->child(i));
    }
    QCOMPARE(tops.size(), 2);
    QCOMPARE(idOf(tops[0]), top);
    QCOMPARE(tops[0]->text(1), QStringLiteral("700.000 Bytes"));
    QCOMPARE(idOf(tops[1]), unreadable);
    QCOMPARE(tops[1]->text(1), QStringLiteral("not stored"));
    // docs already holds a.txt and sub, so the cut-short copy listed after them is its third
    // child.
    QTreeWidgetItem* cutShortItem = item({"Project", "docs"})->child(2);
    QCOMPARE(idOf(cutShortItem), cutShort);
    QVERIFY(ExplorerTreeView::isNotStored(cutShortItem));

    // Picked for extraction: nothing is written, the user is told why.
    tops[1]->setCheckState(0, Qt::Checked);
    const QString out = mbr_dir->filePath("extracted");
    QVERIFY(extractChecked(out));
    // Nothing at all is written to the folder.
    QCOMPARE(TestFiles::treeContents(out), (QMap<QString, QByteArray>{}));
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    // The box names the source path of each file that was not extracted.
    QCOMPARE(mbr_boxes->boxes.first().text, "These files were never stored whole, and were not extracted:\n"
                                                + src("Project/top.txt"));

    cutShortItem->setCheckState(0, Qt::Checked);
    QTest::mouseClick(mbr_browser->deleteButton, Qt::LeftButton);
    QVERIFY(waitUntilIdle(mbr_browser));
    // The count is still one, so deleting a not-stored version raised no box of its own.
    QCOMPARE(mbr_boxes->boxes.size(), 1);

    ArchiveFixtures::RawArchive raw(mbr_archive);
    // The cut-short copy's chunk rows are gone.
    QCOMPARE(raw.value("select count(*) from td where b=?", {cutShort}).toInt(), 0);
    for (const qint64 id : {unreadable, cutShort})
        QCOMPARE(raw.value("select q from ta where a=?", {id}).toInt(), int(StatusDeleted));
    for (const qint64 id : {top, a})
        QCOMPARE(raw.value("select q from ta where a=?", {id}).toInt(), int(StatusArchived));
    const QStringList tree = describe(mbr_browser->treeWidget->topLevelItem(0));
    QCOMPARE(tree.count("Project/top.txt"), 1);
    QCOMPARE(tree.count("Project/docs/a.txt"), 1);
    // The top.txt item left after the rebuild is the whole version.
    QCOMPARE(idOf(item({"Project", "top.txt"})), top);
}

void tst_ExplorerView::freshenStoresTheChangedSourceAndRebuildsTheTree()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    const qint64 oldId = storedRows(mbr_archive, Password, "a.txt").first().id;

    // A later time and different content make the source look changed since it was stored.
    const QDateTime later(QDate(2009, 6, 1), QTime(10, 0), Qt::UTC);
    QVERIFY(writeFile(src("Project/docs/a.txt"), "the second, longer version of a\n", later));

    QTest::mouseClick(mbr_browser->refreshButton, Qt::LeftButton);
    QVERIFY(mbr_browser->mbr_operation != nullptr);
    QCOMPARE(mbr_browser->mbr_operation->windowTitle(), QStringLiteral("Refreshing Archive"));
    QVERIFY(waitUntilIdle(mbr_browser));

    // A new version replaces the old one; unchanged files keep theirs.
    const QList<StoredRow> rows = storedRows(mbr_archive, Password, "a.txt");
    // Two rows for a.txt: the old one with its status changed and the new version.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).id, oldId);
    QCOMPARE(rows.at(0).status, 11);
    QCOMPARE(rows.at(1).status, 6);
    QCOMPARE(storedRows(mbr_archive, Password, "top.txt").size(), 1);

    // The tree lists the new version, so what is picked there is what is stored.
    QTreeWidgetItem* a = item({"Project", "docs", "a.txt"});
    QVERIFY(a);
    // The rebuilt tree carries the new row's id, so picking it extracts the new content.
    QCOMPARE(idOf(a), rows.at(1).id);
    QCOMPARE(a->text(3), QStringLiteral("1 Jun 2009"));

    const QString out = mbr_dir->filePath("after-freshen");
    a->setCheckState(0, Qt::Checked);
    QVERIFY(extractChecked(out));
    // The file extracted from the rebuilt tree holds the second version.
    QCOMPARE(TestFiles::readFile(out + "/Project/docs/a.txt"), QByteArray("the second, longer version of a\n"));
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ExplorerView::addFilesByButton()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    const QString added = mbr_dir->filePath("more/added.txt");
    QVERIFY(writeFile(added, "added by the button\n"));

    // Starts null, so matching the browser afterwards proves the parent was passed.
    QWidget* chooserParent = nullptr;
    QString caption, startDir, filter;
    UiPrompts::Hooks hooks;
    hooks.openFileNames = [&](QWidget* parent, const QString& c, const QString& d, const QString& f) {
        chooserParent = parent;
        caption = c;
        startDir = d;
        filter = f;
        return QStringList{added};
    };
    UiPrompts::setHooks(hooks);

    QTest::mouseClick(mbr_browser->addButton, Qt::LeftButton);
    QVERIFY(mbr_browser->mbr_operation != nullptr);
    QCOMPARE(mbr_browser->mbr_operation->windowTitle(), QStringLiteral("Adding to Archive"));
    QVERIFY(!mbr_browser->treeWidget->isEnabled());
    QVERIFY(waitUntilIdle(mbr_browser));

    QCOMPARE(chooserParent, mbr_browser.data());
    QCOMPARE(caption, QStringLiteral("Please select the files you wish to add to this archive"));
    QCOMPARE(startDir, QDir::homePath());
    QCOMPARE(filter, QStringLiteral("All Files (*)"));
    // Names without a dot are listed too.
    const QString shown = mbr_dir->filePath("shown");
    // Names with and without an extension, to check what the filter lets the chooser list.
    for (const char* name : {"Makefile", "README", "notes.txt"})
        QVERIFY(writeFile(shown + "/" + name, "listed\n"));
    // Qt's own dialog, given the filter the browser passed, lists all three names.
    QCOMPARE(namesListedBy(filter, shown), (QStringList{"Makefile", "README", "notes.txt"}));

    const QList<StoredRow> rows = storedRows(mbr_archive, Password, "added.txt");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().status, 6);
    // The added file is stored with its whole folder path, as the lone file is.
    QTreeWidgetItem* addedItem = item(lonePath(added));
    QVERIFY(addedItem);
    QCOMPARE(idOf(addedItem), rows.first().id);
    QVERIFY(item({"Project", "docs", "a.txt"}));
    QVERIFY(mbr_browser->treeWidget->isEnabled());
}

void tst_ExplorerView::addFilesByDrop()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    QVERIFY(writeFile(mbr_dir->filePath("drop/Photos/p1.jpg"), QByteArray(300, 'p')));
    QVERIFY(writeFile(mbr_dir->filePath("drop/Photos/trip/p2.jpg"), QByteArray(400, 'q')));
    QVERIFY(writeFile(mbr_dir->filePath("drop/note.txt"), "a note\n"));

    // Dragging a local file over the browser is accepted.
    QVERIFY(dragAccepted(mbr_browser, localUrls({mbr_dir->filePath("drop/note.txt")})));

    // The folder comes as a Linux file manager drops it, without a trailing
    // "/"; a URL that is no local file is passed over. Dropped over the tree,
    // which leaves file drops to the browser.
    QList<QUrl> urls = localUrls({mbr_dir->filePath("drop/Photos"), mbr_dir->filePath("drop/note.txt")});
    // A remote URL in the middle of the list, between the folder and the file.
    urls.insert(1, QUrl("https://example.invalid/picture.jpg"));
    // Dropped on the tree's viewport, where the drop must still reach the browser.
    QVERIFY(drop(mbr_browser->treeWidget->viewport(), urls));
    QVERIFY(mbr_browser->mbr_operation != nullptr);
    QCOMPARE(mbr_browser->mbr_operation->windowTitle(), QStringLiteral("Adding to Archive"));
    QVERIFY(waitUntilIdle(mbr_browser));

    // The folder is stored below its own name, beside the folders already there.
    QTreeWidgetItem* root = mbr_browser->treeWidget->topLevelItem(0);
    const QStringList tree = describe(root);
    QVERIFY2(tree.contains("Photos/p1.jpg"), qPrintable(tree.join('\n')));
    QVERIFY(tree.contains("Photos/trip/p2.jpg"));
    // The note dropped alone hangs below its whole folder path.
    QVERIFY(item(lonePath(mbr_dir->filePath("drop/note.txt"))));
    QCOMPARE(storedRows(mbr_archive, Password, "p2.jpg").size(), 1);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ExplorerView::dropsThatAddNothing()
{
    makeArchive(false);
    QVERIFY(openBrowser());

    // A drag carrying no URLs is refused.
    QVERIFY(!dragAccepted(mbr_browser, {}));

    // No URLs: refused. Only remote URLs: taken, but nothing to add.
    QVERIFY(!drop(mbr_browser, {}));
    // A drop of only remote URLs is taken, yet starts nothing and shows no box.
    QVERIFY(drop(mbr_browser, {QUrl("https://example.invalid/a.txt")}));
    QCOMPARE(mbr_browser->mbr_operation, nullptr);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ExplorerView::anotherOperationWhileOneIsPending()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    UiPrompts::Hooks hooks;
    hooks.existingDirectory = [&](QWidget*, const QString&, const QString&, QFileDialog::Options) {
        return mbr_dir->path();
    };
    hooks.openFileNames = [](QWidget*, const QString&, const QString&, const QString&) { return QStringList(); };
    UiPrompts::setHooks(hooks);

    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    // Refresh starts an operation; the dialog is kept so the refused attempts can be shown not to
    // replace it.
    QTest::mouseClick(mbr_browser->refreshButton, Qt::LeftButton);
    ProgressDialog* pending = mbr_browser->mbr_operation;
    QVERIFY(pending != nullptr);

    // Every way of starting work is refused, a cancelled Add and a drop of
    // nothing local included, until the finished dialog has been cleaned up.
    QTest::mouseClick(mbr_browser->extractButton, Qt::LeftButton);
    QTest::mouseClick(mbr_browser->deleteButton, Qt::LeftButton);
    QTest::mouseClick(mbr_browser->refreshButton, Qt::LeftButton);
    QTest::mouseClick(mbr_browser->addButton, Qt::LeftButton);
    QVERIFY(drop(mbr_browser, {QUrl("https://example.invalid/a.txt")}));
    QVERIFY(drop(mbr_browser, localUrls({src("Project/top.txt")})));

    // The pending dialog is still the same one.
    QCOMPARE(mbr_browser->mbr_operation, pending);
    QCOMPARE(mbr_boxes->boxes.size(), 6);
    for (const RecordedBox& box : mbr_boxes->boxes) {
        QVERIFY(box.critical());
        QCOMPARE(box.title, InProgressTitle);
        QCOMPARE(box.text, InProgressText);
    }

    QVERIFY(waitUntilIdle(mbr_browser));
    // Still one top.txt row: the refused delete and the refused drop of its source changed
    // nothing.
    QCOMPARE(storedRows(mbr_archive, Password, "top.txt").size(), 1);
}

void tst_ExplorerView::logOfALoggingArchiveNewestFirst()
{
    makeArchive(true);
    {
        // A refused open by another archive object logs a rejected password; its scope closes the
        // archive before the browser opens it.
        zekArchive rejected;
        QCOMPARE(rejected.openExistingArchive(mbr_archive, "not the password", MacAddress), int(OpenFailed));
    }
    QVERIFY(openBrowser());
    // Visible within the browser, checked while the browser itself is shown.
    QVERIFY(mbr_browser->logButton->isVisibleTo(mbr_browser));
    QVERIFY(mbr_browser->logButton->isEnabled());

    // One extraction, so the log holds every kind of row the browser makes.
    item({"Project", "docs", "a.txt"})->setCheckState(0, Qt::Checked);
    QVERIFY(extractChecked(mbr_dir->filePath("extracted")));

    QString title;
    const QList<QStringList> shown = readLogViewer(&title);
    QCOMPARE(title, QStringLiteral("Quorvex Log Viewer"));
    // Accepting the viewer leaves no logView child under the browser.
    QVERIFY(mbr_browser->findChildren<logView*>().isEmpty());

    // The rows as the archive holds them, newest id first.
    const QStringList names = {"File Archived", "File Extracted", "Password Accepted",
                               "Password Rejected", "File Refreshed", "File Deleted"};
    QStringList expectedEvents;
    {
        ArchiveFixtures::RawArchive raw(mbr_archive);
        // Newest first by row id, the order the viewer is expected to use.
        for (const QVariant& code : raw.column("select c from tb order by a desc"))
            expectedEvents.append(names.value(code.toInt()));
    }
    QStringList shownEvents;
    for (const QStringList& row : shown)
        shownEvents.append(row.at(1));
    QCOMPARE(shownEvents, expectedEvents);

    // Opening the log is itself the newest event.
    QCOMPARE(shownEvents.first(), QStringLiteral("Password Accepted"));
    QVERIFY(shownEvents.contains("Password Rejected"));
    // Four files were archived when the archive was built.
    QCOMPARE(shownEvents.count("File Archived"), 4);
    QCOMPARE(shownEvents.count("File Extracted"), 1);

    for (const QStringList& row : shown) {
        // Every row carries the hardware address the archive was opened with.
        QCOMPARE(row.at(5), MacAddress);
        // Password events leave the folder, name and extension cells empty.
        if (row.at(1).startsWith("Password")) {
            QVERIFY2(row.at(2).isEmpty() && row.at(3).isEmpty() && row.at(4).isEmpty(), qPrintable(row.join('|')));
        } else {
            QVERIFY(!row.at(3).isEmpty());
        }
        if (row.at(1) == "File Extracted") {
            // The folder cell is the cleaned path of the folder that held the dropped Project
            // folder, not a.txt's own folder.
            QCOMPARE(row.at(2), QDir::cleanPath(mbr_dir->filePath("src")));
            QCOMPARE(row.at(3), QStringLiteral("a.txt"));
            QCOMPARE(row.at(4), QStringLiteral("txt"));
        }
    }
}

void tst_ExplorerView::logsHiddenForAnArchiveWithoutLogging()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    // A browser on an archive without logging hides the log button and keeps it off.
    QVERIFY(!mbr_browser->logButton->isVisibleTo(mbr_browser));
    QVERIFY(!mbr_browser->logButton->isEnabled());

    // Reopening for a rebuild keeps it so.
    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    // Deleting reopens the archive for a rebuild, which must not bring the button back.
    QTest::mouseClick(mbr_browser->deleteButton, Qt::LeftButton);
    QVERIFY(waitUntilIdle(mbr_browser));
    QVERIFY(!mbr_browser->logButton->isVisibleTo(mbr_browser));
    QVERIFY(!mbr_browser->logButton->isEnabled());
    // The other buttons are back on after the rebuild.
    QVERIFY(mbr_browser->extractButton->isEnabled());
}

void tst_ExplorerView::treeAndLogShowEveryColumnWhole()
{
    makeArchive(true);
    QVERIFY(openBrowser());
    // The window must be exposed before the column geometry means anything.
    QVERIFY(QTest::qWaitForWindowExposed(mbr_browser));
    // The browser's size when it opens; the column checks below are made at this size.
    QCOMPARE(mbr_browser->size(), QSize(701, 331));

    // Size and dates whole, the names taking the rest of the width.
    ExplorerTreeView* tree = mbr_browser->treeWidget;
    // The name column may give way; every other column must show whole and in view.
    const QString treeMisfit = columnMisfit(tree, 0);
    QVERIFY2(treeMisfit.isEmpty(), qPrintable(treeMisfit));
    // The columns together exactly fill the viewport, leaving no gap and no scrolling.
    QCOMPARE(tree->header()->length(), tree->viewport()->width());

    // The same after the rebuild that follows a delete.
    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    QTest::mouseClick(mbr_browser->deleteButton, Qt::LeftButton);
    QVERIFY(waitUntilIdle(mbr_browser));
    const QString rebuiltMisfit = columnMisfit(tree, 0);
    QVERIFY2(rebuiltMisfit.isEmpty(), qPrintable(rebuiltMisfit));

    // Every column of the log in view, the hardware address included; only the
    // paths may give way.
    QString logMisfit = QStringLiteral("the log viewer did not open");
    // The check runs inside the modal viewer's loop, as in readLogViewer; if no viewer opens, the
    // starting text stays and fails the test.
    QTimer::singleShot(0, this, [&] {
        auto* viewer = qobject_cast<logView*>(QApplication::activeModalWidget());
        if (viewer == nullptr)
            return;
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QVERIFY(viewer->treeWidget->topLevelItemCount() > 0);
        // In the log the path column may give way.
        logMisfit = columnMisfit(viewer->treeWidget, 2);
        viewer->accept();
    });
    QTest::mouseClick(mbr_browser->logButton, Qt::LeftButton);
    QVERIFY2(logMisfit.isEmpty(), qPrintable(logMisfit));
}

void tst_ExplorerView::failedRecheckClosesTheBrowser()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    // The archive is moved away after it was opened.
    QVERIFY(QFile::rename(mbr_archive, mbr_archive + ".moved"));

    // The delete checks the archive again before it starts, and raises one critical box naming the
    // path.
    QTest::mouseClick(mbr_browser->deleteButton, Qt::LeftButton);
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    QVERIFY(mbr_boxes->boxes.first().critical());
    QCOMPARE(mbr_boxes->boxes.first().title, QStringLiteral("QUOR VEX ERROR"));
    QCOMPARE(mbr_boxes->boxes.first().text,
             QString("The archive %1 no longer exists: it was moved, renamed or deleted since it was opened.")
                 .arg(mbr_archive));

    // The unstarted dialog was never shown and goes with the browser.
    QPointer<ProgressDialog> pending = mbr_browser->mbr_operation;
    QVERIFY(pending);
    QVERIFY(!pending->isVisible());
    // The browser is hidden at once and then deletes itself, taking the unstarted dialog with it.
    QVERIFY(!mbr_browser->isVisible());
    QVERIFY(waitFor([&] { return mbr_browser.isNull(); }));
    QVERIFY(pending.isNull());
}

void tst_ExplorerView::logsOfAnArchiveThatNoLongerOpensSayWhy_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("said");

    // Each row changes the archive one way, with text the box must contain.
    QTest::newRow("moved away") << "moved" << "no longer exists: it was moved, renamed or deleted";
    QTest::newRow("a FIFO put beside it") << "fifo" << "is a named pipe";
}

// Logs, like every operation, tells why the archive no longer opens.
void tst_ExplorerView::logsOfAnArchiveThatNoLongerOpensSayWhy()
{
    QFETCH(QString, change);
    QFETCH(QString, said);
    makeArchive(true);
    QVERIFY(openBrowser());
    QVERIFY(mbr_browser->logButton->isEnabled());

    // The SQLite journal name beside the archive's canonical path.
    const QString planted = QFileInfo(mbr_archive).canonicalFilePath() + "-journal";
    if (change == "moved")
        QVERIFY(QFile::rename(mbr_archive, mbr_archive + ".moved"));
    else
        QVERIFY(ArchiveNeighbours::plant(planted, "fifo"));
    // Watches the planted FIFO only in the FIFO case; an empty path watches nothing.
    const FifoWatch watch(change == "fifo" ? planted : QString());

    QTest::mouseClick(mbr_browser->logButton, Qt::LeftButton);
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    QVERIFY(mbr_boxes->boxes.first().critical());
    QCOMPARE(mbr_boxes->boxes.first().title, QStringLiteral("QUOR VEX ERROR"));
    QVERIFY2(mbr_boxes->boxes.first().text.contains(said), qPrintable(mbr_boxes->boxes.first().text));
    // Either the browser is already gone or it holds no log viewer.
    QVERIFY(mbr_browser.isNull() || mbr_browser->findChildren<logView*>().isEmpty());
    QVERIFY(waitFor([&] { return mbr_browser.isNull(); }));
    // Nothing opened the FIFO, which would wait there for a writer.
    QVERIFY(!watch.wasOpened());
}

void tst_ExplorerView::somethingPutBesideTheOpenArchiveIsNamedByEveryOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    // Four operations, each with three things planted: twelve rows.
    for (const char* operation : {"extract", "delete", "refresh", "add"}) {
        // -journal, -wal and -shm are the names SQLite gives its side files beside a database.
        QTest::addRow("%s, a FIFO at -journal", operation) << operation << "-journal" << "fifo" << "a named pipe";
        QTest::addRow("%s, a dangling link at -wal", operation) << operation << "-wal" << "dangling link"
                                                                << "a symbolic link";
        QTest::addRow("%s, a folder at -shm", operation) << operation << "-shm" << "folder" << "a folder";
    }
}

// Another user put something beside the archive while it was open in the
// browser: the operation's open names it instead of hanging on it.
void tst_ExplorerView::somethingPutBesideTheOpenArchiveIsNamedByEveryOperation()
{
    QFETCH(QString, operation);
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    makeArchive(false);
    QVERIFY(openBrowser());
    const QString out = mbr_dir->filePath("out");
    QVERIFY(QDir().mkpath(out));
    const QString added = mbr_dir->filePath("more/added.txt");
    QVERIFY(writeFile(added, "added by the button\n"));
    UiPrompts::Hooks hooks;
    hooks.existingDirectory = [out](QWidget*, const QString&, const QString&, QFileDialog::Options) { return out; };
    hooks.openFileNames = [&](QWidget*, const QString&, const QString&, const QString&) { return QStringList{added}; };
    UiPrompts::setHooks(hooks);
    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);

    // Planted beside the canonical path, where SQLite looks for its side files.
    const QString planted = QFileInfo(mbr_archive).canonicalFilePath() + suffix;
    QVERIFY(ArchiveNeighbours::plant(planted, kind));
    // The archive's bytes before the operation, to show it is left unchanged.
    const QByteArray before = TestFiles::readFile(mbr_archive);
    const FifoWatch watch(kind == "fifo" ? planted : QString());

    // Picks the button for the operation named in the row.
    QPushButton* button = operation == "extract" ? mbr_browser->extractButton
                          : operation == "delete" ? mbr_browser->deleteButton
                          : operation == "refresh" ? mbr_browser->refreshButton
                                                   : mbr_browser->addButton;
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(mbr_boxes->boxes.size(), 1);
    QVERIFY(mbr_boxes->boxes.first().critical());
    const QString text = mbr_boxes->boxes.first().text;
    // The box gives the planted path in quotes and says what is there.
    QVERIFY2(text.contains("\"" + planted + "\" is " + said), qPrintable(text));
    QVERIFY(waitFor([&] { return mbr_browser.isNull(); }));
    QVERIFY(!watch.wasOpened());
    // The planted thing is left as it was.
    QVERIFY(ArchiveNeighbours::isStill(planted, kind));
    QCOMPARE(TestFiles::readFile(mbr_archive), before);
    // Nothing was written to the output folder.
    QCOMPARE(ArchiveNeighbours::entriesOf(out), QStringList());
}

// While a rebuild lists the archive, events are handled after every file: the
// user must not be able to start work on the half-built tree.
void tst_ExplorerView::rebuildKeepsOperationsOff()
{
    // Six extra files make the listing long enough to act while it runs.
    makeArchive(true, 6);
    QVERIFY(openBrowser());

    // Each field starts at the opposite of what is expected, so a check that never ran fails.
    struct Seen
    {
        bool taken = false;
        bool anyButtonOn = true;
        bool treeEnabled = true;
        ProgressDialog* started = nullptr;
    } seen;
    UiPrompts::Hooks hooks;
    hooks.existingDirectory = [&](QWidget*, const QString&, const QString&, QFileDialog::Options) {
        return mbr_dir->path();
    };
    UiPrompts::setHooks(hooks);

    // Once the rebuild has made its root, act from inside its listing.
    QPointer<ExplorerView> browser = mbr_browser;
    // A row with no parent is a top-level row, the rebuild's root; only the first one counts.
    connect(browser->treeWidget->model(), &QAbstractItemModel::rowsInserted, browser, [&](const QModelIndex& parent) {
        if (seen.taken || parent.isValid())
            return;
        seen.taken = true;
        // Deferred to the event processing the listing does, instead of acting inside the model's
        // insert signal.
        QTimer::singleShot(0, browser, [&] {
            seen.anyButtonOn = browser->extractButton->isEnabled() || browser->deleteButton->isEnabled()
                               || browser->addButton->isEnabled() || browser->refreshButton->isEnabled()
                               || browser->logButton->isEnabled();
            seen.treeEnabled = browser->treeWidget->isEnabled();
            // Four ways of starting work, each expected to be refused with its own box; the log
            // button is only checked to be off.
            browser->catchExtractClick();
            browser->catchDeleteClick();
            browser->catchFreshenButtonClick();
            QStringList files{src("Project/top.txt")};
            browser->doAddFile(files);
            // Expected null: no operation may have started during the rebuild.
            seen.started = browser->mbr_operation;
        });
    });

    QStringList files{mbr_dir->filePath("lone/lone.txt")};
    // Adding the lone file again starts the job whose end rebuilds the tree.
    browser->doAddFile(files);
    QVERIFY(browser->mbr_operation != nullptr);
    QVERIFY(waitUntilIdle(browser));

    QVERIFY(seen.taken);
    QVERIFY(!seen.anyButtonOn);
    QVERIFY(!seen.treeEnabled);
    QCOMPARE(seen.started, nullptr);
    QCOMPARE(mbr_boxes->boxes.size(), 4);
    for (const RecordedBox& box : mbr_boxes->boxes)
        QCOMPARE(box.title, InProgressTitle);

    // Afterwards the tree is whole and the buttons are back.
    QCOMPARE(storedRows(mbr_archive, Password, "lone.txt").size(), 2);
    QCOMPARE(storedRows(mbr_archive, Password, "top.txt").size(), 1);
    // A file from the end of the longer listing is present, so the tree was built whole.
    QVERIFY(item({"Project", "many", "f5.txt"}));
    for (QPushButton* button : {browser->extractButton, browser->deleteButton, browser->addButton,
                                browser->refreshButton, browser->logButton})
        QVERIFY(button->isEnabled());
}

void tst_ExplorerView::browserGoneDuringARebuild_data()
{
    QTest::addColumn<bool>("deleteParent");
    QTest::newRow("closed by the user") << false;
    QTest::newRow("deleted with its parent window") << true;
}

void tst_ExplorerView::browserGoneDuringARebuild()
{
    QFETCH(bool, deleteParent);
    makeArchive(false, 6);

    // Guarded, so the end of the test can delete it whether or not it was already deleted.
    QPointer<QWidget> parentWindow = new QWidget;
    QVERIFY(openBrowser(parentWindow));
    QPointer<ExplorerView> browser = mbr_browser;

    bool acted = false;
    connect(browser->treeWidget->model(), &QAbstractItemModel::rowsInserted, browser, [&](const QModelIndex& parent) {
        if (acted || parent.isValid())
            return;
        acted = true;
        // The timer is tied to the test object, not to the browser being removed.
        QTimer::singleShot(0, this, [&] {
            if (deleteParent)
                delete parentWindow.data();
            else
                browser->close();
        });
    });

    item({"Project", "top.txt"})->setCheckState(0, Qt::Checked);
    // The delete is what triggers the rebuild that is cut short.
    QTest::mouseClick(browser->deleteButton, Qt::LeftButton);
    QVERIFY(waitFor([&] { return browser.isNull(); }));
    QVERIFY(acted);
    // The delete itself was made even though the browser went during the rebuild.
    QCOMPARE(storedRows(mbr_archive, Password, "top.txt").first().status, 11);
    // In the close case the parent window still exists and is removed here.
    delete parentWindow.data();
}

void tst_ExplorerView::closingTheBrowserStopsItsJob()
{
    makeArchive(false);
    QVERIFY(openBrowser());
    // Eight mebibytes take long enough to store that the job is still running when the browser
    // closes.
    QVERIFY(writeFile(mbr_dir->filePath("big/big.bin"), TestFiles::randomBytes(8 * 1024 * 1024, 1)));

    QStringList files{mbr_dir->filePath("big/big.bin")};
    mbr_browser->doAddFile(files);
    QPointer<ProgressDialog> pending = mbr_browser->mbr_operation;
    QVERIFY(pending);
    // Waits until the job's engine is actually running.
    QVERIFY(waitFor([&] { return pending->mbr_engine && pending->mbr_engine->isRunning(); }));

    mbr_browser->close();
    QVERIFY(waitFor([&] { return mbr_browser.isNull(); }));
    // The operation dialog goes with the browser.
    QVERIFY(pending.isNull());
    // The job stopped and took its temporary folder with it.
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
}

void tst_ExplorerView::namesOutsideLatin1InTheTreeTheLogAndOnDisk()
{
    const QString folder = QStringLiteral("\u041F\u0430\u043F\u043A\u0430");          // "Папка"
    const QString name = QStringLiteral("\u0414\u0430.txt");                           // "Да.txt"
    const QString other = QStringLiteral("\u65E5\u672C\u8A9E \U0001F600.txt");         // CJK and an emoji
    // A password mixing letters outside Latin-1 with Latin-1 ones.
    mbr_prefs = makePreferences(QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C-caf\u00E91"), true);
    QVERIFY(writeFile(src(folder + "/" + name), "\xD0\xB4\xD0\xB0\n", Modified));
    QVERIFY(writeFile(src(folder + "/" + other), "other\n", Modified));
    mbr_archive = buildArchive(*mbr_prefs, {src(folder + "/")}, mbr_dir->filePath("archives"));
    // The archive is named after the dropped folder.
    QCOMPARE(QFileInfo(mbr_archive).fileName(), folder + ".enc");

    QVERIFY(openBrowser(nullptr, mbr_prefs->mbr_passphrase));
    QStringList tree = describe(mbr_browser->treeWidget->topLevelItem(0));
    // Sorted, so the comparison does not depend on the order the tree lists the two files.
    tree.sort();
    QCOMPARE(tree, (QStringList{folder, folder + "/" + name, folder + "/" + other}));

    item({folder, name})->setCheckState(0, Qt::Checked);
    const QString out = mbr_dir->filePath("extracted");
    QVERIFY(extractChecked(out));
    // The file comes back under its name outside Latin-1 with the same bytes.
    const QMap<QString, QByteArray> extracted{{folder + "/" + name, "\xD0\xB4\xD0\xB0\n"}};
    QCOMPARE(TestFiles::treeContents(out), extracted);

    bool sawExtraction = false;
    for (const QStringList& row : readLogViewer()) {
        if (row.at(1) != QLatin1String("File Extracted"))
            continue;
        sawExtraction = true;
        // The log keeps the folder path and the file name as stored.
        QCOMPARE(row.at(2), QDir::cleanPath(mbr_dir->filePath("src")));
        QCOMPARE(row.at(3), name);
        QCOMPARE(row.at(4), QStringLiteral("txt"));
    }
    QVERIFY(sawExtraction);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

// Today's build writes for the password "??????" the bytes the earlier build
// wrote for "секрет": the browser and the job it starts open such an archive
// with what the user typed.
void tst_ExplorerView::archiveOfTheQuestionMarkRuleOpensWithTheTypedPassword()
{
    // The archive is built with the password from the comment above.
    makeArchive(true, 0, QString(6, QLatin1Char('?')));
    // The browser is opened with the password as typed.
    QVERIFY(openBrowser(nullptr, QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442")));
    QTreeWidgetItem* a = item({"Project", "docs", "a.txt"});
    QVERIFY(a);
    a->setCheckState(0, Qt::Checked);
    const QString out = mbr_dir->filePath("extracted");
    QVERIFY(extractChecked(out));
    const QMap<QString, QByteArray> extracted{{"Project/docs/a.txt", "the first version of a\n"}};
    QCOMPARE(TestFiles::treeContents(out), extracted);
    QVERIFY(mbr_boxes->boxes.isEmpty());

    // The browser's open and the job's each accepted the password at once.
    ArchiveFixtures::RawArchive raw(mbr_archive);
    // Only the two password event codes are selected, oldest first; exactly two accepted rows mean
    // neither open was refused first.
    QCOMPARE(raw.column("select c from tb where c in (2, 3) order by a"),
             (QVariantList{int(EventPasswordAccepted), int(EventPasswordAccepted)}));
}

// Another program reads the archive in a transaction of its own: the browser
// opens without waiting for it, and its "password accepted" event, with the
// time it happened, is written once the other lets go; one still not written
// when the browser goes is named.
void tst_ExplorerView::anotherProgramsReadNeverHoldsTheWindow()
{
    makeArchive(true);
    // The newest event id, or 0 when the log is empty.
    const auto lastRow = [&] {
        return ArchiveFixtures::RawArchive(mbr_archive).value("select ifnull(max(a), 0) from tb").toLongLong();
    };
    const qint64 before = lastRow();
    QDateTime openedAt;
    {
        ArchiveFixtures::RawArchive reader(mbr_archive);
        // A read inside an open transaction keeps the other connection's lock on the archive.
        QVERIFY(reader.db().transaction());
        QCOMPARE(reader.value("select count(*) from ta").toInt(), 4);
        QElapsedTimer opening;
        opening.start();
        openedAt = QDateTime::currentDateTime();
        // The whole open is timed.
        QVERIFY(openBrowser());
        // SQLite's own wait for a lock is two seconds.
        QVERIFY2(opening.elapsed() < 1500, qPrintable(QString::number(opening.elapsed())));
        // While the other program still holds the archive, the event is not written.
        mbr_browser->cleanupDialog();
        QCOMPARE(lastRow(), before);
        // Ending the read lets go of the lock.
        QVERIFY(reader.db().rollback());
    }
    // Called again now that the archive is free, after which the held event is expected in the
    // log.
    mbr_browser->cleanupDialog();
    {
        ArchiveFixtures::RawArchive raw(mbr_archive);
        QCOMPARE(raw.column("select c from tb where a>?", {before}), QVariantList{EventPasswordAccepted});
        const QDateTime written = raw.value("select b from tb where a>?", {before}).toDateTime();
        // The row's time is within a second of the open, not the later time it was written.
        QVERIFY2(qAbs(written.secsTo(openedAt)) <= 1, qPrintable(written.toString(Qt::ISODate)));
    }

    // Held through the browser's close: named, not lost in silence.
    delete mbr_browser.data();
    const qint64 second = lastRow();
    {
        ArchiveFixtures::RawArchive reader(mbr_archive);
        QVERIFY(reader.db().transaction());
        QCOMPARE(reader.value("select count(*) from ta").toInt(), 4);
        QVERIFY(openBrowser());
        // The browser is deleted while the other program still holds the archive.
        delete mbr_browser.data();
        QVERIFY(reader.db().rollback());
    }
    // The event was never written, and one box names the archive and the reason.
    QCOMPARE(lastRow(), second);
    QCOMPARE(mbr_boxes->lines(),
             QStringList{QString("QUOR VEX ERROR: The event log of the archive %1 could not be written: another "
                                 "program is using the archive. What was done is done, but is missing from the log; "
                                 "close that program so that the next work on the archive is logged.")
                             .arg(QDir::toNativeSeparators(mbr_archive))});
}

// An event held while another program had the archive is written later than
// events that happened after it: the log shows it at the time it happened.
void tst_ExplorerView::anEventWrittenLateStandsAtItsTime()
{
    makeArchive(true);
    zekArchive holder;
    QCOMPARE(holder.openExistingArchive(mbr_archive, Password, MacAddress), int(OpenOk));
    // The extraction event is held, not yet written.
    holder.holdEvent(EventFileExtracted, 1);
    // A short pause so the other program's delete happens later than the held event.
    QTest::qWait(50);
    {
        zekArchive other;
        QCOMPARE(other.openExistingArchive(mbr_archive, Password, MacAddress), int(OpenOk));
        other.logEvent(EventFileDeleted, 2);
    }
    // Written now, the held event gets the newest row id.
    QVERIFY(holder.writeHeldEvents());
    holder.closeArchive();
    {
        ArchiveFixtures::RawArchive raw(mbr_archive);
        // The held event has the newest row.
        QCOMPARE(raw.value("select c from tb order by a desc limit 1").toInt(), int(EventFileExtracted));
    }

    QVERIFY(openBrowser());
    QStringList events;
    // The viewer's order, newest first by the time of each event.
    for (const QStringList& row : readLogViewer())
        events.append(row.at(1));
    // The opens of the log and of the browser, the other program's delete and
    // open, then the held event and the open that held it.
    QCOMPARE(events.mid(0, 6), (QStringList{"Password Accepted", "Password Accepted", "File Deleted",
                                            "Password Accepted", "File Extracted", "Password Accepted"}));
}

void tst_ExplorerView::aDamagedFileTableIsNamedAndTheRestShown_data()
{
    QTest::addColumn<bool>("rootPage");

    QTest::newRow("a leaf page of the file table zeroed") << false;
    QTest::newRow("the file table's root page zeroed") << true;
}

// A tree that lacks files says so when it is shown: the files after the
// damaged page are not gone from the archive, only from its list.
void tst_ExplorerView::aDamagedFileTableIsNamedAndTheRestShown()
{
    QFETCH(bool, rootPage);
    // 150 extra files spread the file table over at least three leaf pages.
    makeArchive(false, 150);
    const ArchiveFixtures::TablePages pages = ArchiveFixtures::tablePages(mbr_archive, "ta");
    QVERIFY2(pages.leaves.size() >= 3, qPrintable(QString::number(pages.leaves.size())));
    // Zeroes either the table's root page or its second leaf.
    QVERIFY(ArchiveFixtures::zeroPage(mbr_archive, pages, rootPage ? pages.root : pages.leaves.at(1)));

    QVERIFY(openBrowser());
    QCOMPARE(mbr_boxes->lines(),
             QStringList{QString("QUOR VEX ERROR: The archive %1 is damaged: its list of files cannot be read whole "
                                 "(database disk image is malformed). Only the files that could be listed are shown.")
                             .arg(QDir::toNativeSeparators(mbr_archive))});
    // The box is parented to the browser.
    QCOMPARE(mbr_boxes->boxes.first().parent, mbr_browser.data());
    int files = 0;
    // A breadth-first walk of the tree; only files carry an id above 0.
    QList<QTreeWidgetItem*> items{mbr_browser->treeWidget->topLevelItem(0)};
    while (!items.isEmpty()) {
        QTreeWidgetItem* next = items.takeFirst();
        files += idOf(next) > 0 ? 1 : 0;
        for (int i = 0; i < next->childCount(); ++i)
            items.append(next->child(i));
    }
    // With the second leaf zeroed, only the first leaf's rows are listed; with the root zeroed,
    // none are.
    QCOMPARE(files, rootPage ? 0 : pages.leafRows.first());
    // The browser stays usable on what it could list.
    QVERIFY(mbr_browser->extractButton->isEnabled());
}

// The log is checked where its reading ends, as the list of files is: the
// events before a damaged page are shown, and the box says the rest are not.
void tst_ExplorerView::aDamagedEventLogIsNamedAndTheRestShown()
{
    makeArchive(true);
    {
        zekArchive writer;
        QCOMPARE(writer.openExistingArchive(mbr_archive, Password, MacAddress), int(OpenOk));
        // 300 events spread the log table over at least three leaf pages.
        for (int i = 0; i < 300; ++i)
            writer.logEvent(EventFileExtracted, 1);
    }
    const ArchiveFixtures::TablePages pages = ArchiveFixtures::tablePages(mbr_archive, "tb");
    QVERIFY2(pages.leaves.size() >= 3, qPrintable(QString::number(pages.leaves.size())));
    // The second leaf of the log table is zeroed.
    QVERIFY(ArchiveFixtures::zeroPage(mbr_archive, pages, pages.leaves.at(1)));

    QVERIFY(openBrowser());
    // Opening the browser raises no box; the damage shows only when the log is read.
    QCOMPARE(mbr_boxes->lines(), QStringList());
    const QList<QStringList> shown = readLogViewer();
    QCOMPARE(mbr_boxes->lines(),
             QStringList{QString("QUOR VEX ERROR: The archive %1 is damaged: its event log cannot be read whole "
                                 "(database disk image is malformed). Only the events that could be read are shown.")
                             .arg(QDir::toNativeSeparators(mbr_archive))});
    // Newest first: every event on the leaves after the damaged one, and the
    // browser's and the log's own opens, which went on the last leaf.
    int after = 0;
    // Counts the rows on every leaf after the damaged one; the page layout was read before the
    // browser opened.
    for (int i = 2; i < pages.leafRows.size(); ++i)
        after += pages.leafRows.at(i);
    // For leaves of 100, 100, 100 and 40 rows, after is 140 and 142 rows are expected, the two
    // opens included.
    QCOMPARE(shown.size(), after + 2);
}

// Creates the QApplication the widgets need and runs every test slot in turn.
QTEST_MAIN(tst_ExplorerView)
#include "tst_ExplorerView.moc"
