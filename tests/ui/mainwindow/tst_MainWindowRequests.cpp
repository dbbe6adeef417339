// Encrypt and extract requests of the main window, end to end: synthetic drops,
// menu picks, the file queue and open events, over the real engine and real
// archives in temporary folders, with the prompts answered by the test.

#include "MainWindowHarness.h"

#include "ArchiveFixtures.h"
#include "ArchiveNeighbours.h"
#include "FifoWatch.h"
#include "ScopedEnv.h"
#include "archive/ArchiveCodes.h"
#include "engine/EngineClass.h"
#include "preferences/PreferencesModel.h"
#include "ui/Drawer.h"
#include "ui/MainWindowClass.h"
#include "ui/ArchiveProbe.h"
#include "ui/ProgressDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace MainWindowHarness;

namespace {

// The password that archives in these tests are made and opened with, unless a test sets its own.
const QString Password = QStringLiteral("Secret12A");

// The files the tests drop: two loose files and a folder with a sub-folder.
struct Sources {
    // Lays out the sources under root/src: a.txt repeats one text line, b.bin is 200000 bytes from
    // randomBytes and the largest file, and Photos nests y.jpg three folders down, so extraction
    // has to rebuild a folder tree, not only files.
    explicit Sources(const QString& root)
        : dir(root + "/src")
    {
        writeFile(dir + "/a.txt", QByteArray("alpha beta gamma\n").repeated(300));
        writeFile(dir + "/b.bin", randomBytes(200000, 1));
        writeFile(dir + "/report.txt", QByteArray("quarterly figures\n").repeated(50));
        writeFile(dir + "/Photos/x.jpg", randomBytes(5000, 2));
        writeFile(dir + "/Photos/sub/2008/y.jpg", randomBytes(7000, 3));
    }

    // Names are relative to src and joined with "/", as in path("Photos/x.jpg").
    QString path(const QString& name) const { return dir + "/" + name; }

    // What extracting the Photos folder gives below the output folder.
    QMap<QString, QByteArray> photos() const
    {
        // Keys keep the "Photos/" prefix because the folder itself is archived, not only its
        // contents; values are read back from the sources, so comparisons are byte for byte.
        return {{"Photos/x.jpg", readFile(path("Photos/x.jpg"))},
                {"Photos/sub/2008/y.jpg", readFile(path("Photos/sub/2008/y.jpg"))}};
    }

    // Both loose files and the folder, dropped together; and what extracting
    // their archive gives below the output folder.
    QStringList filesAndFolder() const { return {path("a.txt"), path("b.bin"), path("Photos")}; }
    // The loose files sit at the top of the output next to the Photos folder: three dropped items
    // that give four files.
    QMap<QString, QByteArray> filesAndFolderContents() const
    {
        QMap<QString, QByteArray> contents = photos();
        contents.insert("a.txt", readFile(path("a.txt")));
        contents.insert("b.bin", readFile(path("b.bin")));
        return contents;
    }

    QString dir;
};

// QDir::mkpath creates missing parents and also succeeds when the folder already exists; its
// result is not checked, so a failure shows up later where the folder is used.
QString makeFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// Calls cleanupDlg() until a call removes nothing; stopping at the first call that leaves the
// count unchanged means dialogs cleanupDlg keeps never make the loop spin.
void deleteFinishedDialogs(MainWindowClass& window)
{
    while (!window.mbr_progress_dialogs.isEmpty()) {
        const int before = window.mbr_progress_dialogs.size();
        window.cleanupDlg();
        if (window.mbr_progress_dialogs.size() == before)
            return;
    }
}

// Picks a destination preference the way the user does on the Preferences
// page: "same", "desktop", "empty" (Set Directory without a folder), "prompt"
// and "email" click their button; "set" and "gone" choose a folder through
// the model, the latter one that does not exist.
void chooseDestination(MainWindowClass& window, const QString& setting, const QString& setFolder,
                       const QString& goneFolder)
{
    Ui_MainWindow& ui = window.mbr_ui;
    PreferencesModel* prefs = window.mbr_preferences;
    // A setting not listed here changes nothing and leaves the window's default. "set" and "gone"
    // go through the model rather than the buttons, and only these two leave a specific location
    // stored, as encryptDestinations checks.
    if (setting == "same")
        ui.sameLocation->click();
    else if (setting == "desktop")
        ui.desktop->click();
    else if (setting == "set")
        prefs->setSaveDestination(setFolder);
    else if (setting == "gone")
        prefs->setSaveDestination(goneFolder);
    else if (setting == "empty")
        ui.diffDirectory->click();
    else if (setting == "prompt")
        ui.prompt->click();
    else if (setting == "email")
        ui.email->click();
}

} // namespace

// Every test builds its own MainWindowClass and Prompts; the answers a request needs are queued on
// Prompts before the drop or menu pick, and the checks read back from Prompts what was asked and
// in which order.
class tst_MainWindowRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void droppedFilesAndFolderComeBackByteForByte();
    void encryptDestinations_data();
    void encryptDestinations();
    void extractDestinations_data();
    void extractDestinations();
    void newArchivePasswordFollowsTheWeakPasswordSetting_data();
    void newArchivePasswordFollowsTheWeakPasswordSetting();
    void encryptCancelPaths();
    void aDropWithNothingToArchiveIsSaid();
    void threeArchivesAtOnceWithTheSecondCancelled();
    void extractPasswordCancelled();
    void refusedPasswordIsSaidOnTheNextPrompt();
    void heldPassphraseAsksNothing();
    void onlyTypedPasswordsAreLogged_data();
    void onlyTypedPasswordsAreLogged();
    void whatIsNoArchiveIsSaidOnce_data();
    void whatIsNoArchiveIsSaidOnce();
    void thingsBesideAnArchiveAreNamedOnDrop_data();
    void thingsBesideAnArchiveAreNamedOnDrop();
    void archiveLeftByAnInterruptedJobExtractsWhole();
    void archiveLeftByAnInterruptedJobThatCannotBeWrittenIsSaidOnce_data();
    void archiveLeftByAnInterruptedJobThatCannotBeWrittenIsSaidOnce();
    void dragsAndDropsByPage();
    void fileQueueFoldersKeepTheirPlace();
    void openEventExtractsWhileHidden();
    void quittingWhileAJobRunsDoesNotCrash();

