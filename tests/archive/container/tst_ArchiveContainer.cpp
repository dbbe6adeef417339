// Creating, opening, re-connecting and closing archives, checked by reading the
// file itself over a separate connection (and the sqlite3 shell).

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/hash/zekHash.h"

#include "quorvex_config.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using namespace ArchiveFixtures;

// Tests zekArchive end to end on real files: each test drives an archive object through
// createArchive, openExistingArchive, reopenConnection and closeArchive, then closes it and reads
// the file through RawArchive on its own connection, or through the sqlite3 shell. The test class
// shares a temporary folder for the files and the connection number seen by initTestCase, which
// must run before any other zekArchive in the process because it expects number 0. Data-driven
// tests feed their rows through QFETCH, and the DiskSync metatype declared here is what lets it
// sit in those tables. Two tests run archive objects on QThreads and compare the results only
// after the threads finish.
Q_DECLARE_METATYPE(zekArchive::DiskSync)

namespace {

// Password and device address that most tests pass to createArchive and openExistingArchive; the
// open table varies the password instead.
const QString Password = QStringLiteral("correct horse");
const QString Address = QStringLiteral("00:1f:5b:aa:bb:cc");

// What SQLite keeps in sqlite_master for the six schema statements: the
// statements as written, with "IF NOT EXISTS", the blanks before the name and
// the closing ";" taken out by SQLite's own normalisation, every other gap kept.
const QStringList StoredSchema = {
    QStringLiteral("CREATE TABLE ta (a\tINTEGER PRIMARY KEY, b\tTEXT, c\tTEXT, d\tTEXT, f\tTEXT, g\tNUMERIC, "
                   "h\tNUMERIC, i\tNUMERIC, j\tNUMERIC, k\tNUMERIC, l  NUMERIC, m\tINTEGER, n\tINTEGER, "
                   "o\tINTEGER, p\tINTEGER, q\tINTEGER )"),
    QStringLiteral("CREATE TABLE tb (a\t\t\tINTEGER PRIMARY KEY, b\t\tNUMERIC, c\t\t\tNUMERIC, d\t\tNUMERIC, "
                   "g\tTEXT, f TEXT, h TEXT)"),
    QStringLiteral("CREATE TABLE tc (a\t\t\tTEXT, b\t\t\tNUMERIC, c\t\t\tTEXT,d\t\t\tNUMERIC, f\t\t\tTEXT, "
                   "g\t\t\tTEXT, h\t\t\tTEXT, i\t\t\tNUMERIC )"),
    QStringLiteral("CREATE TABLE td (a\tINTEGER PRIMARY KEY, b\tNUMERIC, e\tNUMERIC, f\tNUMERIC, c\tNUMERIC, "
                   "d\tTEXT)"),
    QStringLiteral("CREATE INDEX idx_b on td(b)"),
    QStringLiteral("CREATE INDEX idx_c on td(c)"),
};

// synchronous, journal_mode, locking_mode and secure_delete of a connection,
// as SQLite reports them.
QStringList durability(const QString& connectionName)
{
    QStringList settings;
    QSqlQuery query(QSqlDatabase::database(connectionName));
    for (const char* pragma : {"synchronous", "journal_mode", "locking_mode", "secure_delete"}) {
        if (query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma))) && query.next())
            settings.append(query.value(0).toString());
    }
    return settings;
}

// What durability() reports of a connection that syncs in full. Every
// connection overwrites what it frees, whatever SQLite's build default.
const QStringList FullSync{QStringLiteral("2"), QStringLiteral("delete"), QStringLiteral("normal"),
                           QStringLiteral("1")};

// Column c of tb in insertion order, which the tests compare with event codes such as
// EventPasswordAccepted, so it reads back the archive's log as a list of codes.
QList<int> events(RawArchive& raw)
{
    QList<int> result;
    for (const QVariant& v : raw.column(QStringLiteral("select c from tb order by a")))
        result.append(v.toInt());
    return result;
}

} // namespace

