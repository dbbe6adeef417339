// Storing one file: the file row writeFileAttributes writes, the chunk rows
// loadFile writes, the status over a store, cancelling and unreadable sources.
#include "StoreTestKit.h"

#include "ArchiveFixtures.h"
#include "ScopedEnv.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"

#include <QtTest>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTestKit;
using ArchiveFixtures::RawArchive;

namespace {

// Tests storing single files into a zekArchive and checks the results by reading the archive's
// database directly. writeFileAttributes inserts a file row in table ta and returns its id, and
// loadFile fills in that file's chunk rows. Each test gets a fresh temporary directory from init()
// and builds an archive with createArchive. It stores a source through writeFileAttributes and
// loadFile, or through storeFile, which returns the new id. It then reads the row's columns, chunk
// rows, status (column q here) and events through RawArchive, and may extract the file back and
// compare bytes. The archive's mbr_cancel flag and getCompletedBytes counter are shared with the
// store, and two tests drive them from other threads while loadFile runs.
int fileStatus(const QString& archivePath, int id)
{
    RawArchive raw(archivePath);
    return raw.value(QStringLiteral("select q from ta where a=?"), {id}).toInt();
}

// Builds the statement by appending the table name directly, so it is only called with literal
// names; each call opens a new RawArchive on the file instead of using the archive's connection.
int rowCount(const QString& archivePath, const QString& table)
{
    RawArchive raw(archivePath);
    return raw.value(QStringLiteral("select count(*) from ") + table).toInt();
}

} // namespace

// Each private slot is one QtTest function, and QtTest runs init() before every one of them.
class tst_StoreFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void chunkRowsOfTheExamples_data();
    void chunkRowsOfTheExamples();
    void cipherSequenceRunsAcrossFiles();
    void fileRowColumns();
    void fieldsOutsideLatin1KeepEveryCharacter();
    void passwordChangesEveryStoredByte();
    void missingFileGetsNoRow();
    void fileIdZeroChangesNothing();
    void unreadableSource();
    void cancelBeforeStore();
    void cancelDuringStore();
    void sourceShorterThanItClaims();
    void fileThatGrewBeforeItsStoreExtractsWhole();
    void bzip2LevelsItRefusesStillGiveStreams_data();
    void bzip2LevelsItRefusesStillGiveStreams();
    void addingToAnOlderArchiveKeepsItsHeader();
    void fileDatesAndModesAsQFileInfoGivesThem_data();
    void fileDatesAndModesAsQFileInfoGivesThem();

private:
    // Replaced in init() before each test, so no test sees another's files, and QTemporaryDir
    // deletes the previous directory when the pointer is reset.
    QScopedPointer<QTemporaryDir> mbr_dir;
    // Only valid after init() has created the directory.
    QString path(const QString& name) const { return mbr_dir->filePath(name); }
};

void tst_StoreFile::init()
{
    mbr_dir.reset(new QTemporaryDir);
    QVERIFY(mbr_dir->isValid());
}

// Each row pairs a source size with the raw length expected in each chunk row: 1000 = 256 + 256 +
// 256 + 232, and 512 splits evenly with nothing left over.
void tst_StoreFile::chunkRowsOfTheExamples_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<qint64>>("rawLengths");

    QTest::newRow("1,000 bytes in 256-byte chunks: four rows, the last 232")
        << 1000 << QList<qint64>{256, 256, 256, 232};
    QTest::newRow("exactly 512 bytes: two rows and no empty third") << 512 << QList<qint64>{256, 256};
    QTest::newRow("one byte: one row") << 1 << QList<qint64>{1};
    QTest::newRow("zero bytes: no row") << 0 << QList<qint64>{};
}