private:
    // Makes an archive of paths in the store under password, through the window.
    QString makeArchive(MainWindowClass& window, Prompts& prompts, const QStringList& paths, const QString& password);
    // Makes an archive of paths in the store and leaves a copy "Crashed.enc" in
    // folder as a program killed while adding to it leaves it: pages of the
    // unfinished write in the file, a hot journal beside it.
    QString makeCrashedArchive(MainWindowClass& window, Prompts& prompts, const QStringList& paths,
                               const QString& folder);

    // Each test's own: a work folder, the files it drops, and a folder in it
    // for the archives it makes first.
    std::unique_ptr<QTemporaryDir> mbr_work;
    // Optional so that init() can emplace a fresh set for each test, inside that test's own work
    // folder.
    std::optional<Sources> mbr_sources;
    QString mbr_store;
    // Built once for the run with the mail folder; with it, an e-mail destination leaves the
    // encrypted file in that folder, as encryptDestinations checks.
    std::unique_ptr<FakeTools> mbr_tools;
    // Lies in the system temporary folder, outside every work folder, so all tests share it; the
    // test that looks into it empties it first.
    QString mbr_mail_folder;
};

void tst_MainWindowRequests::initTestCase()
{
    // Made once for the whole run; nothing removes it afterwards.
    mbr_mail_folder = makeFolder(QDir::temp().filePath("mailed"));
    mbr_tools = std::make_unique<FakeTools>(mbr_mail_folder);
}

void tst_MainWindowRequests::init()
{
    // Clearing the settings first keeps preferences saved by an earlier test, such as a
    // destination or the weak-password choice, out of this one.
    clearSettings();
    // Replacing the unique_ptr deletes the previous test's QTemporaryDir, which removes its
    // folder, so each test starts in a new folder made from the work-XXXXXX pattern.
    mbr_work = std::make_unique<QTemporaryDir>(QDir::temp().filePath("work-XXXXXX"));
    QVERIFY(mbr_work->isValid());
    mbr_sources.emplace(mbr_work->path());
    mbr_store = makeFolder(mbr_work->path() + "/store");
}

void tst_MainWindowRequests::cleanupTestCase()
{
    // The tools are released first; the final check then requires that no job, in any test, left a
    // temporary folder behind.
    mbr_tools.reset();
    QVERIFY2(TestFiles::jobTempFolders().isEmpty(), "every job's temporary folder is gone");
}

// Saves the four settings it is about to change, sends the output to the store, holds the password
// so the drop asks for none, and drops on page 0. Once the job is over it writes the saved values
// back, so the caller's settings and page are as they were.
QString tst_MainWindowRequests::makeArchive(MainWindowClass& window, Prompts& prompts, const QStringList& paths,
                                            const QString& password)
{
    const int preference = window.mbr_preferences->mbr_destination_preference;
    const QString location = window.mbr_preferences->mbr_specific_location;
    const QString passphrase = window.mbr_preferences->mbr_passphrase;
    const int page = window.mbr_ui.stackedWidget->currentIndex();

    // The new archive is found by difference: with a.enc in the store before and a.enc and b.enc
    // after, removing the earlier names leaves b.enc.
    const QStringList before = archivesIn(mbr_store);
    window.mbr_preferences->setSaveDestination(mbr_store);
    window.mbr_preferences->setEncryptionPassword(password);
    window.mbr_ui.stackedWidget->setCurrentIndex(0);
    dropPaths(&window, paths);
    const bool finished = waitForJobs(window);
    // Finished dialogs are deleted so a test that counts progress dialogs later sees only its own.
    deleteFinishedDialogs(window);

    // Destination and location go back into the model's fields directly, while the passphrase goes
    // back through its setter.
    window.mbr_preferences->mbr_destination_preference = preference;
    window.mbr_preferences->mbr_specific_location = location;
    window.mbr_preferences->setEncryptionPassword(passphrase);
    window.mbr_ui.stackedWidget->setCurrentIndex(page);

    QStringList made = archivesIn(mbr_store);
    for (const QString& name : before)
        made.removeOne(name);
    // An unfinished job, any count of new archives other than one, or any message box, even one
    // from earlier in the test, makes the result empty; callers check for that before going on.
    if (!finished || made.size() != 1 || !prompts.boxes.isEmpty())
        return QString();
    return mbr_store + "/" + made.first();
}

QString tst_MainWindowRequests::makeCrashedArchive(MainWindowClass& window, Prompts& prompts, const QStringList& paths,
                                                   const QString& folder)
{
    // The archive is made in the store and only then copied, so the original stays whole beside
    // the crashed copy.
    const QString archive = makeArchive(window, prompts, paths, Password);
    const QString crashed = folder + "/Crashed.enc";
    // The copy is tried only when makeArchive gave a path. The two statements are the write left
    // unfinished in the copy, and the journal beside it holds what rolling back restores, which
    // archiveLeftByAnInterruptedJobExtractsWhole shows by getting every file back.
    const bool left = !archive.isEmpty()
                      && ArchiveFixtures::copyWithHotJournal(archive, crashed,
                                                             {"update td set d = zeroblob(length(d))", "delete from ta"});
    return left ? crashed : QString();
}

void tst_MainWindowRequests::droppedFilesAndFolderComeBackByteForByte()
{
    const QString out = makeFolder(mbr_work->path() + "/out");
    Prompts prompts;
    MainWindowClass window;
    window.show();
    // Both the archive and its extracted tree land in out, side by side.
    window.mbr_preferences->setSaveDestination(out);

    prompts.passwordAnswers << Password;
    // As a Linux file manager drops them: the folder without a trailing "/".
    dropPaths(&window, mbr_sources->filesAndFolder());
    // The dialog exists right after the drop, before any waiting, so the job runs on after
    // dropPaths returns.
    QCOMPARE(window.mbr_progress_dialogs.size(), 1);
    QCOMPARE(window.mbr_progress_dialogs.first()->windowTitle(), QStringLiteral("Creating Archive"));
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.boxTexts(), QStringList());
    // Several items dropped together get one fixed archive name; a single item gives its own name
    // with ".enc", as report.txt gives report.enc in encryptDestinations.
    QCOMPARE(archivesIn(out), QStringList({"QuorvexArchive.enc"}));
    QCOMPARE(prompts.passwordRequests.size(), 1);
    // A request without a file name is the one for a new archive.
    QVERIFY(prompts.passwordRequests.first().fileName.isEmpty());

    window.mbr_ui.decryptButton->click();
    // An answer keyed by file name answers the prompt for that archive only.
    prompts.passwordsByFile.insert("QuorvexArchive.enc", Password);
    dropPaths(&window, {out + "/QuorvexArchive.enc"});
    QCOMPARE(window.mbr_progress_dialogs.size(), 2);
    QCOMPARE(window.mbr_progress_dialogs.last()->windowTitle(), QStringLiteral("Extracting Archive"));
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.boxTexts(), QStringList());

    // The archive is extracted into a folder named after it without ".enc", in the same output
    // folder, and must hold every dropped file byte for byte.
    QCOMPARE(treeContents(out + "/QuorvexArchive"), mbr_sources->filesAndFolderContents());

    // The held passphrase is empty: the archive's own password was asked for.
    QCOMPARE(prompts.passwordRequests.size(), 2);
    QCOMPARE(prompts.passwordRequests.last().fileName, QStringLiteral("QuorvexArchive.enc"));
    // The password that opens an existing archive is not held to the strength rule.
    QVERIFY(!prompts.passwordRequests.last().requireStrength);
    QCOMPARE(prompts.unexpected, 0);
}