// Each slot works on its own file, so the order in which slots run does not matter, apart from
// initTestCase coming first.
class tst_ArchiveContainer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void newArchiveHoldsExactlyTheSchemaAndOneHeaderRow_data();
    void newArchiveHoldsExactlyTheSchemaAndOneHeaderRow();
    void schemaReadsInTheSqliteShell();
    void diskSyncIsASettingOfTheBuildingConnectionOnly_data();
    void diskSyncIsASettingOfTheBuildingConnectionOnly();
    void createOnAnExistingFileWithoutOverwriteLeavesItAlone();
    void createOverwritesAnExistingFileWhenAsked();
    void createKeepsQtsPluginFolderInTheLibraryPaths();

    void openExistingArchive_data();
    void openExistingArchive();

    void reopenConnectionOnAnotherThreadLogsNothing();
    void reopenConnectionOnAMissingPathMakesNoFile();
    void connectionNumbersAreConsecutive();
    void objectsOnSeveralThreadsDoNotInterfere();
    void setEncryptionKeepsTheCipherCursor();

private:
    // Holds every file the slots create, each under a name of its own; QTemporaryDir removes the
    // folder when the test object is destroyed.
    QTemporaryDir mbr_dir;
    // Stays -1 until initTestCase records the first number; connectionNumbersAreConsecutive
    // compares later numbers with it.
    int mbr_first_connection_number = -1;
};

void tst_ArchiveContainer::initTestCase()
{
    // Before any other archive object of this process.
    zekArchive first;
    mbr_first_connection_number = first.mbr_connection_number;
    QCOMPARE(mbr_first_connection_number, 0);
    QCOMPARE(first.connectionName(), QStringLiteral("Connection0"));
    QVERIFY(mbr_dir.isValid());
}

// Three rows that differ in logging or sync, so each row writes its own file; logging off with
// DiskSync::Off is not covered.
void tst_ArchiveContainer::newArchiveHoldsExactlyTheSchemaAndOneHeaderRow_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<zekArchive::DiskSync>("sync");
    QTest::newRow("logging on") << true << zekArchive::DiskSync::Full;
    QTest::newRow("logging off") << false << zekArchive::DiskSync::Full;
    QTest::newRow("logging on, built without waiting for the disk") << true << zekArchive::DiskSync::Off;
}

void tst_ArchiveContainer::newArchiveHoldsExactlyTheSchemaAndOneHeaderRow()
{
    QFETCH(bool, logging);
    QFETCH(zekArchive::DiskSync, sync);
    // Both columns go into the name, so no row overwrites the file of another row.
    const QString path = mbr_dir.filePath(QStringLiteral("schema-%1-%2.enc").arg(logging).arg(int(sync)));

    zekArchive archive;
    QSignalSpy loggingSpy(&archive, &zekArchive::loggingEnabled);
    // before and after bracket the creation time stored in tc.b; the values are whole seconds, so
    // a value equal to either bound passes.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(archive.createArchive(path, Password, Address, logging, true, sync), int(CreateOk));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(loggingSpy.count(), 1);
    QCOMPARE(loggingSpy.at(0).at(0).toBool(), logging);
    // The hash has 48 characters, and it is also what the header row stores in column a.
    QCOMPARE(archive.mbr_hash.size(), 48);
    // Closing first makes the checks read what reached the file; with DiskSync::Off the building
    // connection locks the file exclusively, so RawArchive could not read it while that connection
    // is open.
    archive.closeArchive();

    RawArchive raw(path);
    QVERIFY(raw.isOpen());
    QStringList stored;
    // rowid follows creation order, so the stored statements come back in StoredSchema's order.
    for (const QVariant& v : raw.column(QStringLiteral("select sql from sqlite_master order by rowid")))
        stored.append(v.toString());
    QCOMPARE(stored, StoredSchema);

    // A new archive holds exactly one header row in tc, and the other three tables are empty.
    QCOMPARE(raw.value(QStringLiteral("select count(*) from tc")).toInt(), 1);
    for (const char* table : {"ta", "tb", "td"})
        QCOMPARE(raw.value(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))).toInt(), 0);

    QSqlQuery header(raw.db());
    // The typeof columns give SQLite's storage class: f and g are stored as blobs although
    // declared TEXT, and h is stored as text.
    QVERIFY(header.exec(QStringLiteral("select a, b, c, d, f, g, h, i, typeof(f), typeof(g), typeof(h) from tc")));
    QVERIFY(header.next());
    QCOMPARE(header.value(0).toString(), archive.mbr_hash);
    QVERIFY(header.value(1).toLongLong() >= before && header.value(1).toLongLong() <= after);
    // Column c is null in a new archive.
    QVERIFY(header.value(2).isNull());
    QCOMPARE(header.value(3).toBool(), logging);
    // f deciphers to the Tiger hash of the password, and g deciphers with the password back to the
    // device address.
    QCOMPARE(decipherHeaderVerifier(header.value(4).toByteArray()), zekHash_Tiger(Password));
    QCOMPARE(decipherHeaderAddress(header.value(5).toByteArray(), Password), Address);
    // The mark that every BZip2 chunk is a stream; column h is declared TEXT.
    QCOMPARE(header.value(6).toString(), QStringLiteral("1"));
    // Column i is the value the open table calls the schema version; an archive with 2 there is
    // refused.
    QCOMPARE(header.value(7).toInt(), 1);
    QCOMPARE(header.value(8).toString(), QStringLiteral("blob"));
    QCOMPARE(header.value(9).toString(), QStringLiteral("blob"));
    QCOMPARE(header.value(10).toString(), QStringLiteral("text"));

    // Free pages are listed for giving back (a setting of the database header).
    QCOMPARE(raw.value(QStringLiteral("pragma auto_vacuum")).toInt(), 2);
}

