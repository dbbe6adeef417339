// Files that are not sound archives: each is refused or read as empty fields,
// without a crash, and a refused open leaves the file exactly as it was.

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/hash/zekHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace ArchiveFixtures;

namespace {

// Every archive here is made and opened with this one password, so a refused open comes from what
// a builder did to the file.
const QString Password = QStringLiteral("bad input password");

// A sound archive without logging holding a few files and chunks, so that it
// spans many pages.
bool makeArchive(const QString& path, bool logging = false)
{
    if (!createArchive(path, Password, logging))
        return false;
    // The file rows and their td rows go in through one transaction; makeArchive reports success
    // only when the commit at the end succeeds.
    RawArchive raw(path);
    raw.db().transaction();
    // Forty files, i from 0 to 39: sizes 100 to 139, folders d0, d1, d2 in turn, and one 4000-byte
    // td row each from TestFiles::randomBytes(4000, i).
    for (int i = 0; i < 40; ++i) {
        // The id that insertFile returns becomes the td row's b, which ties each 4000-byte row to
        // its file.
        const qint64 id = raw.insertFile({QStringLiteral("/home/u"), QStringLiteral("file%1.txt").arg(i),
                                       QStringLiteral("/home/u/d%1").arg(i % 3), QStringLiteral("txt"), 100 + i,
                                       1234567890u, 1234567890u, StatusArchived},
                                      Password);
        raw.exec(QStringLiteral("insert into td (b, e, f, c, d) values (?, 1, 4000, 0, ?)"),
                 {id, TestFiles::randomBytes(4000, quint32(i))});
    }
    return raw.db().commit();
}

using Builder = std::function<bool(const QString& path)>;

// Counts what the archive's signals delivered during one open, along with the ids that the
// extraction list gathered.
struct Outcome
{
    int listed = 0;
    int logItems = 0;
    QList<qint64> ids;
};

} // namespace

// Needed so that QTest::addColumn and QFETCH can carry a builder function through the test data.
Q_DECLARE_METATYPE(Builder)

class tst_ArchiveBadInput : public QObject
{
    Q_OBJECT

private slots:
    void openLeavesTheFileUnchanged_data();
    void openLeavesTheFileUnchanged();
    void wrongPasswordOnALoggingArchiveAddsOnlyTheRejection();
    void openRollsBackAnInterruptedWrite();
};