// Each row gives the destination setting, the dropped item, whether a folder question must come,
// the key of the folder the archive must land in, and its name. A set folder that is gone or left
// empty falls back to asking, as the prompt setting does, and the answer folder then gets the
// archive.
void tst_MainWindowRequests::encryptDestinations_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("landsIn");
    QTest::addColumn<QString>("name");
    QTest::newRow("same location") << "same" << "report.txt" << false << "src" << "report.enc";
    QTest::newRow("same location, folder") << "same" << "Photos" << false << "src" << "Photos.enc";
    QTest::newRow("desktop") << "desktop" << "report.txt" << false << "desktop" << "report.enc";
    QTest::newRow("set folder") << "set" << "report.txt" << false << "out" << "report.enc";
    QTest::newRow("set folder that is gone") << "gone" << "report.txt" << true << "answer" << "report.enc";
    QTest::newRow("set folder left empty") << "empty" << "report.txt" << true << "answer" << "report.enc";
    QTest::newRow("prompt") << "prompt" << "report.txt" << true << "answer" << "report.enc";
    QTest::newRow("e-mail") << "email" << "report.txt" << false << "mail" << "report.enc";
}

void tst_MainWindowRequests::encryptDestinations()
{
    QFETCH(QString, setting);
    QFETCH(QString, dropped);
    QFETCH(bool, asks);
    QFETCH(QString, landsIn);
    QFETCH(QString, name);

    // "desktop" is the real Desktop folder under home, so the row's archive there is deleted
    // before and after; the mail folder is emptied and remade so only this row's archive can be
    // found in it.
    const QMap<QString, QString> folders{{"src", mbr_sources->dir},
                                         {"desktop", QDir::homePath() + "/Desktop"},
                                         {"out", makeFolder(mbr_work->path() + "/out")},
                                         {"answer", makeFolder(mbr_work->path() + "/answer")},
                                         {"mail", mbr_mail_folder}};
    QDir(mbr_mail_folder).removeRecursively();
    makeFolder(mbr_mail_folder);
    QFile::remove(folders["desktop"] + "/" + name);

    Prompts prompts;
    MainWindowClass window;
    PreferencesModel* prefs = window.mbr_preferences;
    chooseDestination(window, setting, folders["out"], mbr_work->path() + "/gone");
    // Only "set" and "gone" store a specific location; every other setting leaves it empty.
    QCOMPARE(prefs->mbr_specific_location.isEmpty(), setting != "set" && setting != "gone");

    if (asks)
        prompts.folderAnswers << folders["answer"];
    prompts.passwordAnswers << Password;
    dropPaths(&window, {mbr_sources->path(dropped)});
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.boxTexts(), QStringList());

    QCOMPARE(prompts.folderQuestions.size(), asks ? 1 : 0);
    if (asks) {
        // The encrypt question is parented to the window and starts in the home folder.
        QCOMPARE(prompts.folderQuestions.first().caption, QStringLiteral("Where do you wish to save the encrypted file"));
        QCOMPARE(prompts.folderQuestions.first().parent, &window);
        QCOMPARE(prompts.folderQuestions.first().dir, QDir::homePath());
    }
    QVERIFY2(archivesIn(folders[landsIn]).contains(name), qPrintable(archivesIn(folders[landsIn]).join(",")));
    // With Photos dropped and the same-location setting, the archive goes into src beside the
    // folder, not one level up into the work folder.
    QVERIFY2(archivesIn(mbr_work->path()).isEmpty(), "a dropped folder's archive does not go one level up");
    if (landsIn != "src")
        QVERIFY(archivesIn(mbr_sources->dir).isEmpty());
    QFile::remove(folders["desktop"] + "/" + name);
}

// Unlike encrypting, the desktop setting extracts into the home folder itself, and the e-mail
// setting asks where to extract.
void tst_MainWindowRequests::extractDestinations_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("landsIn");
    QTest::newRow("same location") << "same" << false << "store";
    QTest::newRow("desktop setting: the home folder") << "desktop" << false << "home";
    QTest::newRow("set folder") << "set" << false << "out";
    QTest::newRow("set folder that is gone") << "gone" << true << "answer";
    QTest::newRow("set folder left empty") << "empty" << true << "answer";
    QTest::newRow("prompt") << "prompt" << true << "answer";
    QTest::newRow("e-mail") << "email" << true << "answer";
}

void tst_MainWindowRequests::extractDestinations()
{
    QFETCH(QString, setting);
    QFETCH(bool, asks);
    QFETCH(QString, landsIn);

    const QMap<QString, QString> folders{{"store", mbr_store},
                                         {"home", QDir::homePath()},
                                         {"out", makeFolder(mbr_work->path() + "/out")},
                                         {"answer", makeFolder(mbr_work->path() + "/answer")}};
    // The desktop row writes into the real home folder, so a Photos folder left there earlier is
    // removed first and this run's is removed at the end.
    QDir(QDir::homePath() + "/Photos").removeRecursively();

    Prompts prompts;
    MainWindowClass window;
    // Dropping the Photos folder alone gives an archive named after it.
    const QString archive = makeArchive(window, prompts, {mbr_sources->path("Photos")}, Password);
    QVERIFY(!archive.isEmpty());
    QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("Photos.enc"));

    Ui_MainWindow& ui = window.mbr_ui;
    chooseDestination(window, setting, folders["out"], mbr_work->path() + "/gone");

    if (asks)
        prompts.folderAnswers << folders["answer"];
    prompts.passwordsByFile.insert("Photos.enc", Password);
    ui.decryptButton->click();
    dropPaths(&window, {archive});
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.boxTexts(), QStringList());

    QCOMPARE(prompts.folderQuestions.size(), asks ? 1 : 0);
    if (asks) {
        QCOMPARE(prompts.folderQuestions.first().caption,
                 QStringLiteral("Where do you wish to save the decrypted file(s)"));
        // The extract question has no parent, unlike the encrypt one.
        QCOMPARE(prompts.folderQuestions.first().parent, nullptr);
    }
    // Output goes into a folder named after the archive, which holds the archived Photos folder,
    // so x.jpg ends up at Photos/Photos/x.jpg below the destination.
    QCOMPARE(treeContents(folders[landsIn] + "/Photos"), mbr_sources->photos());
    // Guards against an empty destination being taken as the file-system root.
    QVERIFY2(!QFileInfo::exists("/Photos"), "never extracted from the file-system root");
    QDir(QDir::homePath() + "/Photos").removeRecursively();
}