void tst_StoreFile::chunkRowsOfTheExamples()
{
    QFETCH(int, size);
    QFETCH(QList<qint64>, rawLengths);

    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompNone, 9, 8));
    const QByteArray data = mixedData(size, 11);
    QVERIFY(writeFile(path("source.bin"), data));

    // Taken as a difference, so only bytes counted during this store are compared with the file
    // size.
    const qint64 before = archive.getCompletedBytes();
    int result = 0;
    const qint64 id = storeFile(archive, path("source.bin"), QString(), &result);
    QVERIFY(id > 0);
    QCOMPARE(result, int(LoadArchived));
    QCOMPARE(archive.getCompletedBytes() - before, qint64(size));
    QCOMPARE(fileStatus(path("a.enc"), id), int(StatusArchived));
    QCOMPARE(events(path("a.enc")).last(), qMakePair(int(EventFileArchived), id));

    const QList<ChunkRow> rows = chunkRows(path("a.enc"), id);
    QCOMPARE(rows.size(), rawLengths.size());
    // Tracks where each chunk's bytes start in the source: for 1000 bytes the last row covers 768
    // to 999.
    qint64 offset = 0;
    for (int n = 0; n < rows.size(); ++n) {
        QCOMPARE(rows[n].counter, qint64(n));
        QCOMPARE(rows[n].rawLength, rawLengths[n]);
        QCOMPARE(rows[n].cipher, 1);
        // Each chunk is enciphered under W(counter + password + id + hash).
        const QString key = chunkKey(n, Password, id, archive.mbr_hash);
        // The deciphered chunk carries one trailing NUL byte beyond the source bytes it holds.
        QCOMPARE(decipherWithClass(1, rows[n].data, key), data.mid(offset, rawLengths[n]) + '\0');
        offset += rawLengths[n];
    }
}

// With cipher classes {2, 5}, the class chosen for each chunk alternates, and the position carries
// from one file to the next instead of restarting.
void tst_StoreFile::cipherSequenceRunsAcrossFiles()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {2, 5}, CompBZip2, 9, 8));
    QVERIFY(writeFile(path("three.bin"), mixedData(3 * 256, 1)));
    QVERIFY(writeFile(path("two.bin"), mixedData(2 * 256 - 10, 2)));

    const qint64 first = storeFile(archive, path("three.bin"), QString());
    const qint64 second = storeFile(archive, path("two.bin"), QString());
    auto ciphersOf = [&](int id) {
        QList<int> ciphers;
        for (const ChunkRow& row : chunkRows(path("a.enc"), id))
            ciphers.append(row.cipher);
        return ciphers;
    };
    // The first file is 768 bytes, so three chunks get 5, 2, 5; the 502-byte second file then
    // continues with 2, 5.
    QCOMPARE(ciphersOf(first), (QList<int>{5, 2, 5}));
    QCOMPARE(ciphersOf(second), (QList<int>{2, 5}));

    // The zero-byte file enciphers nothing, so it does not move the cursor.
    QVERIFY(writeFile(path("empty.bin"), QByteArray()));
    storeFile(archive, path("empty.bin"), QString());
    const qint64 third = storeFile(archive, path("two.bin"), QString());
    // The last class used was 5, so the next chunk after the empty file gets 2.
    QCOMPARE(chunkRows(path("a.enc"), third).first().cipher, 2);
}