// Each row builds a broken file and names the open result it must get and the number of listed
// files; -1 leaves the count unchecked, because a truncated last page makes the number of
// surviving rows uncertain.
void tst_ArchiveBadInput::openLeavesTheFileUnchanged_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("expectedListed");

    QTest::newRow("a text file") << Builder([](const QString& p) {
        return TestFiles::writeFile(p, "Dear diary, today I made a file that is not a database.\n");
    }) << int(OpenFailed) << 0;
    QTest::newRow("random bytes") << Builder([](const QString& p) { return TestFiles::writeFile(p, TestFiles::randomBytes(8192, 7)); })
                                  << int(OpenFailed) << 0;
    QTest::newRow("zero-length file") << Builder([](const QString& p) { return TestFiles::writeFile(p, QByteArray()); })
                                      << int(OpenFailed) << 0;
    // The 16-byte SQLite header string with its terminating zero, then 4080 bytes of garbage,
    // which fill a 4096-byte first page.
    QTest::newRow("SQLite magic followed by garbage") << Builder([](const QString& p) {
        return TestFiles::writeFile(p, QByteArray("SQLite format 3\0", 16) + TestFiles::randomBytes(4080, 8));
    }) << int(OpenFailed) << 0;
    QTest::newRow("SQLite database without tc") << Builder([](const QString& p) {
        RawArchive raw(p);
        return raw.exec(QStringLiteral("create table other (x)"))
               && raw.exec(QStringLiteral("insert into other values (1)"));
    }) << int(OpenFailed) << 0;
    QTest::newRow("SQLite database in write-ahead-log mode") << Builder([](const QString& p) {
        RawArchive raw(p);
        return raw.exec(QStringLiteral("pragma journal_mode=wal")) && raw.exec(QStringLiteral("create table x (a)"));
    }) << int(OpenFailed) << 0;
    // Besides the journal mode, the verifier becomes the single byte 00, so this row expects a
    // refusal either way.
    QTest::newRow("archive in write-ahead-log mode with a wrong verifier") << Builder([](const QString& p) {
        return makeArchive(p) && RawArchive(p).exec(QStringLiteral("pragma journal_mode=wal"))
               && RawArchive(p).exec(QStringLiteral("update tc set f=x'00'"));
    }) << int(OpenFailed) << 0;
    QTest::newRow("archive without a header row") << Builder([](const QString& p) {
        return makeArchive(p) && RawArchive(p).exec(QStringLiteral("delete from tc"));
    }) << int(OpenFailed) << 0;
    QTest::newRow("verifier that does not decipher") << Builder([](const QString& p) {
        return makeArchive(p) && RawArchive(p).exec(QStringLiteral("update tc set f=?"), {TestFiles::randomBytes(64, 9)});
    }) << int(OpenFailed) << 0;
    // The plain Tiger hash of the password put where the enciphered verifier belongs; it must not
    // open the archive.
    QTest::newRow("verifier stored in the clear") << Builder([](const QString& p) {
        return makeArchive(p) && RawArchive(p).exec(QStringLiteral("update tc set f=?"), {zekHash_Tiger(Password)});
    }) << int(OpenFailed) << 0;
    QTest::newRow("schema version 2") << Builder([](const QString& p) {
        return makeArchive(p, true) && RawArchive(p).exec(QStringLiteral("update tc set i=2"));
    }) << int(OpenFailed) << 0;
    // 4294967297 is 2^32 + 1: keeping only its low 32 bits gives 1, yet the row expects the open
    // to refuse it.
    QTest::newRow("schema version 1 + 2^32, which an int conversion reads as 1") << Builder([](const QString& p) {
        return makeArchive(p, true) && RawArchive(p).exec(QStringLiteral("update tc set i=4294967297"));
    }) << int(OpenFailed) << 0;
    // A real value whose integer part is 1 must be refused as well.
    QTest::newRow("schema version 1.25") << Builder([](const QString& p) {
        return makeArchive(p, true) && RawArchive(p).exec(QStringLiteral("update tc set i=1.25"));
    }) << int(OpenFailed) << 0;
    QTest::newRow("header table replaced by a view") << Builder([](const QString& p) {
        return makeArchive(p) && RawArchive(p).exec(QStringLiteral("alter table tc rename to tc_real"))
               && RawArchive(p).exec(QStringLiteral("create view tc as select * from tc_real"));
    }) << int(OpenFailed) << 0;
    // A listing over this view would never end; the row expects the open itself to fail, so the
    // test never lists it.
    QTest::newRow("file table replaced by an endless view") << Builder([](const QString& p) {
        return makeArchive(p) && RawArchive(p).exec(QStringLiteral("drop table ta"))
               && RawArchive(p).exec(QStringLiteral(
                   "create view ta as with recursive n(a) as (select 1 union all select a+1 from n) "
                   "select a, a as b, a as c, a as d, a as f, 0 as k, 0 as l, 0 as m, 0 as n, 0 as o, 6 as q from n"));
    }) << int(OpenFailed) << 0;
    // The trigger would delete every td row once a log row is written; the byte comparison later
    // shows that nothing was written at all.
    QTest::newRow("trigger on the log") << Builder([](const QString& p) {
        return makeArchive(p, true)
               && RawArchive(p).exec(QStringLiteral("create trigger t after insert on tb begin delete from td; end"));
    }) << int(OpenFailed) << 0;
    // 60 bytes cuts the file inside SQLite's 100-byte database header.
    QTest::newRow("truncated inside the database header") << Builder([](const QString& p) {
        return makeArchive(p) && truncateFile(p, 60);
    }) << int(OpenFailed) << 0;
    // 4096 bytes is one page at SQLite's default page size.
    QTest::newRow("truncated to the first page") << Builder([](const QString& p) {
        return makeArchive(p) && truncateFile(p, 4096);
    }) << int(OpenFailed) << 0;
    QTest::newRow("truncated to half its size") << Builder([](const QString& p) {
        return makeArchive(p) && truncateFile(p, QFileInfo(p).size() / 2);
    }) << int(OpenFailed) << 0;
    // Only the end of the last page is lost: the open succeeds and the listing
    // reads what it can.
    QTest::newRow("truncated inside the last page") << Builder([](const QString& p) {
        return makeArchive(p) && truncateFile(p, QFileInfo(p).size() - 100);
    }) << int(OpenOk) << -1;
    // b gets 5 random bytes, c text where a blob belongs, d 48 random bytes, f an empty blob; all
    // 40 rows must still be listed.
    QTest::newRow("file fields that are garbage") << Builder([](const QString& p) {
        return makeArchive(p)
               && RawArchive(p).exec(QStringLiteral("update ta set b=?, c=?, d=randomblob(48), f=x''"),
                                     {TestFiles::randomBytes(5, 1), QStringLiteral("text, not a blob")});
    }) << int(OpenOk) << 40;
}