void tst_MainWindowRequests::newArchivePasswordFollowsTheWeakPasswordSetting_data()
{
    QTest::addColumn<bool>("weakAllowed");
    QTest::newRow("weak passwords refused") << false;
    QTest::newRow("weak passwords allowed") << true;
}

// After the cleared settings the weak-password box starts unchecked, so one click allows weak
// passwords. The empty answer cancels, and only the request itself is checked, so the test waits
// for no job.
void tst_MainWindowRequests::newArchivePasswordFollowsTheWeakPasswordSetting()
{
    QFETCH(bool, weakAllowed);
    Prompts prompts;
    MainWindowClass window;
    if (weakAllowed)
        window.mbr_ui.weakPasswords->click();
    window.mbr_preferences->setSaveDestination(makeFolder(mbr_work->path() + "/out"));

    prompts.passwordAnswers << QString();
    dropPaths(&window, {mbr_sources->path("a.txt")});
    QCOMPARE(prompts.passwordRequests.size(), 1);
    // The two flags come as opposites: when weak passwords are refused, the strength rule applies.
    QCOMPARE(prompts.passwordRequests.first().allowWeak, weakAllowed);
    QCOMPARE(prompts.passwordRequests.first().requireStrength, !weakAllowed);
}

// An empty folder, hidden files alone or a path gone since the drop make no
// archive; the window says so instead of ending without a word.
void tst_MainWindowRequests::aDropWithNothingToArchiveIsSaid()
{
    const QString empty = makeFolder(mbr_work->path() + "/Empty");
    writeFile(mbr_work->path() + "/Hidden/.profile", "settings");
    const QString out = makeFolder(mbr_work->path() + "/out");

    Prompts prompts;
    MainWindowClass window;
    window.mbr_preferences->setSaveDestination(out);
    prompts.passwordAnswers << Password;
    dropPaths(&window, {empty, mbr_work->path() + "/Hidden", mbr_work->path() + "/gone.txt"});
    QVERIFY(waitForJobs(window));
    deleteFinishedDialogs(window);

    // All three dropped items are named in one critical box, in drop order and joined by "; ", not
    // one box each; even with a password given, no archive file is written.
    QCOMPARE(prompts.boxes.size(), 1);
    QVERIFY(prompts.boxes.first().critical());
    QCOMPARE(prompts.boxes.first().text,
             QString("Nothing was archived: %1/Empty holds no file to store (hidden files are left out); %1/Hidden "
                     "holds no file to store (hidden files are left out); %1/gone.txt no longer exists.")
                 .arg(mbr_work->path()));
    QCOMPARE(archivesIn(out), QStringList());
}

void tst_MainWindowRequests::encryptCancelPaths()
{
    Prompts prompts;
    MainWindowClass window;
    window.show();
    Ui_MainWindow& ui = window.mbr_ui;

    // The folder question cancelled: nothing further is asked.
    ui.prompt->click();
    // The prompt setting asks for a folder before anything else; the empty answer cancels there,
    // before any password request, and the log shows the two steps in order.
    prompts.folderAnswers << QString();
    dropPaths(&window, {mbr_sources->path("a.txt")});
    QCOMPARE(prompts.log, QStringList({"folder", "box:Cancelled by user"}));
    // This box is critical and has the window as parent.
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Quorvex"));
    QCOMPARE(prompts.boxes.first().parent, &window);
    QCOMPARE(prompts.boxes.first().kind, MessagePrompt::Kind::Critical);

    // The password cancelled, from the Decrypt page through the File menu: the
    // Encrypt page comes back while the Decrypt button stays checked.
    prompts.log.clear();
    prompts.boxes.clear();
    // Same location avoids a folder question in the second part, so only the file and password
    // prompts come.
    ui.sameLocation->click();
    ui.decryptButton->click();
    // Hiding the window first shows that the menu request brings it back.
    window.hide();
    prompts.fileAnswers << QStringList{mbr_sources->path("a.txt")};
    prompts.passwordAnswers << QString();
    ui.actionFileOpen->trigger();
    QVERIFY2(window.isVisible(), "the menu request shows the window");
    QCOMPARE(prompts.fileCaptions, QStringList({"Select one or more files to encrypt"}));
    QCOMPARE(prompts.fileFilters, QStringList({""}));
    QCOMPARE(prompts.log, QStringList({"files", "password:", "box:You have cancelled the encryption."}));
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Archive cancelled"));
    QCOMPARE(prompts.boxes.first().parent, &window);
    QCOMPARE(ui.stackedWidget->currentIndex(), 0);
    QVERIFY(ui.decryptButton->isChecked());

    // Choosing no file ends the request without a word.
    prompts.log.clear();
    // An empty file list from the dialog ends the request with nothing more, not even a box.
    prompts.fileAnswers << QStringList();
    ui.actionFileOpen->trigger();
    QCOMPARE(prompts.log, QStringList({"files"}));

    // None of the three requests got as far as a job: no dialog, no archive beside the sources, no
    // temporary folder.
    QVERIFY(window.mbr_progress_dialogs.isEmpty());
    QVERIFY(archivesIn(mbr_sources->dir).isEmpty());
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
}

// Three archives with distinct passwords are made first; named after their sources, they are
// a.enc, b.enc and report.enc.
void tst_MainWindowRequests::threeArchivesAtOnceWithTheSecondCancelled()
{
    Prompts prompts;
    MainWindowClass window;
    const QString one = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, "FirstPw1");
    const QString two = makeArchive(window, prompts, {mbr_sources->path("b.bin")}, "SecondPw2");
    const QString three = makeArchive(window, prompts, {mbr_sources->path("report.txt")}, "ThirdPw3");
    QVERIFY(!one.isEmpty() && !two.isEmpty() && !three.isEmpty());

    window.mbr_ui.prompt->click();
    window.mbr_ui.decryptButton->click();
    const QString outOne = makeFolder(mbr_work->path() + "/one");
    const QString outThree = makeFolder(mbr_work->path() + "/three");
    // Folder answers are taken in drop order, so the empty second one cancels b.enc alone.
    prompts.folderAnswers << outOne << QString() << outThree;
    prompts.passwordsByFile = {{"a.enc", "FirstPw1"}, {"b.enc", "SecondPw2"}, {"report.enc", "ThirdPw3"}};
    prompts.log.clear();

    dropPaths(&window, {one, two, three});
    // Each archive is asked about in turn, folder first and password second; the cancelled one
    // gets a box and no password request, and the third goes on after it.
    QCOMPARE(prompts.log, QStringList({"folder", "password:a.enc", "folder", "box:Cancelled by user", "folder",
                                       "password:report.enc"}));
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Quorvex"));
    // This cancellation box has no parent, unlike the encrypt cancellations.
    QCOMPARE(prompts.boxes.first().parent, nullptr);
    QCOMPARE(window.mbr_ui.stackedWidget->currentIndex(), 0);
    QVERIFY(window.mbr_ui.decryptButton->isChecked());

    // Only the two archives that got both answers start jobs, each with its own progress dialog.
    QCOMPARE(window.mbr_progress_dialogs.size(), 2);
    for (const ProgressDialog* dialog : std::as_const(window.mbr_progress_dialogs))
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Extracting Archive"));
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.boxes.size(), 1);
    // Each output folder holds a folder named after its archive: one/a/a.txt and
    // three/report/report.txt.
    QCOMPARE(treeContents(outOne + "/a"), (QMap<QString, QByteArray>{{"a.txt", readFile(mbr_sources->path("a.txt"))}}));
    QCOMPARE(treeContents(outThree + "/report"),
             (QMap<QString, QByteArray>{{"report.txt", readFile(mbr_sources->path("report.txt"))}}));
    QCOMPARE(prompts.unexpected, 0);
}