// Only writeFileAttributes is called here, so the row exists but no chunk has been stored.
void tst_StoreFile::fileRowColumns()
{
    // Taken before the archive and the file exist, so the creation and the last column's time must
    // fall between this and after, in whole seconds.
    const uint before = uint(QDateTime::currentSecsSinceEpoch());
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    QVERIFY(QDir(mbr_dir->path()).mkpath(QStringLiteral("docs/sub")));
    const QString file = path("docs/sub/report.tar.gz");
    QVERIFY(writeFile(file, mixedData(3000, 5)));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QString hidden = path("docs/.profile");
    QVERIFY(writeFile(hidden, "x"));

    QFileInfo info(file);
    const qint64 id = archive.writeFileAttributes(info, mbr_dir->path());
    const uint after = uint(QDateTime::currentSecsSinceEpoch());
    QVERIFY(id > 0);
    QFileInfo hiddenInfo(hidden);
    const qint64 hiddenId = archive.writeFileAttributes(hiddenInfo, QString());
    QVERIFY(hiddenId > id);

    RawArchive raw(path("a.enc"));
    QSqlQuery row(raw.db());
    QVERIFY(row.exec(QStringLiteral("select b, c, d, f, g, h, i, j, k, l, m, n, o, p, q from ta where a=%1").arg(id)));
    QVERIFY(row.next());
    QCOMPARE(ArchiveFixtures::decipherFileField(row.value(0).toByteArray(), Password), mbr_dir->path());
    QCOMPARE(ArchiveFixtures::decipherFileField(row.value(1).toByteArray(), Password), QStringLiteral("report.tar.gz"));
    // Column b holds the base path passed in, c the file name and d the file's own directory; f
    // keeps only the last suffix, "gz" from "report.tar.gz".
    QCOMPARE(ArchiveFixtures::decipherFileField(row.value(2).toByteArray(), Password), path("docs/sub"));
    QCOMPARE(ArchiveFixtures::decipherFileField(row.value(3).toByteArray(), Password), QStringLiteral("gz"));
    // The expected mode adds ReadUser and WriteUser to what was set, because QFileInfo reports the
    // User flags for the running user, who owns this file.
    QCOMPARE(row.value(4).toInt(), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                       | QFile::ReadGroup));
    QCOMPARE(row.value(5).toUInt(), uint(::getuid()));
    QCOMPARE(row.value(6).toUInt(), uint(::getgid()));
    QCOMPARE(row.value(7).toBool(), false);
    QCOMPARE(row.value(8).toInt(), 0);
    QVERIFY(row.value(9).isNull());
    // Creation: the birth time where the file system keeps one, else the status-change time.
    QVERIFY(row.value(10).toUInt() >= before && row.value(10).toUInt() <= after);
    QCOMPARE(row.value(11).toUInt(), uint(1000000000));
    QCOMPARE(row.value(12).toLongLong(), qint64(3000));
    QVERIFY(row.value(13).toUInt() >= before && row.value(13).toUInt() <= after);
    // Still in progress, since no chunk has been stored yet.
    QCOMPARE(row.value(14).toInt(), int(StatusInProgress));

    // A name starting with a dot is flagged in column j, and its suffix is the text after that
    // dot.
    QCOMPARE(raw.value(QStringLiteral("select j from ta where a=?"), {hiddenId}).toBool(), true);
    QCOMPARE(ArchiveFixtures::decipherFileField(
                 raw.value(QStringLiteral("select f from ta where a=?"), {hiddenId}).toByteArray(), Password),
             QStringLiteral("profile"));
}

// Non-Latin-1 characters in the folder and file names must come back unchanged from the enciphered
// text columns.
void tst_StoreFile::fieldsOutsideLatin1KeepEveryCharacter()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    const QString folder = QStringLiteral("Πfolder");
    QVERIFY(QDir(mbr_dir->path()).mkdir(folder));
    const QString file = path(folder + QStringLiteral("/naïve€.txt"));
    QVERIFY(writeFile(file, "text"));
    const qint64 id = storeFile(archive, file, path(folder));
    QVERIFY(id > 0);

    RawArchive raw(path("a.enc"));
    auto field = [&](const char* column) {
        return ArchiveFixtures::decipherFileField(
            raw.value(QStringLiteral("select %1 from ta where a=?").arg(QLatin1String(column)), {id}).toByteArray(),
            Password);
    };
    QCOMPARE(field("c"), QStringLiteral("naïve€.txt"));
    QCOMPARE(field("b"), path(folder));
    QCOMPARE(field("d"), path(folder));
    QCOMPARE(field("f"), QStringLiteral("txt"));
}

