// The mail hand-off script that ships in utilities/, run for real with a fake
// xdg-email on PATH, alone and behind an e-mail mode encryption job.

#include "JobHarness.h"

#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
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

const QString Script = QStringLiteral(QV_MAIL_SCRIPT);

// A folder for PATH holding only the tools the script needs, and optionally a
// fake xdg-email that writes its arguments, one a line, to `record`.
QString makeToolFolder(const QString& folder, const QString& record)
{
    QDir().mkpath(folder);
    for (const char* tool : {"mkdir", "chmod", "cp"})
        QFile::link(QStandardPaths::findExecutable(tool), folder + "/" + tool);
    if (!record.isEmpty()) {
        writeFile(folder + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
        QFile::setPermissions(folder + "/xdg-email", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

struct Run
{
    int exitCode = -1;
    QByteArray stderrText;
};

Run runScript(const QString& archive, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start("/bin/sh", {Script, archive});
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

} // namespace

class TestMailScript : public QObject
{
    Q_OBJECT

private slots:
    void copiesToALastingOutboxAndAttachesTheCopy();
    void withoutXdgEmailItFailsAndSaysWhy();
    void outboxDefaultsToTheHomeDataFolder();
    void emailModeJobHandsOverACopyThatOutlivesTheJob();
};

void TestMailScript::copiesToALastingOutboxAndAttachesTheCopy()
{
    QTemporaryDir dir;
    const QString record = dir.path() + "/xdg-email.args";
    QProcessEnvironment env;
    env.insert("PATH", makeToolFolder(dir.path() + "/bin", record));
    env.insert("HOME", dir.path() + "/home");
    env.insert("XDG_DATA_HOME", dir.path() + "/data");

    // A name a shell would act on, copied and attached as it is.
    const QString archive = dir.path() + "/it's $(touch pwned); Report.enc";
    QVERIFY(writeFile(archive, randomBytes(5000, 4)));
    const QString outbox = dir.path() + "/data/Quor Vex/Outbox";

    const QStringList expectedCopies{"it's $(touch pwned); Report.enc", "it's $(touch pwned); Report_2.enc",
                                     "it's $(touch pwned); Report_3.enc"};
    for (const QString& name : expectedCopies) {
        const Run run = runScript(archive, env);
        QCOMPARE(run.exitCode, 0);
        const QString copy = outbox + "/" + name;
        QCOMPARE(readFile(copy), randomBytes(5000, 4));
        QCOMPARE(readFile(record), ("--attach\n" + copy + "\n").toUtf8());
        QCOMPARE(TestFiles::modeOf(copy), 0600);
    }
    QCOMPARE(TestFiles::modeOf(outbox), 0700);
    QVERIFY(!QFileInfo::exists(dir.path() + "/pwned"));
}

void TestMailScript::withoutXdgEmailItFailsAndSaysWhy()
{
    QTemporaryDir dir;
    QProcessEnvironment env;
    env.insert("PATH", makeToolFolder(dir.path() + "/bin", QString()));
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    QVERIFY(writeFile(dir.path() + "/A.enc", "bytes"));

    const Run run = runScript(dir.path() + "/A.enc", env);
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.stderrText.contains("xdg-email"), run.stderrText.constData());
    QCOMPARE(readFile(dir.path() + "/data/Quor Vex/Outbox/A.enc"), QByteArray("bytes"));

    const Run missing = runScript(dir.path() + "/none.enc", env);
    QVERIFY(missing.exitCode > 0);
    QVERIFY(!missing.stderrText.isEmpty());
}

void TestMailScript::outboxDefaultsToTheHomeDataFolder()
{
    QTemporaryDir dir;
    const QString record = dir.path() + "/xdg-email.args";
    QProcessEnvironment env;
    env.insert("PATH", makeToolFolder(dir.path() + "/bin", record));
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
    ScopedEnv path("PATH", makeToolFolder(dir.path() + "/bin", record));
    ScopedEnv data("XDG_DATA_HOME", dir.path() + "/data");
    PlatformPaths::setUtilitiesDirForTesting(QFileInfo(Script).absolutePath());

    QVERIFY(writeFile(dir.path() + "/src/Archive.txt", textBytes(20000)));
    auto prefs = makePreferences(QString(), DestEmail);
    QString tempFolder;
    {
        EncryptionClass job;
        tempFolder = job.mbr_temp_dir->absolutePath();
        job.setPreferences(prefs.get());
        job.mbr_targets = {dir.path() + "/src/Archive.txt"};
        job.mbr_password = "pw";
        QVERIFY(runJob(job));
        QVERIFY(job.errors().isEmpty());
    }
    PlatformPaths::setUtilitiesDirForTesting(QString());
    QVERIFY(!QFileInfo::exists(tempFolder));

    const QString copy = dir.path() + "/data/Quor Vex/Outbox/Archive_2.enc";
    QCOMPARE(readFile(record), ("--attach\n" + copy + "\n").toUtf8());

    auto extract = extractJob(prefs.get(), copy, "pw", dir.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QVERIFY(extract->errors().isEmpty());
    QCOMPARE(readFile(dir.path() + "/x/Archive_2/Archive.txt"), textBytes(20000));
}

QTEST_MAIN(TestMailScript)
#include "tst_mail_script.moc"