void tst_ArchiveContainer::schemaReadsInTheSqliteShell()
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // The test is skipped, not failed, when no sqlite3 executable is on the search path.
    if (shell.isEmpty())
        QSKIP("the sqlite3 shell is not installed");
    const QString path = mbr_dir.filePath(QStringLiteral("shell.enc"));
    QVERIFY(createArchive(path, Password, true));

    QProcess process;
    process.start(shell, {path, QStringLiteral(".schema")});
    // The shell gets up to 30 seconds; an empty stderr shows it read the file without complaint.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QStringList expected;
    // .schema prints each statement with a closing ";" on its own line, so the expected text is
    // StoredSchema with ";" added and joined by newlines.
    for (const QString& statement : StoredSchema)
        expected.append(statement + QLatin1Char(';'));
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), expected.join(QLatin1Char('\n')));
}

// A new archive built in a job's private folder waits for no disk while it is
// built; the archive itself keeps nothing of that, so every later connection
// (adding to it, refreshing, deleting) syncs in full.
void tst_ArchiveContainer::diskSyncIsASettingOfTheBuildingConnectionOnly_data()
{
    QTest::addColumn<zekArchive::DiskSync>("sync");
    QTest::addColumn<QStringList>("whileBuilt");

    QTest::newRow("full by default") << zekArchive::DiskSync::Full << FullSync;
    // With DiskSync::Off the building connection reports synchronous 0 (off), an in-memory journal
    // and exclusive locking, but still secure_delete 1.
    QTest::newRow("off while built")
        << zekArchive::DiskSync::Off << QStringList{QStringLiteral("0"), QStringLiteral("memory"),
                                                    QStringLiteral("exclusive"), QStringLiteral("1")};
}

void tst_ArchiveContainer::diskSyncIsASettingOfTheBuildingConnectionOnly()
{
    QFETCH(zekArchive::DiskSync, sync);
    QFETCH(QStringList, whileBuilt);
    const QString path = mbr_dir.filePath(QStringLiteral("sync-%1.enc").arg(int(sync)));

    zekArchive archive;
    QCOMPARE(archive.createArchive(path, Password, Address, true, true, sync), int(CreateOk));
    // Read while the building connection is still open, since those settings belong to that
    // connection alone.
    QCOMPARE(durability(archive.connectionName()), whileBuilt);
    archive.closeArchive();

    // reopenConnection and openExistingArchive both report FullSync, whatever sync the file was
    // built with.
    QVERIFY(archive.reopenConnection(path));
    QCOMPARE(durability(archive.connectionName()), FullSync);
    archive.closeArchive();
    QCOMPARE(archive.openExistingArchive(path, Password, Address), int(OpenOk));
    QCOMPARE(durability(archive.connectionName()), FullSync);
}