// An empty password for a.enc cancels the extraction with the same text and title as the cancelled
// encryption in encryptCancelPaths, and nothing is started or left behind.
void tst_MainWindowRequests::extractPasswordCancelled()
{
    Prompts prompts;
    MainWindowClass window;
    const QString archive = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
    QVERIFY(!archive.isEmpty());

    prompts.passwordsByFile.insert("a.enc", QString());
    window.mbr_ui.decryptButton->click();
    dropPaths(&window, {archive});
    QCOMPARE(prompts.log.last(), QStringLiteral("box:You have cancelled the encryption."));
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Archive cancelled"));
    QCOMPARE(prompts.boxes.first().parent, &window);
    QVERIFY(window.mbr_progress_dialogs.isEmpty());
    QVERIFY(!QFileInfo::exists(mbr_store + "/a"));
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
}

void tst_MainWindowRequests::refusedPasswordIsSaidOnTheNextPrompt()
{
    Prompts prompts;
    MainWindowClass window;
    const QString archive = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
    QVERIFY(!archive.isEmpty());
    // The drop inside makeArchive may record requests too, so they are cleared and the count
    // covers this drop only.
    prompts.passwordRequests.clear();

    // Two wrong answers before the right one make three requests.
    prompts.passwordAnswers << "a slip" << "another slip" << Password;
    window.mbr_ui.decryptButton->click();
    dropPaths(&window, {archive});
    QVERIFY(waitForJobs(window));

    QCOMPARE(prompts.passwordRequests.size(), 3);
    QList<bool> refused;
    for (const UiPrompts::PasswordRequest& request : std::as_const(prompts.passwordRequests)) {
        QCOMPARE(request.fileName, QStringLiteral("a.enc"));
        refused.append(request.refused);
    }
    // The empty held passphrase was tried unasked: the first prompt only asks.
    QCOMPARE(refused, QList<bool>({false, true, true}));
    // With the default destination the archive is extracted beside itself in the store.
    QCOMPARE(treeContents(mbr_store + "/a").value("a.txt"), readFile(mbr_sources->path("a.txt")));
    QCOMPARE(prompts.boxTexts(), QStringList());
    QCOMPARE(prompts.unexpected, 0);
}

void tst_MainWindowRequests::heldPassphraseAsksNothing()
{
    const QString out = makeFolder(mbr_work->path() + "/out");
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    window.mbr_preferences->setSaveDestination(out);

    // Typed on the Preferences page, not stored: it still counts.
    ui.password->setText("Held1234X");
    emit ui.password->editingFinished();
    dropPaths(&window, {mbr_sources->path("a.txt"), mbr_sources->path("Photos")});
    QVERIFY(waitForJobs(window));
    // Two dropped items give the fixed multi-item name.
    QCOMPARE(archivesIn(out), QStringList({"QuorvexArchive.enc"}));

    ui.decryptButton->click();
    dropPaths(&window, {out + "/QuorvexArchive.enc"});
    QVERIFY(waitForJobs(window));
    // The held passphrase both made and opened the archive, so no password was asked either time.
    QCOMPARE(prompts.passwordRequests.size(), 0);
    QCOMPARE(prompts.boxTexts(), QStringList());
    QCOMPARE(treeContents(out + "/QuorvexArchive").value("a.txt"), readFile(mbr_sources->path("a.txt")));

    // A held passphrase that does not open the archive: the prompt comes.
    ui.password->setText("Other1234X");
    emit ui.password->editingFinished();
    // The prompt's answer is the passphrase the archive was made with, since the newly held one
    // does not open it.
    prompts.passwordsByFile.insert("QuorvexArchive.enc", "Held1234X");
    dropPaths(&window, {out + "/QuorvexArchive.enc"});
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.passwordRequests.size(), 1);
    // The first extraction's folder is still there, so this output gets "_1" after the archive's
    // name.
    QVERIFY(QFileInfo::exists(out + "/QuorvexArchive_1/a.txt"));
}

// Each row lists the answers typed at the prompt and how many of them are wrong, which is how many
// rejection events the log may gain.
void tst_MainWindowRequests::onlyTypedPasswordsAreLogged_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("rejections");
    QTest::newRow("the right password typed once") << QStringList{Password} << 0;
    QTest::newRow("a slip, then the right password") << QStringList{"a slip", Password} << 1;
}

// With no passphrase held, the empty one was tried first and a logging archive
// gained a "Password Rejected" event that no one caused.
void tst_MainWindowRequests::onlyTypedPasswordsAreLogged()
{
    QFETCH(QStringList, typed);
    QFETCH(int, rejections);
    Prompts prompts;
    MainWindowClass window;
    // Logging is switched on before the archive is made, so the archive records events.
    window.mbr_ui.logging->click();
    const QString archive = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
    QVERIFY(!archive.isEmpty());
    // The held passphrase is empty, so the window tries it unasked before any prompt; that try
    // must add no event.
    QVERIFY(window.mbr_preferences->mbr_passphrase.isEmpty());
    // Opens the archive raw on each call and reads the event codes in row order, so before and
    // after each see the file as it is at that moment.
    const auto events = [&archive] {
        ArchiveFixtures::RawArchive raw(archive);
        return raw.column(QStringLiteral("select c from tb order by rowid"));
    };
    const QVariantList before = events();
    QVERIFY(!before.contains(int(EventPasswordRejected)));

    prompts.passwordAnswers = typed;
    window.mbr_ui.decryptButton->click();
    dropPaths(&window, {archive});
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.passwordRequests.size(), typed.size());
    QVERIFY(!prompts.passwordRequests.first().refused);

    const QVariantList after = events();
    // Earlier events stay as they were; the drop only appends.
    QCOMPARE(after.mid(0, before.size()), before);
    const QVariantList added = after.mid(before.size());
    // In the slip row, "a slip" adds one rejection and the right password an acceptance, while the
    // empty untyped try adds nothing: one rejection in all.
    QCOMPARE(added.count(int(EventPasswordRejected)), rejections);
    QVERIFY(added.contains(int(EventPasswordAccepted)));
    QCOMPARE(treeContents(mbr_store + "/a").value("a.txt"), readFile(mbr_sources->path("a.txt")));
    QCOMPARE(prompts.boxTexts(), QStringList());
    QCOMPARE(prompts.unexpected, 0);
}