// The two archives differ only in password, so every enciphered text column and chunk must differ
// between them.
void tst_StoreFile::passwordChangesEveryStoredByte()
{
    QVERIFY(writeFile(path("same.txt"), mixedData(700, 9)));
    zekArchive first, second;
    QVERIFY(createArchive(first, path("one.enc"), {1}, CompNone, 9, 8));
    QVERIFY(createArchive(second, path("two.enc"), {1}, CompNone, 9, 8, false, QStringLiteral("another one")));
    const qint64 idOne = storeFile(first, path("same.txt"), mbr_dir->path());
    const qint64 idTwo = storeFile(second, path("same.txt"), mbr_dir->path());
    // Both archives are new and store one file each, so they give the same id.
    QCOMPARE(idOne, idTwo);

    RawArchive one(path("one.enc")), two(path("two.enc"));
    for (const char* column : {"b", "c", "d", "f"}) {
        const QString select = QStringLiteral("select %1 from ta where a=?").arg(QLatin1String(column));
        QVERIFY2(one.value(select, {idOne}).toByteArray() != two.value(select, {idTwo}).toByteArray(), column);
    }
    const QList<ChunkRow> chunksOne = chunkRows(path("one.enc"), idOne);
    const QList<ChunkRow> chunksTwo = chunkRows(path("two.enc"), idTwo);
    // 700 bytes make three chunks: 256, 256 and 188.
    QCOMPARE(chunksOne.size(), 3);
    QCOMPARE(chunksTwo.size(), 3);
    for (int n = 0; n < 3; ++n)
        QVERIFY(chunksOne[n].data != chunksTwo[n].data);
}

// A path that does not exist yields id 0 and leaves table ta empty.
void tst_StoreFile::missingFileGetsNoRow()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    QFileInfo info(path("nowhere/none.txt"));
    QCOMPARE(archive.writeFileAttributes(info, QString()), 0);
    QCOMPARE(rowCount(path("a.enc"), QStringLiteral("ta")), 0);
}

void tst_StoreFile::fileIdZeroChangesNothing()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompNone, 9, 8));
    QVERIFY(writeFile(path("f.bin"), mixedData(600)));
    const qint64 id = storeFile(archive, path("f.bin"), QString());
    QVERIFY(id > 0);
    const QByteArray before = TestFiles::readFile(path("a.enc"));

    // File id 0 is refused with LoadNoFileId before anything is written, so the archive file stays
    // identical byte for byte.
    QCOMPARE(archive.loadFile(path("f.bin"), 0), int(LoadNoFileId));
    QCOMPARE(TestFiles::readFile(path("a.enc")), before);
}

// The source has no permission bits at all; the row is still written, but it is marked unreadable,
// with no chunk rows and no event.
void tst_StoreFile::unreadableSource()
{
    // Permission bits do not stop root from reading, so the test would not see an unreadable file.
    if (::geteuid() == 0)
        QSKIP("root reads every file; the test runner drops to an unprivileged user");
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompBZip2, 9, 8));
    QVERIFY(writeFile(path("locked.bin"), mixedData(900)));
    QVERIFY(QFile::setPermissions(path("locked.bin"), QFileDevice::Permissions()));

    int result = 0;
    const qint64 id = storeFile(archive, path("locked.bin"), QString(), &result);
    QVERIFY(id > 0);
    QCOMPARE(result, int(LoadUnreadable));
    QCOMPARE(fileStatus(path("a.enc"), id), int(StatusUnreadable));
    QVERIFY(chunkRows(path("a.enc"), id).isEmpty());
    QVERIFY(events(path("a.enc")).isEmpty());
    // Puts owner read and write back on the source after the checks.
    QFile::setPermissions(path("locked.bin"), QFile::ReadOwner | QFile::WriteOwner);
}