void tst_ArchiveContainer::createOnAnExistingFileWithoutOverwriteLeavesItAlone()
{
    const QString path = mbr_dir.filePath(QStringLiteral("existing.txt"));
    QVERIFY(TestFiles::writeFile(path, "not to be touched"));

    zekArchive archive;
    QSignalSpy loggingSpy(&archive, &zekArchive::loggingEnabled);
    // With overwrite false, an existing file gives CreateFileExists and its bytes stay as they
    // were.
    QCOMPARE(archive.createArchive(path, Password, Address, true, false), int(CreateFileExists));
    QCOMPARE(TestFiles::readFile(path), QByteArray("not to be touched"));
    // The settings take effect before the check.
    QCOMPARE(archive.mbr_password, Password);
    QCOMPARE(archive.mbr_mac_address, Address);
    QVERIFY(archive.mbr_logging);
    QCOMPARE(loggingSpy.count(), 1);
    // A refused create leaves no connection registered under the object's name.
    QVERIFY(!QSqlDatabase::contains(archive.connectionName()));
}

void tst_ArchiveContainer::createOverwritesAnExistingFileWhenAsked()
{
    const QString path = mbr_dir.filePath(QStringLiteral("overwritten.enc"));
    QVERIFY(TestFiles::writeFile(path, "old content"));

    zekArchive archive;
    QCOMPARE(archive.createArchive(path, Password, Address, false, true), int(CreateOk));
    archive.closeArchive();
    // "SQLite format 3" begins every SQLite database file, so the old text was replaced by a
    // database.
    QVERIFY(TestFiles::readFile(path).startsWith("SQLite format 3"));
}

void tst_ArchiveContainer::createKeepsQtsPluginFolderInTheLibraryPaths()
{
    // The plugin folder is checked both before and after createArchive, so the test shows that
    // createArchive keeps the entry in place.
    const QString plugins = QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath();
    QVERIFY(QCoreApplication::libraryPaths().contains(plugins));
    QVERIFY(createArchive(mbr_dir.filePath(QStringLiteral("paths.enc")), Password, false));
    // Replacing the list with the bundle folder would hide the SQL driver.
    QVERIFY(QCoreApplication::libraryPaths().contains(plugins));
    // The SQLite driver must still be loadable after the library paths were touched.
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")));
}

void tst_ArchiveContainer::openExistingArchive_data()
{
    // setup chooses what lies at the path: a new archive, one with schema version 2, nothing, or a
    // text file.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("logging");
    // madeWith is the password the archive was created with, password the one typed at open, and
    // held the password the object must keep after a successful open.
    QTest::addColumn<QString>("madeWith");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QList<int>>("loggedEvents");
    QTest::addColumn<QString>("held");

    const QList<int> none;
    const QList<int> accepted{EventPasswordAccepted};
    const QList<int> rejected{EventPasswordRejected};
    QTest::newRow("right password, logging archive")
        << "archive" << true << Password << Password << int(OpenOk) << accepted << Password;
    QTest::newRow("right password, archive without logging")
        << "archive" << false << Password << Password << int(OpenOk) << none << Password;
    QTest::newRow("wrong password, logging archive")
        << "archive" << true << Password << "wrong" << int(OpenFailed) << rejected << QString();
    QTest::newRow("wrong password, archive without logging")
        << "archive" << false << Password << "wrong" << int(OpenFailed) << none << QString();
    // The rows for version 2 show the order inside openExistingArchive: a wrong password is logged
    // as rejected, while a right one is refused for the version without any log entry.
    QTest::newRow("right password, schema version 2")
        << "schema2" << true << Password << Password << int(OpenFailed) << none << QString();
    QTest::newRow("wrong password, schema version 2")
        << "schema2" << true << Password << "wrong" << int(OpenFailed) << rejected << QString();
    // A missing path gives OpenMissing, and the check further down shows that no file is left
    // behind.
    QTest::newRow("missing path") << "missing" << false << Password << Password << int(OpenMissing) << none
                                  << QString();
    QTest::newRow("a text file") << "text" << false << Password << Password << int(OpenFailed) << none << QString();

    // Passwords outside Latin-1 count character for character. An archive made
    // with question marks holds what the earlier build wrote for any password
    // of as many characters outside Latin-1; such a password opens it, the
    // object then holds the question-mark form, and the log shows one accepted
    // password, not a rejected one before it.
    const QString secret = QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442");
    const QString mixed = QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C-caf\u00E91");
    const QString mixedAsQuestionMarks = QString(6, QLatin1Char('?')) + QStringLiteral("-caf\u00E91");
    const QString emoji = QStringLiteral("\U0001F510key");
    QTest::newRow("a Cyrillic password opens its archive")
        << "archive" << true << secret << secret << int(OpenOk) << accepted << secret;
    QTest::newRow("question marks are refused for an archive made with a Cyrillic password")
        << "archive" << true << secret << "??????" << int(OpenFailed) << rejected << QString();
    QTest::newRow("other Cyrillic letters of the same length are refused")
        << "archive" << true << secret << QStringLiteral("\u0430\u0431\u0432\u0433\u0434\u0435")
        << int(OpenFailed) << rejected << QString();
    QTest::newRow("a mixed-script password opens its archive")
        << "archive" << true << mixed << mixed << int(OpenOk) << accepted << mixed;
    QTest::newRow("a Latin-1 password is no look-alike of its question-mark form")
        << "archive" << true << QStringLiteral("caf\u00E9") << "caf?" << int(OpenFailed) << rejected << QString();
    QTest::newRow("the earlier build's archive opens with the Cyrillic password typed")
        << "archive" << true << "??????" << secret << int(OpenOk) << accepted << "??????";
    QTest::newRow("the earlier build's archive opens with the mixed-script password typed")
        << "archive" << true << mixedAsQuestionMarks << mixed << int(OpenOk) << accepted << mixedAsQuestionMarks;
    QTest::newRow("the earlier build's archive counts an emoji as two question marks")
        << "archive" << false << "??key" << emoji << int(OpenOk) << none << "??key";
    // Five typed characters do not match six marks, so the password is refused and logged.
    QTest::newRow("the earlier build's archive refuses a password of another length")
        << "archive" << true << "??????" << secret.left(5) << int(OpenFailed) << rejected << QString();
}