// Each kind of path that cannot be opened as an archive, with words the single error box must
// contain. The "newer" rows store version 2 by default, or the number after the colon.
void tst_MainWindowRequests::whatIsNoArchiveIsSaidOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("missing file") << "missing" << "does not exist";
    QTest::newRow("text file") << "text" << "is not a Quor Vex archive";
    QTest::newRow("folder") << "folder" << "is not a Quor Vex archive";
    QTest::newRow("another SQLite database") << "sqlite" << "is not a Quor Vex archive";
    QTest::newRow("another SQLite database left with a hot journal") << "sqlite-journal"
                                                                     << "is not a Quor Vex archive";
    QTest::newRow("another SQLite database in write-ahead-log mode") << "wal" << "is not a Quor Vex archive";
    QTest::newRow("a file the user may not read") << "unreadable" << "cannot be read: Permission denied";
    QTest::newRow("a damaged database") << "damaged" << "cannot be read: database disk image is malformed";
    QTest::newRow("an archive another program holds")
        << "held" << "cannot be opened now: another program is using the archive";
    QTest::newRow("archive left with a hot journal the user may not read")
        << "journal-unreadable" << "-journal\" is a file that cannot be read (Permission denied).";
    QTest::newRow("archive left with a journal whose original size is damaged")
        << "journal-damaged" << "-journal\" is a damaged journal: its original-size field is damaged";
    QTest::newRow("archive of a newer version") << "newer" << "newer version";
    QTest::newRow("newer version past the range of an int") << "newer:4294967297" << "newer version";
    QTest::newRow("newer version with a fraction") << "newer:1.25" << "newer version";
}

void tst_MainWindowRequests::whatIsNoArchiveIsSaidOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Prompts prompts;
    MainWindowClass window;

    // The default path; the "missing" kind leaves it uncreated, and the kinds that make an archive
    // through the window replace it.
    QString path = mbr_store + "/thing.enc";
    // Another program's write, which keeps every reader out until it ends.
    std::unique_ptr<ArchiveFixtures::RawArchive> holder;
    if (kind == "text") {
        writeFile(path, "hello, I am not an archive\n");
    } else if (kind == "folder") {
        path = makeFolder(mbr_store + "/folder.enc");
    } else if (kind == "sqlite-journal") {
        const QString plain = mbr_store + "/plain.db";
        {
            // A plain SQLite database with two rows; the copy at path carries a hot journal for
            // deleting them.
            ArchiveFixtures::RawArchive db(plain);
            QVERIFY(db.exec("create table notes (a TEXT)"));
            QVERIFY(db.exec("insert into notes values ('first'), ('second')"));
        }
        QVERIFY(ArchiveFixtures::copyWithHotJournal(plain, path, {"delete from notes"}));
    } else if (kind == "wal") {
        QVERIFY(ArchiveNeighbours::makeWriteAheadLogDatabase(path));
    } else if (kind == "unreadable") {
        path = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
        // Owner write alone removes read access; a process that can read anyway, such as one run
        // as root, skips the row.
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        if (QFileInfo(path).isReadable())
            QSKIP("running with rights that ignore file permissions");
    } else if (kind == "damaged") {
        const QString archive = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
        QByteArray bytes = readFile(archive);
        QVERIFY(bytes.size() > 4096);
        // The first 100 bytes, the SQLite file header, stay intact so the file still looks like a
        // database, while the rest of its first 4096 bytes is overwritten with one byte value. The
        // damaged bytes go to path; the archive itself stays as made.
        bytes.replace(100, 4096 - 100, QByteArray(4096 - 100, '\x5a')); // the schema's page
        writeFile(path, bytes);
    } else if (kind == "held") {
        path = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
        // The holder lives until the test ends, keeping the exclusive transaction open across the
        // drop.
        holder = std::make_unique<ArchiveFixtures::RawArchive>(path);
        QVERIFY(holder->exec("begin exclusive"));
    } else if (kind == "journal-unreadable") {
        path = makeCrashedArchive(window, prompts, {mbr_sources->path("a.txt")}, mbr_store);
        QVERIFY(QFile::setPermissions(path + "-journal", QFile::WriteOwner));
        if (QFileInfo(path + "-journal").isReadable())
            QSKIP("running with rights that ignore file permissions");
    } else if (kind == "journal-damaged") {
        path = makeCrashedArchive(window, prompts, {mbr_sources->path("a.txt")}, mbr_store);
        QFile journal(path + "-journal");
        // Offset 16 of a rollback journal's header holds the database's size in pages before the
        // transaction; four 0xff bytes there damage that field alone.
        QVERIFY(journal.open(QIODevice::ReadWrite) && journal.seek(16) && journal.write("\xff\xff\xff\xff", 4) == 4);
    } else if (kind == "sqlite" || kind.startsWith("newer")) {
        const bool newer = kind.startsWith("newer");
        if (newer)
            path = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
        QVERIFY(!path.isEmpty());
        ArchiveFixtures::RawArchive db(path);
        QVERIFY(db.isOpen());
        // section(':', 1) is the text after the first colon: "newer:1.25" gives "1.25", plain
        // "newer" gives an empty string and so "2".
        const QString version = kind.section(':', 1).isEmpty() ? QStringLiteral("2") : kind.section(':', 1);
        // For "sqlite" the path becomes a new database with one unrelated table; for the newer
        // kinds the archive's stored version is rewritten.
        QVERIFY(newer ? db.exec("update tc set i = " + version) : db.exec("create table notes (a TEXT)"));
    }
    // Snapshots of the file, its journal and its folder's entries show afterwards that the drop
    // wrote nothing and made or removed no side file.
    const QByteArray before = readFile(path);
    const QByteArray journalBefore = readFile(path + "-journal");
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList entriesBefore = ArchiveNeighbours::entriesOf(folder);

    window.mbr_ui.decryptButton->click();
    // Three answers are queued, yet the check below requires that none was asked for.
    prompts.passwordAnswers << Password << Password << Password;
    dropPaths(&window, {path});

    QCOMPARE(prompts.boxes.size(), 1);
    // A critical box with its own title, unlike the cancellation boxes, whose text must contain
    // the row's words.
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Quor Vex"));
    QCOMPARE(prompts.boxes.first().kind, MessagePrompt::Kind::Critical);
    QVERIFY2(prompts.boxes.first().text.contains(said), qPrintable(prompts.boxes.first().text));
    QCOMPARE(prompts.passwordRequests.size(), 0);
    QVERIFY(window.mbr_progress_dialogs.isEmpty());
    QCOMPARE(readFile(path), before);
    QCOMPARE(readFile(path + "-journal"), journalBefore);
    QCOMPARE(ArchiveNeighbours::entriesOf(folder), entriesBefore);
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
}