// With mbr_cancel already set, a non-empty store aborts before its first chunk and leaves the row
// in progress with nothing counted.
void tst_StoreFile::cancelBeforeStore()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompBZip2, 9, 8));
    QVERIFY(writeFile(path("f.bin"), mixedData(2000)));
    QVERIFY(writeFile(path("empty.bin"), QByteArray()));
    archive.mbr_cancel = true;

    int result = 0;
    const qint64 id = storeFile(archive, path("f.bin"), QString(), &result);
    QCOMPARE(result, int(LoadAborted));
    QCOMPARE(fileStatus(path("a.enc"), id), int(StatusInProgress));
    QVERIFY(chunkRows(path("a.enc"), id).isEmpty());
    QCOMPARE(archive.getCompletedBytes(), qint64(0));

    // A file of zero bytes never reaches the test of the flag.
    const qint64 emptyId = storeFile(archive, path("empty.bin"), QString(), &result);
    QCOMPARE(result, int(LoadArchived));
    QCOMPARE(fileStatus(path("a.enc"), emptyId), int(StatusArchived));
    QCOMPARE(events(path("a.enc")), (QList<QPair<int, qint64>>{{EventFileArchived, emptyId}}));
}

void tst_StoreFile::cancelDuringStore()
{
    // The archive works over a connection of a worker thread, as a job's does.
    // Our own write lock holds the first chunk row back; its bytes are counted
    // before the insert, which tells us the store is inside its first round.
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompNone, 9, 8));
    QVERIFY(writeFile(path("f.bin"), mixedData(256 * 40)));
    QFileInfo info(path("f.bin"));
    const qint64 id = archive.writeFileAttributes(info, QString());
    QVERIFY(id > 0);
    // Closes the main thread's connection, so the worker can open its own with reopenConnection.
    archive.closeArchive();

    RawArchive blocker(path("a.enc"));
    // An immediate transaction takes SQLite's write lock, so the worker's first chunk insert waits
    // for it.
    QVERIFY(blocker.exec(QStringLiteral("begin immediate")));

    // Starts at -1, so a failed reopenConnection shows up as a value that is not LoadAborted.
    std::atomic<int> result{-1};
    QScopedPointer<QThread> worker(QThread::create([&] {
        if (archive.reopenConnection(path("a.enc")))
            result = archive.loadFile(path("f.bin"), id);
        archive.closeArchive();
    }));
    worker->start();
    // Waits up to four seconds until the first 256 bytes are counted, meaning the store is blocked
    // on its first insert.
    QTRY_COMPARE_WITH_TIMEOUT(archive.getCompletedBytes(), qint64(256), 4000);
    archive.mbr_cancel = true;
    // Rolling back frees the lock, so the pending insert completes; the flag set just before stops
    // the loop before a second chunk.
    QVERIFY(blocker.exec(QStringLiteral("rollback")));
    QVERIFY(worker->wait(30000));

    QCOMPARE(result.load(), int(LoadAborted));
    const QList<ChunkRow> rows = chunkRows(path("a.enc"), id);
    // The file holds 40 chunks, so a single row at counter 0 shows the store stopped after its
    // first round.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().counter, qint64(0));
    QCOMPARE(fileStatus(path("a.enc"), id), int(StatusInProgress));
    QVERIFY(events(path("a.enc")).isEmpty());
}