// Snapshots the file's bytes and the directory's entries, hidden ones included, then opens the
// file and, on success, runs each read the browser uses; afterwards both snapshots must match and
// no log item may have come.
void tst_ArchiveBadInput::openLeavesTheFileUnchanged()
{
    QFETCH(Builder, build);
    QFETCH(int, expected);
    QFETCH(int, expectedListed);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.enc"));
    QVERIFY(build(path));
    const QByteArray before = TestFiles::readFile(path);
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    Outcome outcome;
    {
        // The archive lives in its own block, so it is destroyed before the file is read again.
        zekArchive archive;
        QObject::connect(&archive, &zekArchive::archivedFileDetails,
                         [&outcome](QString, qint64, QDateTime, QDate, int) { ++outcome.listed; });
        QObject::connect(&archive, &zekArchive::logItem,
                         [&outcome](QDateTime, int, QString, QString, QString, QString, int) { ++outcome.logItems; });
        QCOMPARE(archive.openExistingArchive(path, Password, QStringLiteral("mac")), expected);
        if (expected == OpenOk) {
            archive.fetchListOfArchivedFiles();
            archive.assembleTotalExtractionList(outcome.ids);
            // getTotalSize gets a copy, so nothing it does to its list can alter outcome.ids,
            // which the loop below walks.
            QList<qint64> ids = outcome.ids;
            archive.getTotalSize(ids);
            // The per-file reads run for each id, and their results go unchecked: the test only
            // needs them to return and to leave the file alone.
            for (qint64 id : outcome.ids) {
                QString base, name, folder;
                archive.fetchPathInformation(id, base, name, folder);
                int cipher = 0, compression = 0;
                archive.fetchEncryptionCompressionType(id, cipher, compression);
            }
            // The OpenOk rows are built without logging, so sendLogs must send nothing, and the
            // zero count below checks that.
            archive.sendLogs();
        }
    }

    // -1 skips the count, for the row truncated inside its last page.
    if (expectedListed >= 0)
        QCOMPARE(outcome.listed, expectedListed);
    QCOMPARE(outcome.logItems, 0);
    // Byte for byte: even a successful open followed by these reads must not write to the file.
    QVERIFY2(TestFiles::readFile(path) == before, "the file changed");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
}

// With logging on and the verifier replaced by 64 random bytes, the open fails as a wrong password
// would, and its only write may be one rejection event in tb; ta and td keep their 40 rows each.
void tst_ArchiveBadInput::wrongPasswordOnALoggingArchiveAddsOnlyTheRejection()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logging.enc"));
    QVERIFY(makeArchive(path, true));
    QVERIFY(RawArchive(path).exec(QStringLiteral("update tc set f=?"), {TestFiles::randomBytes(64, 3)}));

    zekArchive archive;
    QCOMPARE(archive.openExistingArchive(path, Password, QStringLiteral("mac")), int(OpenFailed));

    RawArchive raw(path);
    // A QVariantList comparison that fails on any extra event, not only on a missing rejection.
    QCOMPARE(raw.column(QStringLiteral("select c from tb")), QVariantList{int(EventPasswordRejected)});
    QCOMPARE(raw.value(QStringLiteral("select count(*) from ta")).toInt(), 40);
    QCOMPARE(raw.value(QStringLiteral("select count(*) from td")).toInt(), 40);
}

void tst_ArchiveBadInput::openRollsBackAnInterruptedWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.enc"));
    const QString copy = dir.filePath(QStringLiteral("crashed.enc"));
    QVERIFY(makeArchive(path));
    // The files frozen in the middle of a large write, as a killed job leaves them.
    QStringList unfinished;
    // Fifty 4000-byte rows with c from 0 to 49, all with b 999, so the count below finds any that
    // survive.
    for (int i = 0; i < 50; ++i)
        unfinished << QStringLiteral("insert into td (b, e, f, c, d) values (999, 1, 4000, %1, randomblob(4000))").arg(i);
    unfinished << QStringLiteral("update tc set i=7");
    // copyWithHotJournal leaves the copy as an interrupted job would, and opening it must undo
    // these writes while the 40 files still list.
    QVERIFY(copyWithHotJournal(path, copy, unfinished));

    zekArchive archive;
    int listed = 0;
    QObject::connect(&archive, &zekArchive::archivedFileDetails,
                     [&listed](QString, qint64, QDateTime, QDate, int) { ++listed; });
    QCOMPARE(archive.openExistingArchive(copy, Password, QStringLiteral("mac")), int(OpenOk));
    archive.fetchListOfArchivedFiles();
    QCOMPARE(listed, 40);
    archive.closeArchive();
    // After closing, no journal is left beside the copy: the rollback is finished, not still
    // pending.
    QVERIFY(!QFile::exists(copy + QStringLiteral("-journal")));
    RawArchive raw(copy);
    QCOMPARE(raw.value(QStringLiteral("select count(*) from td where b=999")).toInt(), 0);
    // integrity_check returns the single text ok for a sound database.
    QCOMPARE(raw.value(QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_ArchiveBadInput)
#include "tst_ArchiveBadInput.moc"