// ArchiveNeighbours supplies the rows; they must carry the suffix, kind and said columns this test
// fetches.
void tst_MainWindowRequests::thingsBesideAnArchiveAreNamedOnDrop_data()
{
    ArchiveNeighbours::addTable();
}

// Another user put something where SQLite looks for the archive's side files.
// The check before the password names it, at once: nothing is opened through
// it (a FIFO would freeze the window), nothing is made beside the archive.
void tst_MainWindowRequests::thingsBesideAnArchiveAreNamedOnDrop()
{
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Prompts prompts;
    MainWindowClass window;
    const QString path = makeArchive(window, prompts, {mbr_sources->path("a.txt")}, Password);
    QVERIFY(!path.isEmpty());
    // The planted name comes from the archive's canonical path, and the message must quote it
    // exactly.
    const QString planted = QFileInfo(path).canonicalFilePath() + suffix;
    QVERIFY(ArchiveNeighbours::plant(planted, kind));
    const QByteArray before = readFile(path);
    const QStringList entriesBefore = ArchiveNeighbours::entriesOf(mbr_store);
    // The watch gets a path only for the fifo kind; wasOpened() then shows the check never opened
    // the FIFO.
    const FifoWatch watch(kind == "fifo" ? planted : QString());

    window.mbr_ui.decryptButton->click();
    prompts.passwordAnswers << Password;
    dropPaths(&window, {path});

    QCOMPARE(prompts.boxTexts().size(), 1);
    const QString text = prompts.boxTexts().first();
    // The one message must quote the archive's path and the planted path, followed by the row's
    // description.
    QVERIFY2(text.contains("\"" + path + "\" cannot be opened") && text.contains("\"" + planted + "\" is " + said),
             qPrintable(text));
    QCOMPARE(prompts.passwordRequests.size(), 0);
    QVERIFY(window.mbr_progress_dialogs.isEmpty());
    QVERIFY(!watch.wasOpened());
    // The planted thing stays as it was, and so do the archive and the store's entries.
    QVERIFY(ArchiveNeighbours::isStill(planted, kind));
    QCOMPARE(readFile(path), before);
    QCOMPARE(ArchiveNeighbours::entriesOf(mbr_store), entriesBefore);
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
}

