/*
 * Exercises the main window's View Archive action end to end: choosing a file, trying the held
 * passphrase, prompting for passwords, logging accepted and rejected passwords, and turning away
 * files that are not archives or have something odd beside them. File and password dialogs are
 * replaced through UiPrompts hooks, message boxes are recorded by a PromptRecorder, and a fake
 * hardware-address tool is written once so the window can start. initTestCase builds one real
 * archive that the tests open or copy; init and cleanup give each test a new window and recorder
 * and then clear the hooks. Results are read from the ExplorerView children the window creates.
 */
#include "ArchiveFixtures.h"
#include "ArchiveNeighbours.h"
#include "BrowserTestKit.h"
#include "FakeTools.h"
#include "FifoWatch.h"

#include "archive/ArchiveCodes.h"
#include "engine/PlatformPaths.h"
#include "preferences/PreferencesModel.h"
#include "ui/ExplorerTreeView.h"
#include "ui/ExplorerView.h"
#include "ui/MainWindowClass.h"
#include "ui/PasswordDialog.h"
#include "ui/UiPrompts.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace BrowserTestKit;
using TestFiles::readFile;

namespace {

// The archive built in initTestCase uses this password, so a test opens it either by holding it as
// the passphrase or by typing it.
const QString Password = QStringLiteral("view password");

} // namespace

class tst_ViewArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelledChooserShowsNothing();
    void passphraseThatOpensAsksNothing();
    void passwordAskedUntilItOpens_data();
    void passwordAskedUntilItOpens();
    void cancelledPasswordRemovesTheBrowser();
    void refusedPasswordIsSaidOnTheNextPrompt();
    void onlyTypedPasswordsAreLogged_data();
    void onlyTypedPasswordsAreLogged();
    void fileNoPasswordCanOpenIsReportedOnce_data();
    void fileNoPasswordCanOpenIsReportedOnce();
    void archiveLeftByAnInterruptedJobIsListed();
    void thingsBesideAnArchiveAreNamedOnce_data();
    void thingsBesideAnArchiveAreNamedOnce();

private:
    // Browsers are looked up as children of the window, so one the window has deleted no longer
    // counts.
    QList<ExplorerView*> browsers() const { return mbr_window->findChildren<ExplorerView*>(); }
    // View Archive on path, every password prompt cancelled; how many were shown.
    int viewArchiveCountingPrompts(const QString& path);

    // Holds the fake tools, the built archive and the per-test folders; it is removed along with
    // the test object.
    QTemporaryDir mbr_dir;
    std::unique_ptr<FakeUtilities> mbr_tools;
    QString mbr_archive;
    std::unique_ptr<PromptRecorder> mbr_boxes;
    std::unique_ptr<MainWindowClass> mbr_window;
};

int tst_ViewArchive::viewArchiveCountingPrompts(const QString& path)
{
    int asked = 0;
    UiPrompts::Hooks hooks;
    // The chooser always answers with the given path, so no real file dialog opens.
    hooks.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return path; };
    // Returning false answers the prompt as cancelled, so a count of zero shows the window never
    // asked.
    hooks.password = [&](const UiPrompts::PasswordRequest&, QString&) {
        ++asked;
        return false;
    };
    UiPrompts::setHooks(hooks);
    mbr_window->viewArchive();
    return asked;
}

void tst_ViewArchive::initTestCase()
{
    QVERIFY(mbr_dir.isValid());
    // The hardware-address tool the window runs at start-up.
    mbr_tools = std::make_unique<FakeUtilities>(mbr_dir.filePath("utilities"));
    QVERIFY(mbr_tools->isValid());
    QVERIFY(mbr_tools->writeHardwareAddressToolPrinting(MacAddress));
    // Confirms the path the program looks up now names an executable file before any window is
    // built.
    QVERIFY(QFileInfo(PlatformPaths::hardwareAddressTool()).isExecutable());

    auto prefs = makePreferences(Password, false);
    QVERIFY(writeFile(mbr_dir.filePath("src/Letters/to-anna.txt"), "Dear Anna\n"));
    mbr_archive = buildArchive(*prefs, {mbr_dir.filePath("src/Letters/")}, mbr_dir.filePath("archives"));
    // The trailing slash on the source folder gives an archive named after that folder.
    QVERIFY(mbr_archive.endsWith("/Letters.enc"));
}

void tst_ViewArchive::init()
{
    mbr_boxes = std::make_unique<PromptRecorder>();
    mbr_window = std::make_unique<MainWindowClass>();
    // Keeps the window from saving its preferences when cleanup destroys it.
    mbr_window->mbr_preferences->mbr_save_on_exit = false;
}