void tst_ArchiveContainer::openExistingArchive()
{
    QFETCH(QString, setup);
    QFETCH(bool, logging);
    QFETCH(QString, madeWith);
    QFETCH(QString, password);
    QFETCH(int, expected);
    QFETCH(QList<int>, loggedEvents);
    QFETCH(QString, held);

    // Each row gets its own folder, so rows never share a.enc.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.enc"));
    QString hash;
    if (setup == QLatin1String("archive") || setup == QLatin1String("schema2")) {
        zekArchive creator;
        QCOMPARE(creator.createArchive(path, madeWith, Address, logging, true), int(CreateOk));
        hash = creator.mbr_hash;
        creator.closeArchive();
        if (setup == QLatin1String("schema2")) {
            RawArchive raw(path);
            // The archive is built normally, and only then is tc.i changed to 2 over a separate
            // connection.
            QVERIFY(raw.exec(QStringLiteral("update tc set i=2")));
        }
    } else if (setup == QLatin1String("text")) {
        QVERIFY(TestFiles::writeFile(path, "just some words, no database\n"));
    }

    zekArchive archive;
    QSignalSpy loggingSpy(&archive, &zekArchive::loggingEnabled);
    // An address that differs from the one used at creation, so entries logged during this open
    // can be recognised below; it is stored even when the open fails.
    QCOMPARE(archive.openExistingArchive(path, password, QStringLiteral("aa:bb")), expected);
    QCOMPARE(archive.mbr_mac_address, QStringLiteral("aa:bb"));

    if (expected == OpenOk) {
        QCOMPARE(loggingSpy.count(), 1);
        QCOMPARE(loggingSpy.at(0).at(0).toBool(), logging);
        QCOMPARE(archive.mbr_password, held);
        QCOMPARE(archive.mbr_hash, hash);
        QCOMPARE(archive.mbr_logging, logging);
        QVERIFY(QSqlDatabase::contains(archive.connectionName()));
    } else {
        QCOMPARE(loggingSpy.count(), 0);
        // A refused open keeps the password the object held before.
        QCOMPARE(archive.mbr_password, QString::fromLatin1(QuorvexConfig::PresetPassword));
        QVERIFY(archive.mbr_hash.isEmpty());
        QVERIFY(!QSqlDatabase::contains(archive.connectionName()));
    }
    archive.closeArchive();

    // No file must appear for a missing path, and a text file has no log to read.
    if (setup == QLatin1String("missing")) {
        QVERIFY(!QFile::exists(path));
        return;
    }
    if (setup == QLatin1String("text"))
        return;
    RawArchive raw(path);
    QCOMPARE(events(raw), loggedEvents);
    // Column d is 0 in every log row written during the open, and the row count matches the
    // expected events.
    QCOMPARE(raw.column(QStringLiteral("select d from tb")), QVariantList(loggedEvents.size(), 0));
    // Each log entry's h column deciphers to the address passed at open, not to the one used at
    // creation.
    for (const QVariant& h : raw.column(QStringLiteral("select h from tb")))
        QCOMPARE(decipherLogAddress(h.toByteArray()), QStringLiteral("aa:bb"));
}