// Killed while adding to an archive, the program left a hot journal beside it.
// The check before the password must neither refuse the archive nor roll the
// journal back itself; the open with the password does, and every whole file
// comes back. The check reads the archive where it lies: a temporary folder
// with no room at all does not matter.
void tst_MainWindowRequests::archiveLeftByAnInterruptedJobExtractsWhole()
{
    Prompts prompts;
    MainWindowClass window;
    // The crashed copy is of all three dropped items, so a whole extraction gives back four files.
    const QString crashed = makeCrashedArchive(window, prompts, mbr_sources->filesAndFolder(), mbr_store);
    QVERIFY(!crashed.isEmpty());
    const QString journal = crashed + "-journal";
    const QByteArray crashedBefore = readFile(crashed);
    const QByteArray journalBefore = readFile(journal);
    const QString full = makeFolder(mbr_work->path() + "/full");
    // The folder can be read and entered but not written, and TMPDIR points at it, so a check that
    // needed a temporary file would fail or leave one there.
    QVERIFY(QFile::setPermissions(full, QFile::ReadOwner | QFile::ExeOwner));
    ScopedEnv tmpdir("TMPDIR", full);
    // An empty string means the probe found no problem; the next checks show it changed neither
    // file and made nothing in the full folder.
    QCOMPARE(ArchiveProbe::problem(crashed), QString());
    QCOMPARE(readFile(crashed), crashedBefore);
    QCOMPARE(readFile(journal), journalBefore);
    QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    prompts.passwordsByFile.insert("Crashed.enc", Password);
    window.mbr_ui.decryptButton->click();
    dropPaths(&window, {crashed});
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.boxTexts(), QStringList());

    // Every file comes back whole and the journal is gone, so opening with the password rolled the
    // unfinished write back.
    QCOMPARE(treeContents(mbr_store + "/Crashed"), mbr_sources->filesAndFolderContents());
    QVERIFY(!QFileInfo::exists(journal));
    // Write access comes back so the work folder can be removed.
    QVERIFY(QFile::setPermissions(full, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Only a connection that may write rolls the journal back: asked for
// passwords, the user would only ever be told they were wrong; told that it is
// no archive, the user might throw it away.
void tst_MainWindowRequests::archiveLeftByAnInterruptedJobThatCannotBeWrittenIsSaidOnce_data()
{
    // Both rows keep the archive from being written: one through the folder's permissions, one
    // through the file's own read-only mode in a writable folder.
    QTest::addColumn<bool>("readOnlyFile");
    QTest::newRow("in a folder that cannot be written") << false;
    QTest::newRow("a read-only archive (0444) in a folder that can be written") << true;
}

void tst_MainWindowRequests::archiveLeftByAnInterruptedJobThatCannotBeWrittenIsSaidOnce()
{
    QFETCH(bool, readOnlyFile);
    const QString kept = makeFolder(mbr_work->path() + "/kept");
    Prompts prompts;
    MainWindowClass window;
    const QString crashed = makeCrashedArchive(window, prompts, {mbr_sources->path("a.txt")}, kept);
    QVERIFY(!crashed.isEmpty());
    const QByteArray crashedBefore = readFile(crashed);
    const QByteArray journalBefore = readFile(crashed + "-journal");
    // locked is the file or the folder, whichever the row makes read-only.
    const QString locked = readOnlyFile ? crashed : kept;
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(locked, readOnlyFile ? readable : QFile::ReadOwner | QFile::ExeOwner));
    // Read right after the change: if the path is still writable, permissions are not enforced for
    // this process, and the drop is left out.
    const bool ignoresPermissions = QFileInfo(locked).isWritable();

    window.mbr_ui.decryptButton->click();
    prompts.passwordAnswers << Password;
    if (!ignoresPermissions)
        dropPaths(&window, {crashed});
    // Permissions come back before any QSKIP or failing check, so the work folder can be removed
    // either way; the folder also gets its execute bit back.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | (readOnlyFile ? QFile::Permissions() : QFile::ExeOwner));
    if (ignoresPermissions)
        QSKIP("running with rights that ignore file permissions");

    // One box about the interrupted job, no password request, and both files byte for byte as
    // before.
    QCOMPARE(prompts.boxTexts().size(), 1);
    QVERIFY2(prompts.boxTexts().first().contains("left unfinished by an interrupted job"),
             qPrintable(prompts.boxTexts().first()));
    QCOMPARE(prompts.passwordRequests.size(), 0);
    QCOMPARE(readFile(crashed), crashedBefore);
    QCOMPARE(readFile(crashed + "-journal"), journalBefore);
}

// Every mode page accepts a drag with file URLs and refuses one without; after the loop the
// Preferences page is showing, so the drop that follows must ask nothing.
void tst_MainWindowRequests::dragsAndDropsByPage()
{
    Prompts prompts;
    MainWindowClass window;
    window.show();
    Ui_MainWindow& ui = window.mbr_ui;
    const QList<QUrl> files{QUrl::fromLocalFile(mbr_sources->path("a.txt"))};

    for (QAbstractButton* mode : {static_cast<QAbstractButton*>(ui.encryptButton), static_cast<QAbstractButton*>(ui.decryptButton),
                                  static_cast<QAbstractButton*>(ui.preferencesButton)}) {
        mode->click();
        QVERIFY(dragAccepted(&window, files));
        QVERIFY2(!dragAccepted(&window, {}), "a drag without file URLs is refused");
    }

    // A drop on the Preferences page does nothing.
    dropPaths(&window, {mbr_sources->path("a.txt")});
    QCOMPARE(prompts.log, QStringList());

    // Only a URL that is not a local file: the request still runs, with nothing
    // to store, and says so.
    ui.sameLocation->click();
    // Same location and the Encrypt page, then a drop of a URL that is not a local file: the
    // password is still asked once, but the job has no path to store and its box says so.
    ui.encryptButton->click();
    prompts.passwordAnswers << Password;
    drop(&window, {QUrl("https://example.invalid/a.txt")});
    QCOMPARE(prompts.passwordRequests.size(), 1);
    QVERIFY(waitForJobs(window));
    QVERIFY(archivesIn(mbr_sources->dir).isEmpty());
    QCOMPARE(prompts.boxTexts(), QStringList{"Quor Vex: Nothing was archived: no file or folder was given."});
}

void tst_MainWindowRequests::fileQueueFoldersKeepTheirPlace()
{
    Prompts prompts;
    MainWindowClass window;
    window.show();
    // Checking displayFileQueue shows the drawer button; clicking that opens the drawer, which the
    // window keeps in mbr_drawer.
    window.mbr_ui.displayFileQueue->click();
    window.mbr_ui.drawerButton->click();
    Drawer* drawer = window.mbr_drawer;
    QVERIFY(drawer);

    // A folder dropped on the drawer is one queue entry, not one per file; encrypting empties the
    // queue.
    dropPaths(drawer, {mbr_sources->path("Photos")});
    QCOMPARE(drawer->treeWidget->topLevelItemCount(), 1);
    prompts.passwordAnswers << Password;
    drawer->encryptButton->click();
    QVERIFY(waitForJobs(window));
    QCOMPARE(drawer->treeWidget->topLevelItemCount(), 0);
    QCOMPARE(prompts.boxTexts(), QStringList());
    // Same location: beside the folder, not one level further up.
    QCOMPARE(archivesIn(mbr_sources->dir), QStringList({"Photos.enc"}));
    QVERIFY(archivesIn(mbr_work->path()).isEmpty());

    window.mbr_ui.decryptButton->click();
    prompts.passwordsByFile.insert("Photos.enc", Password);
    dropPaths(&window, {mbr_sources->path("Photos.enc")});
    QVERIFY(waitForJobs(window));
    // The Photos folder still lies beside the archive, so the output gets "_1":
    // src/Photos_1/Photos/x.jpg.
    QCOMPARE(treeContents(mbr_sources->path("Photos_1")), mbr_sources->photos());
}

void tst_MainWindowRequests::openEventExtractsWhileHidden()
{
    Prompts prompts;
    MainWindowClass window;
    const QString archive = makeArchive(window, prompts, {mbr_sources->path("report.txt")}, Password);
    QVERIFY(!archive.isEmpty());

    // Held so the extraction the open event starts needs no prompt.
    window.mbr_preferences->setEncryptionPassword(Password);
    QFileOpenEvent open(archive);
    // Sent to the application object rather than the window; the extraction runs with the window
    // never shown and lands in the store beside the archive.
    QVERIFY(QCoreApplication::sendEvent(qApp, &open));
    QVERIFY(waitForJobs(window));
    QVERIFY(!window.isVisible());
    QCOMPARE(prompts.passwordRequests.size(), 0);
    QCOMPARE(readFile(mbr_store + "/report/report.txt"), readFile(mbr_sources->path("report.txt")));
}

void tst_MainWindowRequests::quittingWhileAJobRunsDoesNotCrash()
{
    const QString big = mbr_work->path() + "/big.bin";
    // 4 << 20 is 4194304 bytes of random data.
    writeFile(big, randomBytes(4 << 20, 7));
    const QString out = makeFolder(mbr_work->path() + "/out");
    Prompts prompts;
    auto window = std::make_unique<MainWindowClass>();
    // Small chunks make a long job.
    window->mbr_ui.dial->setValue(8);
    window->mbr_preferences->setSaveDestination(out);
    window->mbr_preferences->setEncryptionPassword(Password);
    dropPaths(window.get(), {big});
    QCOMPARE(window->mbr_progress_dialogs.size(), 1);
    // A QPointer turns null once the engine is deleted, so it shows whether destroying the window
    // took the running job with it.
    QPointer<EngineClass> job = window->mbr_progress_dialogs.first()->mbr_engine;
    QVERIFY(job);
    // Waits up to 60 seconds until the job runs and has completed some bytes, so the window is
    // destroyed in the middle of the job.
    QTRY_VERIFY_WITH_TIMEOUT(job && job->isRunning() && job->mbr_archive.getCompletedBytes() > 0, 60000);

    // Destroying the window mid-job must delete the engine, remove its temporary folder and leave
    // no partial archive in out.
    window.reset();
    QVERIFY(job.isNull());
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
    QVERIFY(archivesIn(out).isEmpty());
    // The dial's value is stored under encryption/chunk, so the 8 set above is still there after
    // the window is gone.
    QCOMPARE(QSettings().value("encryption/chunk").toInt(), 8);
}

QTEST_MAIN(tst_MainWindowRequests)
#include "tst_MainWindowRequests.moc"
