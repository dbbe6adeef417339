// The mail hand-off script that ships in utilities/, run for real with a fake
// xdg-email on PATH, alone and behind an e-mail mode encryption job.

#include "JobHarness.h"

#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "fs/NewArchiveFile.h"
#include "engine/PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace JobHarness;

namespace {

// Run with /bin/sh by runScript, and its folder is handed to the job as the utilities folder by
// runEmailJob.
const QString Script = QStringLiteral(QV_MAIL_SCRIPT);

// A folder for PATH holding only the tools the script needs, and optionally a
// fake xdg-email that runs `xdgEmail` (a shell script body).
QString makeToolFolder(const QString& folder, const QByteArray& xdgEmail)
{
    // Only these four tools are linked into the folder, so no xdg-email installed on the machine
    // can be found through PATH; the rows for a missing mail program depend on that.
    QDir().mkpath(folder);
    for (const char* tool : {"mkdir", "chmod", "cp", "rm"})
        QFile::link(QStandardPaths::findExecutable(tool), folder + "/" + tool);
    // An empty body leaves the folder with no xdg-email at all, unlike a body that merely exits
    // with an error.
    if (!xdgEmail.isEmpty()) {
        writeFile(folder + "/xdg-email", "#!/bin/sh\n" + xdgEmail + "\n");
        // Without the owner's execute bit the script could not run the fake through its PATH
        // lookup.
        QFile::setPermissions(folder + "/xdg-email", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

// A fake xdg-email that writes its arguments, one a line, to `record`.
QByteArray recordingXdgEmail(const QString& record)
{
    // Each argument lands on its own line, so a call with --attach and a path reads back as
    // "--attach\n<path>\n", which the tests compare whole.
    return "printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'";
}

// The outcome of one script run: its exit code and what it wrote to standard error.
struct Run
{
    int exitCode = -1;
    QByteArray stderrText;
};

// The environment is exactly what the caller built, so variables such as HOME or XDG_DATA_HOME
// reach the script only when a test inserts them.
Run runScript(const QString& archive, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start("/bin/sh", {Script, archive});
    process.waitForFinished(30000);
    // A run that did not end normally gives -1, a code that no data row expects.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

// What an e-mail mode job left, run on one file with the real mail script.
struct EmailJobRun
{
    // True when runJob returned true; errors and saved are read only in that case.
    bool finished = false;
    QStringList errors;
    QString saved;
    QString tempFolder;
    QByteArray mailed; // the copy in the job's folder that went to the script
};

// Points the job at the real script, hooks the naming of new archives to catch the mailed copy
// before a failed hand-off moves it, runs the job, then clears both overrides so later tests see
// the defaults.
EmailJobRun runEmailJob(const QString& file, PreferencesModel* prefs)
{
    EmailJobRun run;
    PlatformPaths::setUtilitiesDirForTesting(QFileInfo(Script).absolutePath());
    // For the file "Archive.txt" this gives "Archive_2.enc", the name the tests expect both in the
    // job's folder and in the outbox.
    const QString mailedName = QFileInfo(file).completeBaseName() + "_2.enc";
    {
        EncryptionClass job;
        // Kept so the tests can check, once the job is gone, that this folder went with it.
        run.tempFolder = job.mbr_temp_dir->absolutePath();
        // A failed hand-off moves the mailed archive out of the job's folder:
        // what was mailed is read just before it is named elsewhere.
        NewArchiveFile::setBeforeNamingForTesting([&run, mailedName](const QString& candidate) {
            // The hook may run for several candidate names; only the first one outside the job's
            // folder reads the copy, and later calls leave it as it is.
            if (run.mailed.isEmpty() && !candidate.startsWith(run.tempFolder + "/"))
                run.mailed = readFile(run.tempFolder + "/" + mailedName);
        });
        job.setPreferences(prefs);
        job.mbr_targets = {file};
        job.mbr_password = "pw";
        run.finished = runJob(job);
        if (run.finished) {
            run.errors = job.errors();
            run.saved = job.savedArchivePath();
            // After a successful hand-off nothing was named elsewhere, so the copy is read here,
            // while the job still exists.
            if (run.mailed.isEmpty())
                run.mailed = readFile(run.tempFolder + "/" + mailedName);
        }
        // Cleared inside the block, because the hook holds a reference to run.
        NewArchiveFile::setBeforeNamingForTesting(nullptr);
    }
    PlatformPaths::setUtilitiesDirForTesting(QString());
    return run;
}

} // namespace

class TestMailScript : public QObject
{
    Q_OBJECT

private slots:
    void copiesToALastingOutboxAndAttachesTheCopy();
    void exitCodeSaysWhatHappened_data();
    void exitCodeSaysWhatHappened();
    void outboxDefaultsToTheHomeDataFolder();
    void emailModeJobHandsOverACopyThatOutlivesTheJob();
    void failedHandOffKeepsTheArchiveAndSaysWhere_data();
    void failedHandOffKeepsTheArchiveAndSaysWhere();
};

// Three runs on the same archive: each leaves its own numbered copy in the outbox and attaches
// that copy, never the original.
void TestMailScript::copiesToALastingOutboxAndAttachesTheCopy()
{
    QTemporaryDir dir;
    const QString record = dir.path() + "/xdg-email.args";
    QProcessEnvironment env;
    env.insert("PATH", makeToolFolder(dir.path() + "/bin", recordingXdgEmail(record)));
    env.insert("HOME", dir.path() + "/home");
    env.insert("XDG_DATA_HOME", dir.path() + "/data");

    // A name a shell would act on, copied and attached as it is.
    const QString archive = dir.path() + "/it's $(touch pwned); Report.enc";
    QVERIFY(writeFile(archive, randomBytes(5000, 4)));
    // XDG_DATA_HOME is set above, so the outbox lies under it rather than under HOME.
    const QString outbox = dir.path() + "/data/Quor Vex/Outbox";

    // Earlier copies stay in the outbox, so the second run gets _2 and the third _3, with the rest
    // of the name unchanged.
    const QStringList expectedCopies{"it's $(touch pwned); Report.enc", "it's $(touch pwned); Report_2.enc",
                                     "it's $(touch pwned); Report_3.enc"};
    for (const QString& name : expectedCopies) {
        const Run run = runScript(archive, env);
        QCOMPARE(run.exitCode, 0);
        const QString copy = outbox + "/" + name;
        QCOMPARE(readFile(copy), randomBytes(5000, 4));
        QCOMPARE(readFile(record), ("--attach\n" + copy + "\n").toUtf8());
        // Copies are readable by their owner only, and the outbox folder (checked below) is
        // private to its owner too.
        QCOMPARE(TestFiles::modeOf(copy), 0600);
    }
    QCOMPARE(TestFiles::modeOf(outbox), 0700);
    // The command inside the archive's name never ran.
    QVERIFY(!QFileInfo::exists(dir.path() + "/pwned"));
}

void TestMailScript::exitCodeSaysWhatHappened_data()
{
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<bool>("outboxBlocked");
    QTest::addColumn<QByteArray>("xdgEmail");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("copyInOutbox");

    // Exit codes: 1 for a missing archive, 3 when the outbox cannot be made, 4 when no mail
    // program is available, 5 when the mail program fails.
    QTest::newRow("no archive at the path") << "none.enc" << false << QByteArray("exit 0") << 1 << false;
    // A plain file at the outbox's parent path makes the outbox folder impossible to create.
    QTest::newRow("a file where the outbox folder should be") << "A.enc" << true << QByteArray("exit 0") << 3 << false;
    QTest::newRow("no xdg-email") << "A.enc" << false << QByteArray() << 4 << true;
    // xdg-email exiting with 3 is read the same way as no xdg-email at all, exit code 4.
    QTest::newRow("xdg-email finds no mail program") << "A.enc" << false << QByteArray("exit 3") << 4 << true;
    // Any other failure from xdg-email becomes exit code 5.
    QTest::newRow("the mail program fails") << "A.enc" << false << QByteArray("exit 4") << 5 << true;
}

// The job reads the outcome from the exit code alone; every failure also says why.
void TestMailScript::exitCodeSaysWhatHappened()
{
    QFETCH(QString, archiveName);
    QFETCH(bool, outboxBlocked);
    QFETCH(QByteArray, xdgEmail);
    QFETCH(int, exitCode);
    QFETCH(bool, copyInOutbox);

    QTemporaryDir dir;
    QProcessEnvironment env;
    // No HOME is set, so the outbox can only come from XDG_DATA_HOME.
    env.insert("PATH", makeToolFolder(dir.path() + "/bin", xdgEmail));
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    QVERIFY(writeFile(dir.path() + "/A.enc", "bytes"));
    if (outboxBlocked)
        QVERIFY(writeFile(dir.path() + "/data/Quor Vex", "a file, not a folder"));

    const Run run = runScript(dir.path() + "/" + archiveName, env);
    QCOMPARE(run.exitCode, exitCode);
    // Every row is a failure, and each must print its reason.
    QVERIFY(!run.stderrText.isEmpty());
    // The copy is made before the mail step, so it is present exactly in the rows that got past
    // the outbox.
    QCOMPARE(readFile(dir.path() + "/data/Quor Vex/Outbox/A.enc"), copyInOutbox ? QByteArray("bytes") : QByteArray());
}

// Without XDG_DATA_HOME the script falls back to HOME/.local/share.
void TestMailScript::outboxDefaultsToTheHomeDataFolder()
{
    QTemporaryDir dir;
    const QString record = dir.path() + "/xdg-email.args";
    QProcessEnvironment env;
    env.insert("PATH", makeToolFolder(dir.path() + "/bin", recordingXdgEmail(record)));
    env.insert("HOME", dir.path() + "/home");
    QVERIFY(writeFile(dir.path() + "/B.enc", "bytes"));

    QCOMPARE(runScript(dir.path() + "/B.enc", env).exitCode, 0);
    const QString copy = dir.path() + "/home/.local/share/Quor Vex/Outbox/B.enc";
    QCOMPARE(readFile(copy), QByteArray("bytes"));
    QCOMPARE(readFile(record), ("--attach\n" + copy + "\n").toUtf8());
}

void TestMailScript::emailModeJobHandsOverACopyThatOutlivesTheJob()
{
    QVERIFY(QFileInfo::exists(Script));
    QTemporaryDir dir;
    const QString record = dir.path() + "/xdg-email.args";
    // The job runs the script from this process, so the variables are set on this process for the
    // length of the test.
    ScopedEnv path("PATH", makeToolFolder(dir.path() + "/bin", recordingXdgEmail(record)));
    ScopedEnv data("XDG_DATA_HOME", dir.path() + "/data");

    QVERIFY(writeFile(dir.path() + "/src/Archive.txt", textBytes(20000)));
    auto prefs = makePreferences(QString(), DestEmail);
    const EmailJobRun run = runEmailJob(dir.path() + "/src/Archive.txt", prefs.get());
    QVERIFY(run.finished);
    QCOMPARE(run.errors, QStringList{});
    // The job's folder goes with the job even though the mail hand-off succeeded.
    QVERIFY(!QFileInfo::exists(run.tempFolder));

    const QString copy = dir.path() + "/data/Quor Vex/Outbox/Archive_2.enc";
    QCOMPARE(readFile(record), ("--attach\n" + copy + "\n").toUtf8());
    // The outbox holds exactly the bytes the job handed over.
    QCOMPARE(readFile(copy), run.mailed);

    // Extracting with the same password shows the lasting copy is a whole, readable archive.
    auto extract = extractJob(prefs.get(), copy, "pw", dir.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QVERIFY(extract->errors().isEmpty());
    QCOMPARE(readFile(dir.path() + "/x/Archive_2/Archive.txt"), textBytes(20000));
}

void TestMailScript::failedHandOffKeepsTheArchiveAndSaysWhere_data()
{
    QTest::addColumn<bool>("outboxBlocked");
    QTest::addColumn<QByteArray>("xdgEmail");
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<QString>("why");

    QTest::newRow("the outbox cannot be made")
        << true << QByteArray("exit 0") << true
        << "its copy for the mail program could not be made in the outbox folder";
    QTest::newRow("the mail program exits non-zero")
        << false << QByteArray("echo 'cannot open a mail window' >&2\nexit 4") << true
        << "the mail program reported a failure";
    QTest::newRow("no mail program is installed") << false << QByteArray() << true << "no mail program is installed";
    // With no Desktop folder the archive is kept in the home folder itself.
    QTest::newRow("no Desktop folder: kept in the home folder") << false << QByteArray() << false
                                                                << "no mail program is installed";
}

// The mailed copy lies in the job's folder, which goes with the job: a failed
// hand-off keeps the archive where a new archive goes when its place is missing.
void TestMailScript::failedHandOffKeepsTheArchiveAndSaysWhere()
{
    QFETCH(bool, outboxBlocked);
    QFETCH(QByteArray, xdgEmail);
    QFETCH(bool, desktop);
    QFETCH(QString, why);

    QVERIFY(QFileInfo::exists(Script));
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    // The Desktop folder is made only in the rows that want it, so where the archive is kept
    // changes with it.
    QVERIFY(QDir().mkpath(desktop ? home + "/Desktop" : home));
    ScopedEnv homeEnv("HOME", home);
    ScopedEnv path("PATH", makeToolFolder(dir.path() + "/bin", xdgEmail));
    ScopedEnv data("XDG_DATA_HOME", dir.path() + "/data");
    if (outboxBlocked)
        QVERIFY(writeFile(dir.path() + "/data/Quor Vex", "a file, not a folder"));

    QVERIFY(writeFile(dir.path() + "/src/Archive.txt", textBytes(20000)));
    auto prefs = makePreferences(QString(), DestEmail);
    // The kept archive drops the _2 suffix that the mailed copy carried.
    const QString kept = (desktop ? home + "/Desktop" : home) + "/Archive.enc";
    const EmailJobRun run = runEmailJob(dir.path() + "/src/Archive.txt", prefs.get());
    QVERIFY(run.finished);
    QCOMPARE(run.errors,
             QStringList{QString("The archive could not be handed to the mail program: %1. It was saved as %2 instead.")
                             .arg(why, kept)});
    QCOMPARE(run.saved, kept);
    QVERIFY(!QFileInfo::exists(run.tempFolder));
    // The very archive that was to be mailed.
    QCOMPARE(readFile(kept), run.mailed);

    const QString outboxCopy = dir.path() + "/data/Quor Vex/Outbox/Archive_2.enc";
    // Unless the outbox was blocked, the script had already made its copy before the hand-off
    // failed.
    QCOMPARE(QFileInfo::exists(outboxCopy), !outboxBlocked);
    if (!outboxBlocked)
        QCOMPARE(readFile(outboxCopy), readFile(kept));

    auto extract = extractJob(prefs.get(), kept, "pw", dir.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QVERIFY(extract->errors().isEmpty());
    // The folder is named after the kept archive, so the files land under Archive rather than
    // Archive_2.
    QCOMPARE(readFile(dir.path() + "/x/Archive/Archive.txt"), textBytes(20000));
}

QTEST_MAIN(TestMailScript)
#include "tst_mail_script.moc"