void tst_StoreFile::sourceShorterThanItClaims()
{
    // Kernel attribute files report a size of a page and hold a few bytes:
    // reads come back empty long before the reported end. The store must end
    // instead of going round without end, with what the read gave and the
    // row's size saying so.
    const QString attribute = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    QFileInfo info(attribute);
    // A claimed size above 256 means the store would need more than one chunk round if it trusted
    // that size.
    if (!info.isReadable() || info.size() <= 256)
        QSKIP("needs a readable kernel attribute file that claims more bytes than it holds");

    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompNone, 9, 8));
    const qint64 id = archive.writeFileAttributes(info, QString());
    QVERIFY(id > 0);

    // A watchdog ends a store that loops, so a regression fails instead of hanging.
    std::atomic<bool> done{false}, watchdogFired{false};
    // Waits at most 200 × 50 ms, ten seconds in all, and sets mbr_cancel only if the store has
    // still not returned.
    QScopedPointer<QThread> watchdog(QThread::create([&] {
        for (int i = 0; i < 200 && !done; ++i)
            QThread::msleep(50);
        if (!done) {
            watchdogFired = true;
            archive.mbr_cancel = true;
        }
    }));
    watchdog->start();
    const int result = archive.loadFile(attribute, id);
    // Set before waiting, so the watchdog leaves its loop at the next 50 ms check instead of
    // sleeping out its full time.
    done = true;
    watchdog->wait();

    QVERIFY(!watchdogFired);
    QCOMPARE(result, int(LoadArchived));
    QCOMPARE(fileStatus(path("a.enc"), id), int(StatusArchived));
    // Called after the store and before extractTo, as the other extracting tests do; it returns 1
    // for this file.
    QCOMPARE(archive.updateEncryptionCompressionType(CompNone, 1, id), 1);
    QFile file(attribute);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray held = file.readAll();
    QVERIFY(held.size() < info.size());
    RawArchive raw(path("a.enc"));
    // Column o ends up holding the number of bytes actually read, not the size the attribute file
    // reported.
    QCOMPARE(raw.value(QStringLiteral("select o from ta where a=?"), {id}).toLongLong(), qint64(held.size()));
    QCOMPARE(archive.extractTo(path("out.txt"), id), int(ExtractOk));
    QCOMPARE(TestFiles::readFile(path("out.txt")), held);
}

void tst_StoreFile::fileThatGrewBeforeItsStoreExtractsWhole()
{
    // The job writes the row from what the walk saw and stores the file a
    // moment later; a file still being written has grown by then.
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompGZip, 9, 8));
    QVERIFY(writeFile(path("log.txt"), mixedData(600, 3)));
    QFileInfo seenByTheWalk(path("log.txt"));
    QCOMPARE(seenByTheWalk.size(), qint64(600));
    // The row is written while the file holds 600 bytes, and the file is rewritten to 1000 bytes
    // before loadFile runs.
    const qint64 id = archive.writeFileAttributes(seenByTheWalk, QString());
    QVERIFY(id > 0);

    const QByteArray grown = mixedData(1000, 3);
    QVERIFY(writeFile(path("log.txt"), grown));
    QCOMPARE(archive.loadFile(path("log.txt"), id), int(LoadArchived));
    QCOMPARE(archive.updateEncryptionCompressionType(CompGZip, 1, id), 1);

    RawArchive raw(path("a.enc"));
    // The stored size follows what the store read, 1000 bytes, not the 600 the row was written
    // with.
    QCOMPARE(raw.value(QStringLiteral("select o from ta where a=?"), {id}).toLongLong(), qint64(1000));
    QCOMPARE(archive.extractTo(path("out.txt"), id), int(ExtractOk));
    QCOMPARE(TestFiles::readFile(path("out.txt")), grown);
}

// bzip2 refuses block sizes outside 1 to 9 and would keep the chunk as it
// was; a level from a hand-edited settings file is taken as the nearest one it
// takes, so every chunk is a stream, whatever the data looks like.
void tst_StoreFile::bzip2LevelsItRefusesStillGiveStreams_data()
{
    // Each row gives a configured level, the source content and the four bytes every deciphered
    // chunk must start with.
    QTest::addColumn<uint>("level");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("header");

    const QByteArray text = mixedData(700, 4);
    QTest::newRow("level 0, text") << 0u << text << QByteArray("BZh1");
    // Content that already starts with a bzip2 header must still be compressed, not kept as it
    // was.
    QTest::newRow("level 0, a bzip2 file") << 0u << "BZh91AY&SY" + text << QByteArray("BZh1");
    QTest::newRow("level 10, a bzip2 stream at the start of the third chunk")
        << 10u << text.left(512) + "BZh11AY&SY" + text << QByteArray("BZh9");
    // The largest unsigned value must map to 9 like 10 does.
    QTest::newRow("level 4294967295") << 4294967295u << text << QByteArray("BZh9");
    QTest::newRow("level 4 is kept") << 4u << text << QByteArray("BZh4");
}