void tst_ViewArchive::cleanup()
{
    // The window goes first, while the hooks are still installed, so anything it asks while
    // closing is still answered by the test.
    mbr_window.reset();
    UiPrompts::setHooks({});
    mbr_boxes.reset();
}

void tst_ViewArchive::cancelledChooserShowsNothing()
{
    // Hidden first, so the check below shows that viewArchive brings the window back before asking
    // for a file.
    mbr_window->hide();
    QWidget* chooserParent = nullptr;
    QString caption, startDir, filter;
    UiPrompts::Hooks hooks;
    hooks.openFileName = [&](QWidget* parent, const QString& c, const QString& d, const QString& f) {
        chooserParent = parent;
        caption = c;
        startDir = d;
        filter = f;
        // An empty name stands for a cancelled chooser: no browser and no message box must follow.
        return QString();
    };
    UiPrompts::setHooks(hooks);

    mbr_window->viewArchive();

    // The window comes back first (it may be hidden in the status area).
    QVERIFY(mbr_window->isVisible());
    QCOMPARE(chooserParent, mbr_window.get());
    QCOMPARE(caption, QStringLiteral("Select Archive to View"));
    QCOMPARE(startDir, QDir::homePath());
    QCOMPARE(filter, QStringLiteral("Quor Vex (*.enc)"));
    QVERIFY(browsers().isEmpty());
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ViewArchive::passphraseThatOpensAsksNothing()
{
    // Holding the right passphrase lets the archive open with no prompt at all.
    mbr_window->mbr_preferences->mbr_passphrase = Password;
    QCOMPARE(viewArchiveCountingPrompts(mbr_archive), 0);
    QCOMPARE(browsers().size(), 1);
    ExplorerView* browser = browsers().first();
    QVERIFY(browser->isVisible());
    // The browser shares the window's preferences object (the same pointer), which the comparison
    // checks.
    QCOMPARE(browser->mbr_preferences, mbr_window->mbr_preferences);
    QCOMPARE(browser->mbr_archive_path, mbr_archive);
    QVERIFY(findItem(browser->treeWidget, {"Letters", "to-anna.txt"}));
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ViewArchive::passwordAskedUntilItOpens_data()
{
    QTest::addColumn<bool>("allowWeak");
    QTest::newRow("weak passwords allowed") << true;
    QTest::newRow("weak passwords not allowed") << false;
}

void tst_ViewArchive::passwordAskedUntilItOpens()
{
    QFETCH(bool, allowWeak);
    // A held passphrase that does not open this archive is tried first without a prompt; only then
    // do the prompts begin.
    mbr_window->mbr_preferences->mbr_passphrase = "a stored passphrase of another archive";
    mbr_window->mbr_preferences->mbr_allow_weak_passwords = allowWeak;

    // One wrong answer then the right one, so exactly two prompts are expected, both naming the
    // archive's file.
    QStringList answers{"still wrong", Password};
    QList<UiPrompts::PasswordRequest> requests;
    UiPrompts::Hooks hooks;
    hooks.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return mbr_archive; };
    hooks.password = [&](const UiPrompts::PasswordRequest& request, QString& password) {
        requests.append(request);
        password = answers.takeFirst();
        return true;
    };
    UiPrompts::setHooks(hooks);

    mbr_window->viewArchive();

    QCOMPARE(requests.size(), 2);
    for (const UiPrompts::PasswordRequest& request : requests) {
        QCOMPARE(request.fileName, QStringLiteral("Letters.enc"));
        QCOMPARE(request.allowWeak, allowWeak);
        // An existing archive's password is never judged for strength.
        QVERIFY(!request.requireStrength);
    }
    QCOMPARE(browsers().size(), 1);
    QVERIFY(browsers().first()->isVisible());
    QCOMPARE(browsers().first()->mbr_password, Password);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ViewArchive::cancelledPasswordRemovesTheBrowser()
{
    // With no passphrase held, the first prompt comes straight away.
    mbr_window->mbr_preferences->mbr_passphrase.clear();
    int asked = 0;
    UiPrompts::Hooks hooks;
    hooks.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return mbr_archive; };
    hooks.password = [&](const UiPrompts::PasswordRequest&, QString& password) {
        password = "wrong";
        // Returns true, true, then false: two wrong passwords are submitted and the third prompt
        // is cancelled, so asked ends at 3.
        return ++asked < 3;
    };
    UiPrompts::setHooks(hooks);

    mbr_window->viewArchive();

    QCOMPARE(asked, 3);
    // The cancel is reported once, as a critical box on the main window, and the browser made for
    // the attempt is gone.
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    const RecordedBox box = mbr_boxes->boxes.first();
    QVERIFY(box.critical());
    QCOMPARE(box.parent, mbr_window.get());
    QCOMPARE(box.title, QStringLiteral("Archive cancelled"));
    QCOMPARE(box.text, QStringLiteral("You have cancelled opening the archive."));
    QVERIFY(browsers().isEmpty());
}

void tst_ViewArchive::refusedPasswordIsSaidOnTheNextPrompt()
{
    mbr_window->mbr_preferences->mbr_passphrase = "a stored passphrase of another archive";
    UiPrompts::Hooks hooks;
    hooks.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return mbr_archive; };
    UiPrompts::setHooks(hooks);

    // The real dialogs, answered as they come; what each one said is kept.
    QStringList answers{"a slip", "another slip", Password};
    QStringList shown;
    // viewArchive returns only once its modal dialogs have finished, so a timer ticking every 10
    // ms answers whichever PasswordDialog is active.
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<PasswordDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        // Once the answers run out, any further dialog is rejected so the loop cannot wait
        // forever.
        if (answers.isEmpty()) {
            dialog->reject();
            return;
        }
        shown.append(dialog->errorMessage->text());
        const QString answer = answers.takeFirst();
        dialog->password->setText(answer);
        dialog->password_confirm->setText(answer);
        dialog->ok->click();
    });
    answerer.start(10);
    mbr_window->viewArchive();
    answerer.stop();

    const QString asking = QStringLiteral("<p align=center>Please enter the password for Letters.enc.</p>");
    // A refused attempt puts the refusal line in front of the usual request, so the second and
    // third prompts each show both.
    const QString refused = QStringLiteral("<p align=center>The password was not accepted.</p>") + asking;
    // The held passphrase was tried without asking: the first prompt only asks.
    QCOMPARE(shown, QStringList({asking, refused, refused}));
    QCOMPARE(browsers().size(), 1);
    QVERIFY(browsers().first()->isVisible());
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ViewArchive::onlyTypedPasswordsAreLogged_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("rejections");
    QTest::newRow("the right password typed once") << QStringList{Password} << 0;
    QTest::newRow("a slip, then the right password") << QStringList{"a slip", Password} << 1;
}