void tst_ArchiveContainer::reopenConnectionOnAnotherThreadLogsNothing()
{
    const QString path = mbr_dir.filePath(QStringLiteral("reopen.enc"));
    QVERIFY(createArchive(path, Password, true));
    int fileId = 0;
    {
        RawArchive raw(path);
        // Inserted over a separate connection, so the archive object has to read it back itself.
        fileId = raw.insertFile({QStringLiteral("/home/u"), QStringLiteral("a.txt"), QStringLiteral("/home/u/docs"),
                                 QStringLiteral("txt"), 5, 0, 0, StatusArchived},
                                Password);
    }
    QVERIFY(fileId > 0);

    zekArchive archive;
    // This open logs the only accepted-password event; closing afterwards unregisters the
    // connection before the thread reuses the object.
    QCOMPARE(archive.openExistingArchive(path, Password, Address), int(OpenOk));
    const QString hash = archive.mbr_hash;
    archive.closeArchive();
    QVERIFY(!QSqlDatabase::contains(archive.connectionName()));

    bool reopened = false;
    QString fileName;
    QString folderPath;
    // The object was made on the main thread and is used on another; the lambda writes into locals
    // by reference, which are read only after wait returns.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        reopened = archive.reopenConnection(path);
        QString basePath;
        archive.fetchPathInformation(fileId, basePath, fileName, folderPath);
        archive.closeArchive();
    }));
    thread->start();
    // A thread that has not finished within 60 seconds fails the test instead of hanging it.
    QVERIFY(thread->wait(60000));

    QVERIFY(reopened);
    QCOMPARE(fileName, QStringLiteral("a.txt"));
    QCOMPARE(folderPath, QStringLiteral("/home/u/docs"));
    // Password, hash and logging flag from the earlier open survive closeArchive and the reopen on
    // the other thread.
    QCOMPARE(archive.mbr_password, Password);
    QCOMPARE(archive.mbr_hash, hash);
    QVERIFY(archive.mbr_logging);

    RawArchive raw(path);
    // Still just one accepted event, so reopenConnection adds nothing to the log.
    QCOMPARE(events(raw), QList<int>{EventPasswordAccepted});
}

void tst_ArchiveContainer::reopenConnectionOnAMissingPathMakesNoFile()
{
    const QString path = mbr_dir.filePath(QStringLiteral("never-there.enc"));
    zekArchive archive;
    // reopenConnection reports false for a path that does not exist and does not create the file,
    // which SQLite would otherwise do on open.
    QVERIFY(!archive.reopenConnection(path));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QSqlDatabase::contains(archive.connectionName()));
}

void tst_ArchiveContainer::connectionNumbersAreConsecutive()
{
    zekArchive first;
    zekArchive second;
    auto third = std::make_unique<zekArchive>();
    // Objects made in a row get numbers that follow each other and lie above the first number ever
    // seen.
    QVERIFY(first.mbr_connection_number > mbr_first_connection_number);
    QCOMPARE(second.mbr_connection_number, first.mbr_connection_number + 1);
    QCOMPARE(third->mbr_connection_number, first.mbr_connection_number + 2);
    QCOMPARE(second.connectionName(), QStringLiteral("Connection%1").arg(second.mbr_connection_number));

    // The connection is registered under that name while the archive is open.
    const QString path = mbr_dir.filePath(QStringLiteral("named.enc"));
    QCOMPARE(second.createArchive(path, Password, Address, false, true), int(CreateOk));
    QVERIFY(QSqlDatabase::contains(second.connectionName()));
    QCOMPARE(QSqlDatabase::database(second.connectionName(), false).driverName(), QStringLiteral("QSQLITE"));
    // An object that never opened anything has no registered connection.
    QVERIFY(!QSqlDatabase::contains(first.connectionName()));
    // closeArchive returns 0 and removes the connection from QSqlDatabase's registry.
    QCOMPARE(second.closeArchive(), 0);
    QVERIFY(!QSqlDatabase::contains(second.connectionName()));
    // Closing twice does nothing.
    QCOMPARE(second.closeArchive(), 0);
}