void tst_StoreFile::bzip2LevelsItRefusesStillGiveStreams()
{
    QFETCH(uint, level);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, header);

    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompBZip2, level, 8));
    QVERIFY(writeFile(path("s.bin"), content));
    int result = 0;
    const qint64 id = storeFile(archive, path("s.bin"), QString(), &result);
    QCOMPARE(result, int(LoadArchived));

    const QList<ChunkRow> rows = chunkRows(path("a.enc"), id);
    // Rounds up to whole 256-byte chunks: 700 bytes give 3, and 512 + 10 + 700 = 1222 bytes give
    // 5.
    QCOMPARE(rows.size(), int((content.size() + 255) / 256));
    for (const ChunkRow& row : rows) {
        const QByteArray deciphered =
            decipherWithClass(1, row.data, chunkKey(row.counter, Password, id, archive.mbr_hash));
        // On failure the message shows the first four bytes that were found.
        QVERIFY2(deciphered.startsWith(header), deciphered.left(4).constData());
    }
    QCOMPARE(archive.extractTo(path("out.bin"), id), int(ExtractOk));
    QCOMPARE(TestFiles::readFile(path("out.bin")), content);
}

// An older build's archive may hold BZip2 chunks kept as they were, so it is
// never marked as holding streams only: files added to it keep the meaning its
// other chunks have, and what is added is a stream all the same.
void tst_StoreFile::addingToAnOlderArchiveKeepsItsHeader()
{
    {
        // Scoped so this archive is destroyed before the raw edit below changes its file.
        zekArchive maker;
        QVERIFY(createArchive(maker, path("a.enc"), {1}, CompBZip2, 9, 8));
    }
    // Clearing column h of tc makes the archive look as if it came from an older build.
    QVERIFY(RawArchive(path("a.enc")).exec(QStringLiteral("update tc set h=NULL")));

    zekArchive archive;
    // Level 0 is set before opening; the chunks below start with BZh1, the same mapping the level
    // test shows.
    archive.setCompression(CompBZip2, 0);
    QCOMPARE(archive.openExistingArchive(path("a.enc"), Password, MacAddress), int(OpenOk));
    QVERIFY(!archive.mbr_bzip2_chunks_are_streams);
    const QByteArray content = mixedData(600, 6);
    QVERIFY(writeFile(path("s.bin"), content));
    int result = 0;
    const qint64 id = storeFile(archive, path("s.bin"), QString(), &result);
    QCOMPARE(result, int(LoadArchived));
    for (const ChunkRow& row : chunkRows(path("a.enc"), id)) {
        const QString key = chunkKey(row.counter, Password, id, archive.mbr_hash);
        QVERIFY(decipherWithClass(1, row.data, key).startsWith("BZh1"));
    }
    QCOMPARE(archive.extractTo(path("out.bin"), id), int(ExtractOk));
    QCOMPARE(TestFiles::readFile(path("out.bin")), content);
    archive.closeArchive();

    RawArchive raw(path("a.enc"));
    // Closing the archive must not write the mark back, so h stays NULL.
    QVERIFY(raw.value(QStringLiteral("select h from tc")).isNull());
}

namespace {

// What the row has always held for a time QFileInfo gives: whole seconds since
// 1970, 0xFFFFFFFF for an unknown time or one that does not fit.
uint asStored(const QDateTime& time)
{
    // An invalid time is stored as 0xFFFFFFFF.
    if (!time.isValid())
        return uint(-1);
    const qint64 seconds = time.toSecsSinceEpoch();
    // Negative values and anything from 0xFFFFFFFF up become 0xFFFFFFFF, so that value itself
    // never stands for a real time.
    return seconds < 0 || seconds >= qint64(0xFFFFFFFF) ? uint(-1) : uint(seconds);
}

} // namespace