// With no passphrase held, the empty one was tried first and a logging archive
// gained a "Password Rejected" event every time, before the typed password.
void tst_ViewArchive::onlyTypedPasswordsAreLogged()
{
    QFETCH(QStringList, typed);
    QFETCH(int, rejections);
    auto prefs = makePreferences(Password, true);
    const QString logged =
        buildArchive(*prefs, {mbr_dir.filePath("src/Letters/")}, mbr_dir.filePath(QTest::currentDataTag()));
    QVERIFY(!logged.isEmpty());
    // Reads the archive's raw event column in rowid order, so events added later come at the end.
    const auto events = [&logged] {
        ArchiveFixtures::RawArchive raw(logged);
        return raw.column(QStringLiteral("select c from tb order by rowid"));
    };
    // The events already present are kept, so only those added by viewing are compared.
    const QVariantList before = events();

    // Nothing is held, so no empty passphrase may be tried: the first prompt must not say refused,
    // and no rejection may be logged ahead of the typed ones.
    mbr_window->mbr_preferences->mbr_passphrase.clear();
    QList<UiPrompts::PasswordRequest> requests;
    UiPrompts::Hooks hooks;
    hooks.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return logged; };
    hooks.password = [&](const UiPrompts::PasswordRequest& request, QString& password) {
        requests.append(request);
        if (typed.isEmpty())
            return false;
        password = typed.takeFirst();
        return true;
    };
    UiPrompts::setHooks(hooks);

    mbr_window->viewArchive();

    QVERIFY(typed.isEmpty());
    QCOMPARE(requests.size(), rejections + 1);
    QVERIFY(!requests.first().refused);
    QCOMPARE(browsers().size(), 1);
    const QVariantList after = events();
    // The earlier events must be unchanged; after them come one rejection per slip and then one
    // acceptance, so the slip row expects Rejected then Accepted.
    QCOMPARE(after.mid(0, before.size()), before);
    QVariantList expected;
    for (int i = 0; i < rejections; ++i)
        expected << int(EventPasswordRejected);
    expected << int(EventPasswordAccepted);
    QCOMPARE(after.mid(before.size()), expected);
    QVERIFY(mbr_boxes->boxes.isEmpty());
}

void tst_ViewArchive::fileNoPasswordCanOpenIsReportedOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a text file named like an archive") << "notes.enc" << QByteArray("just some text\n");
    QTest::newRow("an empty file") << "empty.enc" << QByteArray();
    QTest::newRow("a missing file") << "gone.enc" << QByteArray("<missing>");
    QTest::newRow("another program's database in write-ahead-log mode") << "notes.enc"
                                                                       << QByteArray("<write-ahead log>");
}