void tst_ArchiveContainer::objectsOnSeveralThreadsDoNotInterfere()
{
    constexpr int Threads = 4;
    constexpr int EventsPerThread = 40;

    // One Outcome per thread, indexed by t, so each thread writes only its own entry; the main
    // thread reads them after every wait has returned.
    struct Outcome
    {
        int created = -1;
        int opened = -1;
        uint highestId = 0;
        int items = 0;
        QStringList addresses;
        QStringList listed;
    };
    std::vector<Outcome> outcomes(Threads);
    std::vector<std::unique_ptr<QThread>> threads;

    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back(QThread::create([this, t, &outcomes] {
            Outcome& out = outcomes[t];
            // Every thread has its own file, password and address, so any mixing between threads
            // shows up in the addresses or listed entries.
            const QString path = mbr_dir.filePath(QStringLiteral("thread-%1.enc").arg(t));
            const QString password = QStringLiteral("password %1").arg(t);
            const QString address = QStringLiteral("address %1").arg(t);
            {
                zekArchive archive;
                out.created = archive.createArchive(path, password, address, true, true);
                for (int i = 0; i < EventsPerThread; ++i)
                    archive.logEvent(EventFileExtracted, i + 1);
                archive.closeArchive();
            }
            {
                RawArchive raw(path);
                // An empty base path, so the listed entry becomes the folder path and the file
                // name alone.
                raw.insertFile({QString(), QStringLiteral("file%1.txt").arg(t), QStringLiteral("/t%1").arg(t),
                                QStringLiteral("txt"), t, 0, 0, StatusArchived},
                               password);
            }
            zekArchive reader;
            // Connected without a connection type on the emitting thread, so these lambdas run
            // inside sendLogs and fetchListOfArchivedFiles.
            QObject::connect(&reader, &zekArchive::numberOfLogItems, [&out](uint n) { out.highestId = n; });
            QObject::connect(&reader, &zekArchive::logItem,
                             [&out](QDateTime, int, QString, QString, QString, QString mac, int) {
                                 ++out.items;
                                 if (!out.addresses.contains(mac))
                                     out.addresses.append(mac);
                             });
            QObject::connect(&reader, &zekArchive::archivedFileDetails,
                             [&out](QString entry, qint64, QDateTime, QDate, int) { out.listed.append(entry); });
            // This open logs an accepted-password event on top of the forty, so sendLogs reports
            // 41 items with 41 as the highest id; that shows createArchive itself logs nothing.
            out.opened = reader.openExistingArchive(path, password, address);
            reader.sendLogs();
            reader.fetchListOfArchivedFiles();
            reader.closeArchive();
        }));
    }
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        QVERIFY(thread->wait(120000));

    for (int t = 0; t < Threads; ++t) {
        const Outcome& out = outcomes[t];
        QCOMPARE(out.created, int(CreateOk));
        QCOMPARE(out.opened, int(OpenOk));
        // For example EventsPerThread 40 gives 40 + 1 = 41 for both the highest id and the item
        // count.
        QCOMPARE(out.highestId, uint(EventsPerThread + 1));
        QCOMPARE(out.items, EventsPerThread + 1);
        QCOMPARE(out.addresses, QStringList{QStringLiteral("address %1").arg(t)});
        // For t = 2 the one listed entry is "/t2/file2.txt", folder path and file name joined by
        // "/".
        QCOMPARE(out.listed, QStringList{QStringLiteral("/t%1/file%1.txt").arg(t)});
    }
}

void tst_ArchiveContainer::setEncryptionKeepsTheCipherCursor()
{
    zekArchive archive;
    // A counter preset to 3 must come through setEncryption unchanged, while types and password
    // are replaced.
    archive.mbr_encryption_counter = 3;
    QList<int> types{5, 1, 10};
    QString password = QStringLiteral("set later");
    archive.setEncryption(types, password);
    QCOMPARE(archive.mbr_encryption_counter, 3);
    QCOMPARE(archive.mbr_encryption_types, types);
    QCOMPARE(archive.mbr_password, password);
}

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_ArchiveContainer)
#include "tst_ArchiveContainer.moc"