void tst_StoreFile::fileDatesAndModesAsQFileInfoGivesThem_data()
{
    // The seconds and nanoseconds are set as both the access and the modification time;
    // storedModified is the value expected in column n.
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("nanoseconds");
    QTest::addColumn<int>("mode");
    QTest::addColumn<uint>("storedModified");

    // Local times are Berlin's (CET in winter, CEST in summer).
    QTest::newRow("winter, 0644") << qint64(1610708400) << 0 << 0644 << uint(1610708400);
    QTest::newRow("summer, a fraction, 0600") << qint64(1626343200) << 999999999 << 0600 << uint(1626343200);
    QTest::newRow("the hour that repeats, first, 0755") << qint64(1635640200) << 0 << 0755 << uint(1635640200);
    // These two times are 3600 seconds apart, and both fall in the hour that local time repeats.
    QTest::newRow("the hour that repeats, second, 0500") << qint64(1635643800) << 500000000 << 0500
                                                         << uint(1635643800);
    QTest::newRow("the first hour of summer time, 0444") << qint64(1616893200) << 0 << 0444 << uint(1616893200);
    // Later than 2038, but still below 0xFFFFFFFF, so it fits in the unsigned column.
    QTest::newRow("after 2038, 0640") << qint64(2222035200) << 0 << 0640 << uint(2222035200);
    QTest::newRow("the last second that fits, 0000") << qint64(0xFFFFFFFE) << 0 << 0 << uint(0xFFFFFFFE);
    QTest::newRow("the first that does not, 0777") << qint64(0xFFFFFFFF) << 0 << 0777 << uint(-1);
    QTest::newRow("before 1970, 0700") << qint64(-315619200) << 0 << 0700 << uint(-1);
    QTest::newRow("1970 itself") << qint64(0) << 0 << 0644 << uint(-1);
    // One millisecond is truncated to 0 seconds, which is stored as 0.
    QTest::newRow("a millisecond after 1970") << qint64(0) << 1000000 << 0644 << uint(0);
}

// The row's dates and mode are what QFileInfo gives for the file, read under a
// time zone with summer time.
void tst_StoreFile::fileDatesAndModesAsQFileInfoGivesThem()
{
    QFETCH(qint64, seconds);
    QFETCH(int, nanoseconds);
    QFETCH(int, mode);
    QFETCH(uint, storedModified);

    const ScopedEnv zone("TZ", QStringLiteral("Europe/Berlin"));
    // Makes the C library read the TZ that was just set.
    tzset();
    const auto restoreZone = qScopeGuard([] { tzset(); });

    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    const QString file = path("dated.txt");
    QVERIFY(writeFile(file, "dated"));
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // Sets the access and modification times together with nanoseconds, following symlinks since
    // the flags are 0.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    // chmod sets the mode exactly as given, so the umask has no effect on it.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);

    QFileInfo info(file);
    const qint64 id = archive.writeFileAttributes(info, mbr_dir->path());
    QVERIFY(id > 0);

    const QFileInfo fresh(file);
    const QDateTime born = fresh.birthTime();
    RawArchive raw(path("a.enc"));
    QCOMPARE(raw.value(QStringLiteral("select n from ta where a=?"), {id}).toUInt(), storedModified);
    QCOMPARE(raw.value(QStringLiteral("select n from ta where a=?"), {id}).toUInt(), asStored(fresh.lastModified()));
    QCOMPARE(raw.value(QStringLiteral("select m from ta where a=?"), {id}).toUInt(),
             asStored(born.isValid() ? born : fresh.metadataChangeTime()));
    // Column g must equal Qt's permission flags as QFileInfo gives them, not the raw mode bits.
    QCOMPARE(raw.value(QStringLiteral("select g from ta where a=?"), {id}).toInt(), int(fresh.permissions()));
}

// Runs every test with a QCoreApplication, which needs no GUI.
QTEST_GUILESS_MAIN(tst_StoreFile)
#include "tst_StoreFile.moc"