void tst_ViewArchive::fileNoPasswordCanOpenIsReportedOnce()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    // A private folder for each row, so the listing of entries sees only this test's files.
    QTemporaryDir folder(mbr_dir.filePath("XXXXXX"));
    const QString path = folder.filePath(name);
    // Two contents are markers: one builds a write-ahead-log database and keeps its bytes for
    // comparison, the other writes nothing, so the file is absent.
    if (content == "<write-ahead log>") {
        QVERIFY(ArchiveNeighbours::makeWriteAheadLogDatabase(path));
        content = readFile(path);
    } else if (content != "<missing>") {
        QVERIFY(writeFile(path, content));
    }
    const QStringList entriesBefore = ArchiveNeighbours::entriesOf(folder.path());

    // No prompt: the file is turned away before any password is asked, in one critical box that
    // names the path.
    QCOMPARE(viewArchiveCountingPrompts(path), 0);
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    QVERIFY(mbr_boxes->boxes.first().critical());
    QCOMPARE(mbr_boxes->boxes.first().title, QStringLiteral("Quor Vex"));
    QVERIFY(mbr_boxes->boxes.first().text.contains(path));
    QVERIFY(browsers().isEmpty());
    // The file must keep its exact bytes, and no file may appear or vanish beside it.
    if (content != "<missing>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    QCOMPARE(ArchiveNeighbours::entriesOf(folder.path()), entriesBefore);
}

// Killed while adding to an archive, the program left a hot journal, and the
// check before the password called the archive no archive at all.
void tst_ViewArchive::archiveLeftByAnInterruptedJobIsListed()
{
    const QString crashed = mbr_dir.filePath("archives/Crashed.enc");
    // The copy gets a hot journal for these two statements; the archive must still open with its
    // contents intact, and the journal must be gone afterwards.
    QVERIFY(ArchiveFixtures::copyWithHotJournal(mbr_archive, crashed,
                                                {"delete from ta", "update td set d = zeroblob(length(d))"}));
    mbr_window->mbr_preferences->mbr_passphrase = Password;
    UiPrompts::Hooks hooks;
    hooks.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return crashed; };
    UiPrompts::setHooks(hooks);

    mbr_window->viewArchive();

    // On failure the text of the first box is printed, showing why the archive was refused.
    QVERIFY2(mbr_boxes->boxes.isEmpty(), qPrintable(mbr_boxes->boxes.value(0).text));
    QCOMPARE(browsers().size(), 1);
    QVERIFY(findItem(browsers().first()->treeWidget, {"Letters", "to-anna.txt"}));
    QVERIFY(!QFileInfo::exists(crashed + "-journal"));
}

void tst_ViewArchive::thingsBesideAnArchiveAreNamedOnce_data()
{
    // Each row gives a suffix, a kind of thing to plant and the phrase the message is expected to
    // use for it.
    ArchiveNeighbours::addTable();
}

// Another user put something where SQLite looks for the archive's side files:
// named once, before any password, and nothing is opened through it (a FIFO
// would freeze the window).
void tst_ViewArchive::thingsBesideAnArchiveAreNamedOnce()
{
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir folder(mbr_dir.filePath("XXXXXX"));
    const QString path = folder.filePath("Letters.enc");
    QVERIFY(QFile::copy(mbr_archive, path));
    // The planted name is built from the canonical path, the form the message is expected to
    // quote.
    const QString planted = QFileInfo(path).canonicalFilePath() + suffix;
    QVERIFY(ArchiveNeighbours::plant(planted, kind));
    const QStringList entriesBefore = ArchiveNeighbours::entriesOf(folder.path());
    const QByteArray before = readFile(path);
    // Only a FIFO is watched; for any other kind an empty path is passed.
    const FifoWatch watch(kind == "fifo" ? planted : QString());
    mbr_window->mbr_preferences->mbr_passphrase = Password;
    // Even with the right passphrase held there is no prompt: the planted thing is reported before
    // any password.
    QCOMPARE(viewArchiveCountingPrompts(path), 0);
    QCOMPARE(mbr_boxes->boxes.size(), 1);
    const QString text = mbr_boxes->boxes.first().text;
    QVERIFY2(text.contains("\"" + planted + "\" is " + said), qPrintable(text));
    QVERIFY(browsers().isEmpty());
    // The FIFO must never be opened, and whatever was planted must be left as it was, along with
    // the archive's bytes and the folder's entries.
    QVERIFY(!watch.wasOpened());
    QVERIFY(ArchiveNeighbours::isStill(planted, kind));
    QCOMPARE(readFile(path), before);
    QCOMPARE(ArchiveNeighbours::entriesOf(folder.path()), entriesBefore);
}

QTEST_MAIN(tst_ViewArchive)
#include "tst_ViewArchive.moc"
