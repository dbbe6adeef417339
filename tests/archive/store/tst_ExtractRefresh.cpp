// Extracting a stored version to a file, damaged archives, and refreshing a
// version whose source has changed.
#include "StoreTestKit.h"

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"
#include "codec/compression/zekBZIP2.h"
#include "codec/compression/zekGZIP.h"
#include "codec/encryption/zekCiphers.h"

#include <QDir>
#include <QtTest>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTestKit;
using ArchiveFixtures::RawArchive;

namespace {

// Keeps only the event codes of the archive's log, oldest first; tests compare the whole list to
// prove that an operation logged exactly one event or none.
QList<int> eventCodes(const QString& archivePath)
{
    QList<int> codes;
    for (const auto& event : events(archivePath))
        codes.append(event.first);
    return codes;
}

// Each value names one edit made to a stored three-chunk file's rows over a separate connection
// before extraction; damagedChunks applies it and expects ExtractDamagedChunk for every value.
enum class Damage {
    FlipMiddleByte,
    FlipLastByte,
    CutShort,
    EmptyData,
    DeleteMiddleRow,
    DeleteMiddleRowAndSize,
    DeleteLastRow,
    DeleteEveryRow,
    RaiseRawLength,
    LowerRawLength,
    ZeroRawLength,
    RepeatCounter,
    OtherCipher,
    OtherCompression,
};

// What a BZip2 chunk row holds, deciphered.
enum class BZip2Chunk {
    // The chunk row left exactly as the archive wrote it.
    SoundStream,
    StreamWithItsHeaderDamaged, // a byte of the first cipher block flipped
    KeptAsItWas,                // the data itself, as builds could store it that bzip2 refused
};

} // namespace
// Registered with the meta-type system so QTest::addColumn and QFETCH can carry these enums.
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(BZip2Chunk)

class tst_ExtractRefresh : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so each test starts with an empty folder and its own a.enc.
    void init();

    void zeroByteFile();
    void replacesExistingDestination();
    void destinationInMissingFolder();
    void noFileRow();
    void cancelBeforeExtraction();
    void cancelDuringExtraction();
    void failedWrite_data();
    void failedWrite();
    void damagedChunks_data();
    void damagedChunks();
    void damagedArchiveFile_data();
    void damagedArchiveFile();
    void chunkThatRestoresPastItsLength_data();
    void chunkThatRestoresPastItsLength();
    void bzip2ChunksThatAreNoStream_data();
    void bzip2ChunksThatAreNoStream();
    void oneObjectExtractsFilesOfEverySetting();
    void aDamagedChunkNeverGivesTheBytesOfTheOneBefore_data();
    void aDamagedChunkNeverGivesTheBytesOfTheOneBefore();
    void rowsReadTogetherComeInTheOrderAsked();

    void refresh_data();
    void refresh();
    void refreshFindsANameOutsideLatin1();

private:
    // Writes name into the temporary folder and stores it with that folder as the base path,
    // reading the chunks from a copy made there; returns 0 unless the store reported LoadArchived,
    // so callers check for an id above 0.
    qint64 store(zekArchive& archive, const QByteArray& data, const QString& name = QStringLiteral("source.bin"));

    // Replaced in init for each test; the folder and everything in it go with the pointer.
    QScopedPointer<QTemporaryDir> mbr_dir;
    QString path(const QString& name) const { return mbr_dir->filePath(name); }
};

void tst_ExtractRefresh::init()
{
    mbr_dir.reset(new QTemporaryDir);
    QVERIFY(mbr_dir->isValid());
}

qint64 tst_ExtractRefresh::store(zekArchive& archive, const QByteArray& data, const QString& name)
{
    if (!writeFile(path(name), data))
        return 0;
    int result = 0;
    const qint64 id = storeFile(archive, path(name), mbr_dir->path(), &result, mbr_dir->path());
    return result == LoadArchived ? id : 0;
}

// An empty file is stored and extracted: the destination is created with 0 bytes, and the
// extraction is logged as the last event under the file's id.
void tst_ExtractRefresh::zeroByteFile()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    const qint64 id = store(archive, QByteArray());
    QVERIFY(id > 0);
    // No chunk rows, so the flag is never looked at.
    archive.mbr_cancel = true;
    QCOMPARE(archive.extractTo(path("out.bin"), id), int(ExtractOk));
    QVERIFY(QFile::exists(path("out.bin")));
    QCOMPARE(QFileInfo(path("out.bin")).size(), qint64(0));
    QCOMPARE(events(path("a.enc")).last(), qMakePair(int(EventFileExtracted), id));
}

// An extraction truncates an existing destination rather than writing over its start.
void tst_ExtractRefresh::replacesExistingDestination()
{
    zekArchive archive;
    // Exponent 8 gives 256-byte chunks, so the 300 bytes become two chunks of 256 and 44.
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompNone, 9, 8));
    const QByteArray data = mixedData(300, 2);
    const qint64 id = store(archive, data);
    // 5,000 bytes, longer than what is extracted, so any leftover tail would break the comparison.
    QVERIFY(writeFile(path("out.bin"), QByteArray(5000, 'x')));
    QCOMPARE(archive.extractTo(path("out.bin"), id), int(ExtractOk));
    QCOMPARE(TestFiles::readFile(path("out.bin")), data);
}

// extractTo creates no folder for its destination: it fails with ExtractCannotWrite, no "missing"
// folder appears, and nothing is logged after the archiving.
void tst_ExtractRefresh::destinationInMissingFolder()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    const qint64 id = store(archive, mixedData(300));
    QCOMPARE(archive.extractTo(path("missing/out.bin"), id), int(ExtractCannotWrite));
    QVERIFY(!QFileInfo::exists(path("missing")));
    QCOMPARE(eventCodes(path("a.enc")), QList<int>{EventFileArchived});
}

// Ids without a file row, one past the stored id and 0, give ExtractNoRecord before any
// destination file is created.
void tst_ExtractRefresh::noFileRow()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    const qint64 id = store(archive, mixedData(300));
    QCOMPARE(archive.extractTo(path("out.bin"), id + 1), int(ExtractNoRecord));
    QCOMPARE(archive.extractTo(path("out.bin"), 0), int(ExtractNoRecord));
    QVERIFY(!QFileInfo::exists(path("out.bin")));
}

// A flag raised before the call cancels the extraction: the destination exists but stays empty,
// and no extraction is logged.
void tst_ExtractRefresh::cancelBeforeExtraction()
{
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompBZip2, 9, 8));
    // 2,000 bytes in 256-byte chunks make eight chunks, so there is always a chunk for the flag to
    // stop.
    const qint64 id = store(archive, mixedData(2000));
    archive.mbr_cancel = true;
    QCOMPARE(archive.extractTo(path("out.bin"), id), int(ExtractCancelled));
    QVERIFY(QFileInfo::exists(path("out.bin")));
    QCOMPARE(QFileInfo(path("out.bin")).size(), qint64(0));
    QCOMPARE(eventCodes(path("a.enc")), QList<int>{EventFileArchived});
}

void tst_ExtractRefresh::cancelDuringExtraction()
{
    // The destination is a named pipe and the chunks are 1 MiB, far more than
    // a pipe holds: the first chunk's write cannot finish before we read, and
    // we raise the flag as soon as its first byte arrives. The extraction
    // runs on a worker thread over a connection of its own, as a job's does.
    zekArchive archive;
    // Two ciphers, GZip at strength 1, and exponent 20, which gives 1 MiB chunks.
    QVERIFY(createArchive(archive, path("a.enc"), {1, 14}, CompGZip, 1, 20));
    // 3 MiB plus 100 bytes make four chunks, the last of them 100 bytes.
    const QByteArray data = mixedData(3 * 1048576 + 100, 8);
    const qint64 id = store(archive, data);
    QVERIFY(id > 0);
    // Closed so the worker can open its own connection to the same file.
    archive.closeArchive();

    const QString pipe = path("pipe");
    // A FIFO only its owner can use; mkfifo returns 0 when the FIFO is made.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    // Atomic because the worker writes it and this thread reads it after wait; -1 means the
    // extraction never ran.
    std::atomic<int> result{-1};
    QScopedPointer<QThread> worker(QThread::create([&] {
        // The reopened connection belongs to the worker thread, which then runs the whole
        // extraction on it.
        if (archive.reopenConnection(path("a.enc")))
            result = archive.extractTo(pipe, id);
        archive.closeArchive();
        // Lets our side of the pipe go on if the extraction never opened it.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }));
    worker->start();

    QFile reader(pipe);
    // Opening a FIFO for reading blocks until a writer opens it: either the extraction or the
    // fallback open in the worker.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    // Blocks until the first byte of the first chunk arrives; the flag is raised only after that.
    QByteArray received = reader.read(1);
    archive.mbr_cancel = true;
    // Reads until the worker's side is closed, collecting whatever was written after the flag went
    // up.
    received += reader.readAll();
    // Gives the worker up to 60 seconds, so a hang fails the test instead of blocking it.
    QVERIFY(worker->wait(60000));

    QCOMPARE(result.load(), int(ExtractCancelled));
    // Exactly the first chunk, 1,048,576 bytes, comes through: the chunk under way when the flag
    // rose is finished, and no later chunk is written.
    QCOMPARE(received.size(), 1048576);
    QVERIFY(received == data.left(1048576));
    // A cancelled extraction adds no event to the log.
    QCOMPARE(eventCodes(path("a.enc")), QList<int>{EventFileArchived});
}

void tst_ExtractRefresh::failedWrite_data()
{
    QTest::addColumn<int>("exponent");
    QTest::addColumn<int>("size");
    // 3,000 bytes in 256-byte chunks make twelve small writes that wait in the file buffer; the
    // failure must still be reported.
    QTest::newRow("small chunks that wait in the file buffer") << 8 << 3000;
    // 1,500,000 bytes make one full 1 MiB chunk and one chunk of 451,424 bytes.
    QTest::newRow("1 MiB chunks written straight through") << 20 << 1500000;
}

void tst_ExtractRefresh::failedWrite()
{
    QFETCH(int, exponent);
    QFETCH(int, size);
    // Every write to /dev/full fails for lack of space; systems without it skip this test.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        QSKIP("needs /dev/full");

    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompGZip, 1, exponent));
    const qint64 id = store(archive, mixedData(size));
    // Both write paths report ExtractCannotWrite and log no extraction.
    QCOMPARE(archive.extractTo(QStringLiteral("/dev/full"), id), int(ExtractCannotWrite));
    QCOMPARE(eventCodes(path("a.enc")), QList<int>{EventFileArchived});
}

// Rows give the compression, whether the file is random bytes rather than mixed text and noise,
// and the damage to apply.
void tst_ExtractRefresh::damagedChunks_data()
{
    QTest::addColumn<uint>("compression");
    QTest::addColumn<bool>("noise");
    QTest::addColumn<Damage>("damage");

    // Without a compressor's check sum, a byte flipped inside an uncompressed
    // chunk deciphers to other bytes of the same length; only damage that
    // breaks the cipher form's padding shows there.
    QTest::newRow("GZip chunk with a byte flipped in the middle") << uint(CompGZip) << false << Damage::FlipMiddleByte;
    QTest::newRow("BZip2 chunk of text with a byte flipped in the middle")
        << uint(CompBZip2) << false << Damage::FlipMiddleByte;
    QTest::newRow("BZip2 chunk of noise with a byte flipped in the middle")
        << uint(CompBZip2) << true << Damage::FlipMiddleByte;
    QTest::newRow("uncompressed chunk with its last byte flipped") << uint(CompNone) << true << Damage::FlipLastByte;
    QTest::newRow("chunk one byte short") << uint(CompNone) << false << Damage::CutShort;
    QTest::newRow("chunk emptied") << uint(CompBZip2) << false << Damage::EmptyData;
    QTest::newRow("middle chunk row deleted") << uint(CompGZip) << false << Damage::DeleteMiddleRow;
    // The chunk goes and the recorded size drops by its 256 bytes, so the totals agree and only
    // the gap in the counters is left.
    QTest::newRow("middle chunk row deleted and the recorded size lowered to match")
        << uint(CompGZip) << false << Damage::DeleteMiddleRowAndSize;
    QTest::newRow("last chunk row deleted") << uint(CompNone) << false << Damage::DeleteLastRow;
    // No chunk row is left, yet the file row still records 700 bytes.
    QTest::newRow("every chunk row deleted") << uint(CompBZip2) << false << Damage::DeleteEveryRow;
    QTest::newRow("raw length raised") << uint(CompNone) << false << Damage::RaiseRawLength;
    QTest::newRow("raw length lowered") << uint(CompGZip) << false << Damage::LowerRawLength;
    QTest::newRow("raw length zero") << uint(CompNone) << false << Damage::ZeroRawLength;
    QTest::newRow("counter repeated") << uint(CompBZip2) << false << Damage::RepeatCounter;
    // Random bytes, stored uncompressed, under a cipher number that is not the one they were
    // enciphered with.
    QTest::newRow("chunk recorded under another cipher") << uint(CompNone) << true << Damage::OtherCipher;
    QTest::newRow("file recorded under another compression type")
        << uint(CompGZip) << false << Damage::OtherCompression;
}

void tst_ExtractRefresh::damagedChunks()
{
    QFETCH(uint, compression);
    QFETCH(bool, noise);
    QFETCH(Damage, damage);

    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc"), {1}, compression, 9, 8));
    // Three chunks of 256, 256 and 188 bytes.
    const qint64 id = store(archive, noise ? TestFiles::randomBytes(700, 5) : mixedData(700, 5));
    QVERIFY(id > 0);

    {
        RawArchive raw(path("a.enc"));
        // Counter 1 of this file selects the middle of the three chunks, which most of the damages
        // below edit.
        const QString where = QStringLiteral(" where b=%1 and c=1").arg(id);
        QByteArray middle = raw.value(QStringLiteral("select d from td") + where).toByteArray();
        // The enciphered middle chunk must be long enough for the byte positions used below.
        QVERIFY(middle.size() > 16);
        auto setMiddle = [&](const QByteArray& bytes) {
            QVERIFY(raw.exec(QStringLiteral("update td set d=?") + where, {bytes}));
        };
        switch (damage) {
        case Damage::FlipMiddleByte:
            // XOR with 0x20 flips one bit of the middle byte and leaves the length unchanged.
            middle[middle.size() / 2] = char(middle[middle.size() / 2] ^ 0x20);
            setMiddle(middle);
            break;
        case Damage::FlipLastByte:
            // Flips the lowest bit of the last byte.
            middle[middle.size() - 1] = char(middle[middle.size() - 1] ^ 0x01);
            setMiddle(middle);
            break;
        case Damage::CutShort:
            // Drops one byte from the end.
            setMiddle(middle.chopped(1));
            break;
        case Damage::EmptyData:
            setMiddle(QByteArray(""));
            break;
        case Damage::DeleteMiddleRow:
            QVERIFY(raw.exec(QStringLiteral("delete from td") + where));
            break;
        case Damage::DeleteMiddleRowAndSize:
            QVERIFY(raw.exec(QStringLiteral("delete from td") + where));
            // The deleted chunk's 256 bytes also come off the recorded size in ta.o.
            QVERIFY(raw.exec(QStringLiteral("update ta set o=o-256 where a=?"), {id}));
            break;
        case Damage::DeleteLastRow:
            // Counter 2 is the last chunk, of 188 bytes.
            QVERIFY(raw.exec(QStringLiteral("delete from td where b=? and c=2"), {id}));
            break;
        case Damage::DeleteEveryRow:
            QVERIFY(raw.exec(QStringLiteral("delete from td where b=?"), {id}));
            break;
        case Damage::RaiseRawLength:
            // Column f holds the raw length: 256 becomes 266 here, and 246 or 0 in the next two
            // cases.
            QVERIFY(raw.exec(QStringLiteral("update td set f=f+10") + where));
            break;
        case Damage::LowerRawLength:
            QVERIFY(raw.exec(QStringLiteral("update td set f=f-10") + where));
            break;
        case Damage::ZeroRawLength:
            QVERIFY(raw.exec(QStringLiteral("update td set f=0") + where));
            break;
        case Damage::RepeatCounter:
            // The last chunk's counter also becomes 1, leaving two rows with counter 1 and none
            // with counter 2.
            QVERIFY(raw.exec(QStringLiteral("update td set c=1 where b=? and c=2"), {id}));
            break;
        case Damage::OtherCipher:
            // The row now names cipher 2 for bytes that were enciphered with cipher 1.
            QVERIFY(raw.exec(QStringLiteral("update td set e=2") + where));
            break;
        case Damage::OtherCompression:
            // The file row's compression type in ta.k moves to the next value, so the chunks would
            // go through the wrong decompressor.
            QVERIFY(raw.exec(QStringLiteral("update ta set k=k+1 where a=?"), {id}));
            break;
        }
    }

    // Every damage gives the same result, and a failed extraction logs nothing.
    QCOMPARE(archive.extractTo(path("out.bin"), id), int(ExtractDamagedChunk));
    QCOMPARE(eventCodes(path("a.enc")), QList<int>{EventFileArchived});
}

// Each row either cuts the archive file to a share of its size or zeroes one 4,096-byte block at
// that share.
void tst_ExtractRefresh::damagedArchiveFile_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("percent");
    for (int percent : {95, 70, 40, 15})
        QTest::newRow(qPrintable(QStringLiteral("cut to %1 %").arg(percent))) << true << percent;
    for (int percent : {90, 60, 30})
        QTest::newRow(qPrintable(QStringLiteral("page at %1 % zeroed").arg(percent))) << false << percent;
}

void tst_ExtractRefresh::damagedArchiveFile()
{
    QFETCH(bool, cut);
    QFETCH(int, percent);
    zekArchive archive;
    // Ciphers 1 and 2 alternate, GZip runs at strength 1, and chunks are 4 KiB.
    QVERIFY(createArchive(archive, path("a.enc"), {1, 2}, CompGZip, 1, 12));
    // 200,000 random bytes make 49 chunks, the last of 3,392 bytes.
    const qint64 id = store(archive, TestFiles::randomBytes(200000, 3));
    QVERIFY(id > 0);
    const qint64 size = QFileInfo(path("a.enc")).size();

    int result = -1;
    if (cut) {
        // Cut short under the open archive, so the extraction itself meets the
        // missing pages (an archive cut short before opening is refused by the open).
        QVERIFY(ArchiveFixtures::truncateFile(path("a.enc"), size * percent / 100));
        result = archive.extractTo(path("out.bin"), id);
    } else {
        // Closed first, so the zeroed block is written to a file that no connection holds.
        archive.closeArchive();
        QFile file(path("a.enc"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The offset is rounded down to a multiple of 4,096: for a 250,000-byte file at 30 %,
        // 75,000 becomes 73,728.
        QVERIFY(file.seek((size * percent / 100) / 4096 * 4096));
        QCOMPARE(file.write(QByteArray(4096, '\0')), qint64(4096));
        file.close();
        // A fresh object, so no page of the undamaged file is served from a cache.
        zekArchive reader;
        if (reader.openExistingArchive(path("a.enc"), Password, MacAddress) != OpenOk)
            return; // refused outright: nothing to extract from
        result = reader.extractTo(path("out.bin"), id);
    }
    // Any failure code passes; only ExtractOk fails the test.
    QVERIFY2(result != ExtractOk, qPrintable(QStringLiteral("result %1").arg(result)));
}

// A chunk row whose stream restores to more than the row's raw length is
// refused as soon as the restoring passes that length plus the cipher form's
// zero byte, however much more the stream would give (the 64 MiB case took a
// minute before it was refused). A stream restores to exactly its raw length:
// one byte more or less is damage too.
void tst_ExtractRefresh::chunkThatRestoresPastItsLength_data()
{
    QTest::addColumn<uint>("compression");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("claimedLength"); // the raw length the chunk row says
    QTest::addColumn<int>("result");

    // Four sizes around 4,096 from the same seed, so the stream of exactly 4,096 bytes restores to
    // mixedData(4096, 9), which is checked after extraction.
    QByteArray fourKiBLessOne = mixedData(4095, 9);
    QByteArray fourKiB = mixedData(4096, 9);
    QByteArray fourKiBAndOne = mixedData(4097, 9);
    QByteArray fourKiBAndTwo = mixedData(4098, 9);
    QByteArray bzipLessOne, bzipExact, bzipOne, bzipTwo, gzipBomb;
    zekBZIP2::compressBuffer(fourKiBLessOne, bzipLessOne, 9);
    zekBZIP2::compressBuffer(fourKiB, bzipExact, 9);
    zekBZIP2::compressBuffer(fourKiBAndOne, bzipOne, 9);
    zekBZIP2::compressBuffer(fourKiBAndTwo, bzipTwo, 9);
    // 16 MiB of zeros compress to a short GZip chunk.
    QByteArray zeros(16 << 20, '\0');
    zekGZIP::compressBuffer(zeros, gzipBomb, 9);
    // The first four bytes are the chunk form's big-endian length; they are replaced so the stream
    // claims only 4,096 bytes.
    gzipBomb.replace(0, 4, QByteArray::fromHex("00001000")); // claims 4096 bytes

    QTest::newRow("BZip2, 79 bytes that restore to 64 MiB of zeros")
        << uint(CompBZip2) << TestFiles::zeroBomb64MiB() << qint64(4096) << int(ExtractDamagedChunk);
    // A raw length that matches what the bomb restores to does not let it through either.
    QTest::newRow("BZip2, the same bomb under a row that claims 64 MiB")
        << uint(CompBZip2) << TestFiles::zeroBomb64MiB() << qint64(64 << 20) << int(ExtractDamagedChunk);
    QTest::newRow("GZip, 16 MiB of zeros that claim 4 KiB")
        << uint(CompGZip) << gzipBomb << qint64(4096) << int(ExtractDamagedChunk);
    QTest::newRow("BZip2, two bytes past the raw length")
        << uint(CompBZip2) << bzipTwo << qint64(4096) << int(ExtractDamagedChunk);
    // Restores to 4,097 bytes, one more than the row's 4,096.
    QTest::newRow("BZip2, exactly one byte past the raw length")
        << uint(CompBZip2) << bzipOne << qint64(4096) << int(ExtractDamagedChunk);
    // Restores to 4,095 bytes, one short, and is refused as well.
    QTest::newRow("BZip2, one byte short of the raw length")
        << uint(CompBZip2) << bzipLessOne << qint64(4096) << int(ExtractDamagedChunk);
    // 4,096 bytes of other content are accepted, and the extraction gives those bytes rather than
    // the stored file's.
    QTest::newRow("BZip2, another stream of exactly the raw length")
        << uint(CompBZip2) << bzipExact << qint64(4096) << int(ExtractOk);
}

void tst_ExtractRefresh::chunkThatRestoresPastItsLength()
{
    QFETCH(uint, compression);
    QFETCH(QByteArray, stream);
    QFETCH(qint64, claimedLength);
    QFETCH(int, result);

    zekArchive archive;
    // 4 KiB chunks, so the 4,096-byte file is one chunk with counter 0.
    QVERIFY(createArchive(archive, path("a.enc"), {1}, compression, 9, 12));
    const qint64 id = store(archive, mixedData(4096, 2));
    QVERIFY(id > 0);
    {
        RawArchive raw(path("a.enc"));
        // Before the substitution the stored raw length is the full 4,096.
        QCOMPARE(raw.value(QStringLiteral("select f from td where b=? and c=0"), {id}).toInt(), 4096);
        // Enciphered with AES under this chunk's own key, so it deciphers without fault and only
        // the restoring decides the outcome.
        const QByteArray enciphered = zekAES::encryptString(stream, chunkKey(0, Password, id, archive.mbr_hash));
        // The data and the claimed raw length are replaced in one statement.
        QVERIFY(raw.exec(QStringLiteral("update td set d=?, f=? where b=? and c=0"), {enciphered, claimedLength, id}));
    }

    // Either the 4,096 bytes of the substituted stream are written and logged, or nothing is
    // written and nothing is logged.
    QCOMPARE(archive.extractTo(path("out.bin"), id), result);
    if (result == ExtractOk) {
        QCOMPARE(TestFiles::readFile(path("out.bin")), mixedData(4096, 9));
        QCOMPARE(eventCodes(path("a.enc")), (QList<int>{EventFileArchived, EventFileExtracted}));
    } else {
        // A refused chunk is refused before any of it is written.
        QCOMPARE(QFileInfo(path("out.bin")).size(), qint64(0));
        QCOMPARE(eventCodes(path("a.enc")), QList<int>{EventFileArchived});
    }
}

// A chunk whose stream is exactly as long as its data: damage to the first
// cipher block garbles the stream's header, so it no longer reads as a stream,
// and the lengths agree with a chunk kept as it was. Archives whose header says
// every BZip2 chunk is a stream (column h, written by createArchive) call it
// damage; older archives (h NULL) may hold kept chunks and read as they did.
void tst_ExtractRefresh::bzip2ChunksThatAreNoStream_data()
{
    QTest::addColumn<bool>("olderArchive");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunkExponent");
    QTest::addColumn<BZip2Chunk>("chunk");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("original"); // whether what is written is the stored file

    const auto Damaged = int(ExtractDamagedChunk);
    const auto Ok = int(ExtractOk);
    // With column h set by createArchive, a stream whose header no longer reads is damage, even
    // though its length matches that of kept data.
    QTest::newRow("146-byte file in a 256-byte chunk, header damaged")
        << false << 146 << 8 << BZip2Chunk::StreamWithItsHeaderDamaged << Damaged << false;
    QTest::newRow("4,096-byte file in a 4 KiB chunk, header damaged")
        << false << 4096 << 12 << BZip2Chunk::StreamWithItsHeaderDamaged << Damaged << false;
    // Data kept as it was is damage too in an archive whose header says every BZip2 chunk is a
    // stream.
    QTest::newRow("146-byte file kept as it was") << false << 146 << 8 << BZip2Chunk::KeptAsItWas << Damaged << false;
    QTest::newRow("146-byte file, sound") << false << 146 << 8 << BZip2Chunk::SoundStream << Ok << true;
    // With h NULL, data kept as it was reads back as the stored file itself.
    QTest::newRow("older archive, 146-byte file kept as it was")
        << true << 146 << 8 << BZip2Chunk::KeptAsItWas << Ok << true;
    QTest::newRow("older archive, 4,096-byte file kept as it was")
        << true << 4096 << 12 << BZip2Chunk::KeptAsItWas << Ok << true;
    QTest::newRow("older archive, 146-byte file, sound") << true << 146 << 8 << BZip2Chunk::SoundStream << Ok << true;
    // What an older archive cannot tell apart: the damage passes as kept data.
    QTest::newRow("older archive, 146-byte file in a 256-byte chunk, header damaged")
        << true << 146 << 8 << BZip2Chunk::StreamWithItsHeaderDamaged << Ok << false;
}

void tst_ExtractRefresh::bzip2ChunksThatAreNoStream()
{
    QFETCH(bool, olderArchive);
    QFETCH(int, size);
    QFETCH(int, chunkExponent);
    QFETCH(BZip2Chunk, chunk);
    QFETCH(int, result);
    QFETCH(bool, original);

    // bzip2ToItsOwnLength gives text whose BZip2 stream is exactly size bytes long, the case that
    // lengths alone cannot settle.
    const QByteArray text = TestFiles::bzip2ToItsOwnLength(size);
    QCOMPARE(text.size(), size);
    qint64 id = 0;
    {
        zekArchive archive;
        QVERIFY(createArchive(archive, path("a.enc"), {1}, CompBZip2, 9, chunkExponent));
        id = store(archive, text);
        QVERIFY(id > 0);
        // The key of this file's only chunk, counter 0, built with the archive's hash.
        const QString key = chunkKey(0, Password, id, archive.mbr_hash);
        RawArchive raw(path("a.enc"));
        QByteArray stored = raw.value(QStringLiteral("select d from td where b=? and c=0"), {id}).toByteArray();
        // The stream and the cipher form's zero byte: as long as the data kept
        // as it was would decipher to.
        QCOMPARE(zekAES::decryptString(stored, key).size(), size + 1);
        switch (chunk) {
        case BZip2Chunk::SoundStream:
            break;
        case BZip2Chunk::StreamWithItsHeaderDamaged:
            // Flips one bit of byte 5.
            stored[5] = char(stored.at(5) ^ 0x01);
            break;
        case BZip2Chunk::KeptAsItWas:
            // The plain text enciphered under the chunk's key, as a chunk kept uncompressed would
            // be.
            stored = zekAES::encryptString(text, key);
            break;
        }
        QVERIFY(raw.exec(QStringLiteral("update td set d=? where b=? and c=0"), {stored, id}));
        if (olderArchive)
            QVERIFY(raw.exec(QStringLiteral("update tc set h=NULL")));
    }

    // Read as an extraction job reads it: a fresh object that opens the archive.
    zekArchive reader;
    QCOMPARE(reader.openExistingArchive(path("a.enc"), Password, MacAddress), int(OpenOk));
    QCOMPARE(reader.extractTo(path("out.bin"), id), result);
    const QByteArray written = TestFiles::readFile(path("out.bin"));
    // A refused chunk leaves the destination empty; an accepted one writes exactly size bytes.
    if (result == ExtractOk)
        QCOMPARE(written.size(), size);
    else
        QCOMPARE(written.size(), 0);
    // Only rows marked original write the stored text; a damaged header in an older archive writes
    // size bytes of something else.
    QCOMPARE(written == text, original);
}

// One archive object, as an extraction job holds it, extracts files stored
// with different chunk sizes, ciphers and compressions one after another,
// forwards and backwards: every chunk passes through the same kept buffers,
// and every file comes back byte for byte.
void tst_ExtractRefresh::oneObjectExtractsFilesOfEverySetting()
{
    // One stored file: its compression, strength, cipher list, chunk size exponent and content.
    struct Setting
    {
        uint compression;
        uint strength;
        QList<int> ciphers;
        int chunkExponent;
        QByteArray data;
    };
    // Sizes sit around chunk boundaries: 3 MiB plus 77 in 1 MiB chunks, exactly 1 MiB, 1 MiB less
    // one, an empty file, and files smaller than their chunk.
    const QList<Setting> settings{
        {CompGZip, 1, {1}, 20, mixedData(3 * 1048576 + 77, 1)},
        {CompNone, 9, {13}, 8, mixedData(1000, 2)},
        {CompBZip2, 9, {5, 1, 10, 14, 7, 2, 12, 13, 9}, 12, TestFiles::randomBytes(20000, 3)},
        {CompGZip, 9, {0, 9}, 20, TestFiles::randomBytes(1048576, 4)},
        {CompNone, 1, {1}, 16, QByteArray()},
        {CompNone, 1, {3, 4}, 20, TestFiles::randomBytes(1048575, 5)},
        {CompBZip2, 1, {1}, 20, mixedData(700, 6)},
        {CompGZip, 1, {2, 11}, 10, mixedData(5000, 7)},
    };

    QList<qint64> ids;
    {
        // The writer closes at the end of its scope, before a separate reader opens the archive.
        zekArchive writer;
        QVERIFY(createArchive(writer, path("a.enc")));
        for (qsizetype i = 0; i < settings.size(); ++i) {
            const Setting& setting = settings.at(i);
            // Settings change between files on the same writer, so each file is stored with its
            // own.
            writer.setCompression(setting.compression, setting.strength);
            useCiphers(writer, setting.ciphers);
            // Set directly: exponent 20 gives 1,048,576-byte chunks and exponent 8 gives 256-byte
            // chunks.
            writer.mbr_chunk_size = 1 << setting.chunkExponent;
            const QString source = path(QStringLiteral("source%1.bin").arg(i));
            QVERIFY(writeFile(source, setting.data));
            int result = 0;
            ids.append(storeFile(writer, source, mbr_dir->path(), &result));
            // A failed store shows its result code and lastFailure.
            QVERIFY2(ids.last() > 0 && result == LoadArchived,
                     qPrintable(QStringLiteral("file %1: %2, %3").arg(i).arg(result).arg(writer.lastFailure())));
        }
    }

    zekArchive reader;
    QCOMPARE(reader.openExistingArchive(path("a.enc"), Password, MacAddress), int(OpenOk));
    // Indices 0 to 7, then 7 back to 0: every file is extracted twice, file 7 twice in a row.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < settings.size(); ++i)
        order.append(i);
    for (qsizetype i = settings.size() - 1; i >= 0; --i)
        order.append(i);
    for (const qsizetype i : order) {
        const QString out = path(QStringLiteral("out%1.bin").arg(i));
        // Removed so each output is written fresh.
        QFile::remove(out);
        QCOMPARE(reader.extractTo(out, ids.at(i)), int(ExtractOk));
        QVERIFY2(TestFiles::readFile(out) == settings.at(i).data, qPrintable(QStringLiteral("file %1").arg(i)));
    }
}

void tst_ExtractRefresh::aDamagedChunkNeverGivesTheBytesOfTheOneBefore_data()
{
    QTest::addColumn<uint>("compression");
    QTest::addColumn<QString>("damage");

    // Three compressions times four damages make twelve rows.
    for (const uint compression : {uint(CompNone), uint(CompGZip), uint(CompBZip2)}) {
        for (const char* damage : {"cut short", "emptied", "padding broken", "unknown cipher"})
            QTest::addRow("compression %u, chunk %s", compression, damage) << compression << QString::fromLatin1(damage);
    }
}

// Two files of the same bytes, the second's chunk damaged: extracted by one
// object right after the first, it is damage, never the first one's bytes
// still standing in a reused buffer.
void tst_ExtractRefresh::aDamagedChunkNeverGivesTheBytesOfTheOneBefore()
{
    QFETCH(uint, compression);
    QFETCH(QString, damage);

    const QByteArray data = mixedData(5000, 9);
    qint64 sound = 0;
    qint64 twin = 0;
    {
        zekArchive writer;
        // 1 MiB chunks, so each 5,000-byte file is one chunk with counter 0.
        QVERIFY(createArchive(writer, path("a.enc"), {1}, compression, 9, 20));
        sound = store(writer, data, QStringLiteral("sound.bin"));
        // The same bytes as the sound file, so a stale buffer would hold exactly what the twin
        // should restore to.
        twin = store(writer, data, QStringLiteral("twin.bin"));
        QVERIFY(sound > 0 && twin > 0);
    }
    {
        RawArchive raw(path("a.enc"));
        const QString where = QStringLiteral(" where b=%1 and c=0").arg(twin);
        QByteArray chunk = raw.value(QStringLiteral("select d from td") + where).toByteArray();
        // Long enough for the padding byte picked below.
        QVERIFY(chunk.size() > 32);
        if (damage == "cut short") {
            chunk.chop(1);
        } else if (damage == "emptied") {
            chunk.clear();
        } else if (damage == "padding broken") {
            // The high bit of the last padding byte: never a valid padding length.
            chunk[chunk.size() - 17] = char(chunk.at(chunk.size() - 17) ^ 0x80);
        }
        if (damage == "unknown cipher")
            QVERIFY(raw.exec(QStringLiteral("update td set e=99") + where));
        else
            QVERIFY(raw.exec(QStringLiteral("update td set d=?") + where, {chunk.isEmpty() ? QByteArray("") : chunk}));
    }

    zekArchive reader;
    QCOMPARE(reader.openExistingArchive(path("a.enc"), Password, MacAddress), int(OpenOk));
    // The sound file first, the damaged twin right after it on the same object, then the sound
    // file again to show the damage left nothing behind.
    QCOMPARE(reader.extractTo(path("sound.out"), sound), int(ExtractOk));
    QVERIFY(TestFiles::readFile(path("sound.out")) == data);
    QCOMPARE(reader.extractTo(path("twin.out"), twin), int(ExtractDamagedChunk));
    QCOMPARE(reader.extractTo(path("sound.again"), sound), int(ExtractOk));
    QVERIFY(TestFiles::readFile(path("sound.again")) == data);
}

// Rows read together come back in the order of the ids asked for, past the
// number read by one statement, with an id asked twice answered twice and an
// id without a row answered as not found.
void tst_ExtractRefresh::rowsReadTogetherComeInTheOrderAsked()
{
    zekArchive archive;
    // Logging is turned off for this archive (the last argument).
    QVERIFY(createArchive(archive, path("a.enc"), {1}, CompGZip, 1, 20, false));
    QMap<qint64, QString> names;
    // StoredEntriesPerRead + 6 files, so one request needs more than one read statement.
    for (int i = 0; i < zekArchive::StoredEntriesPerRead + 6; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        // File i holds i bytes, the first one none, so its size can be read back from its name.
        const qint64 id = store(archive, mixedData(i, quint32(i)), name);
        QVERIFY(id > 0);
        names.insert(id, name);
    }
    // QMap keys come in ascending order; reversed, the request runs against id order.
    QList<qint64> ids = names.keys();
    std::reverse(ids.begin(), ids.end());
    // 1,000 past the largest id, so no row has it.
    const qint64 missing = ids.first() + 1000;
    ids.insert(3, missing);
    // A repeat of ids.at(5) placed just past the first statement's share, so a repeat crosses the
    // boundary between statements.
    ids.insert(zekArchive::StoredEntriesPerRead + 1, ids.at(5));
    // A repeat of ids.at(1) at the very end.
    ids.append(ids.at(1));

    const QList<zekArchive::StoredEntry> entries = archive.fetchStoredEntries(ids);
    // One entry per id asked, repeats and the missing id included.
    QCOMPARE(entries.size(), ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const zekArchive::StoredEntry& entry = entries.at(i);
        QVERIFY(!entry.readFailed);
        if (ids.at(i) == missing) {
            QVERIFY(!entry.found);
            continue;
        }
        QVERIFY(entry.found);
        QCOMPARE(entry.fileName, names.value(ids.at(i)));
        QCOMPARE(entry.folderPath, QDir::cleanPath(mbr_dir->path()));
        QCOMPARE(entry.status, int(StatusArchived));
        QCOMPARE(entry.compressionType, int(CompGZip));
        // From "f12.txt", mid(1) gives "12.txt" and chopped(4) gives "12", the 12 bytes stored.
        QCOMPARE(entry.storedSize, qint64(entry.fileName.mid(1).chopped(4).toInt()));
    }
    // The single-id reads agree with the batch, for a missing id and for a stored one.
    QCOMPARE(archive.fetchStoredEntry(missing).found, false);
    QCOMPARE(archive.fetchStoredEntry(ids.at(0)).fileName, names.value(ids.at(0)));
}

void tst_ExtractRefresh::refresh_data()
{
    QTest::addColumn<qint64>("newTimeOffsetMs");
    QTest::addColumn<int>("newSize"); // 0: the stored bytes
    QTest::addColumn<bool>("removeSource");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<int>("expectedStatus"); // of the new version; 0 when none is made
    QTest::addColumn<bool>("expectedOk");     // false only when a new version did not complete

    // The source is dated long before it is stored: its date is trusted unless
    // its size tells otherwise.
    QTest::newRow("unchanged: nothing") << qint64(0) << 0 << false << false << false << 0 << true;
    // 700 ms later falls within the stored second, and 1,500 bytes of other content (seed 2) match
    // the stored size, so nothing is made: the content itself is not compared.
    QTest::newRow("changed within the stored second, same size: nothing")
        << qint64(700) << 1500 << false << false << false << 0 << true;
    // The same date with 2,100 bytes: the size alone makes a new version.
    QTest::newRow("changed within the stored second, longer: new version")
        << qint64(700) << 2100 << false << false << false << int(StatusArchived) << true;
    // A date 100 s before the stored one counts as unchanged unless the size differs.
    QTest::newRow("now older than stored, same size: nothing")
        << qint64(-100000) << 1500 << false << false << false << 0 << true;
    QTest::newRow("now older than stored, longer: new version")
        << qint64(-100000) << 2100 << false << false << false << int(StatusArchived) << true;
    // A missing source makes no version and changes nothing.
    QTest::newRow("source gone: nothing") << qint64(100000) << 2100 << true << false << false << 0 << true;
    QTest::newRow("modified: new version, old one deleted")
        << qint64(100000) << 2100 << false << false << false << int(StatusArchived) << true;
    // With the cancel flag raised, the new version's row stays in progress with no chunks,
    // refreshFile reports false, and the old version stays.
    QTest::newRow("modified, cancelled: old version stays")
        << qint64(100000) << 2100 << false << true << false << int(StatusInProgress) << false;
    // A source that cannot be read leaves the new version's row marked unreadable.
    QTest::newRow("modified, unreadable: old version stays")
        << qint64(100000) << 2100 << false << false << true << int(StatusUnreadable) << false;
}

void tst_ExtractRefresh::refresh()
{
    QFETCH(qint64, newTimeOffsetMs);
    QFETCH(int, newSize);
    QFETCH(bool, removeSource);
    QFETCH(bool, cancel);
    QFETCH(bool, unreadable);
    QFETCH(int, expectedStatus);
    QFETCH(bool, expectedOk);
    // An effective user id of 0 means root, which ignores the cleared permissions.
    if (unreadable && ::geteuid() == 0)
        QSKIP("root reads every file; the test runner drops to an unprivileged user");

    zekArchive archive;
    // Ciphers 4 and 9, BZip2 at strength 1, and 256-byte chunks, so 1,500 bytes make six chunks.
    QVERIFY(createArchive(archive, path("a.enc"), {4, 9}, CompBZip2, 1, 8));
    const QByteArray oldData = mixedData(1500, 1);
    // Stored from a copy, as the encryption job does; the refresh reads the
    // source at its own path.
    const qint64 oldId = store(archive, oldData);
    QVERIFY(oldId > 0);
    // Recorded to check that all of the old version's chunks remain when no new version completes.
    const int oldChunks = chunkRows(path("a.enc"), oldId).size();

    const QByteArray newData = newSize == 0 ? oldData : mixedData(newSize, 2);
    // Rewrites the source at its own path with the row's size and its time offset from StoredTime.
    QVERIFY(writeFile(path("source.bin"), newData, StoredTime.addMSecs(newTimeOffsetMs)));
    if (removeSource)
        QVERIFY(QFile::remove(path("source.bin")));
    // Clears all permissions, so opening the file for reading fails.
    if (unreadable)
        QVERIFY(QFile::setPermissions(path("source.bin"), QFileDevice::Permissions()));
    archive.mbr_cancel = cancel;
    // A byte copy of the whole archive, to prove that a refresh which makes nothing writes
    // nothing.
    const QByteArray archiveBefore = TestFiles::readFile(path("a.enc"));
    const QList<int> eventsBefore = eventCodes(path("a.enc"));

    // Preset to the opposite of the expected value, so the check proves that refreshFile set it.
    bool ok = !expectedOk;
    const qint64 newId = archive.refreshFile(oldId, &ok);
    // Lowered again so the extractions below are not cancelled.
    archive.mbr_cancel = false;
    QCOMPARE(ok, expectedOk);
    // Restores read and write for the owner so the file can be read and the folder cleaned up.
    QFile::setPermissions(path("source.bin"), QFile::ReadOwner | QFile::WriteOwner);

    RawArchive raw(path("a.enc"));
    auto status = [&](int id) { return raw.value(QStringLiteral("select q from ta where a=?"), {id}).toInt(); };
    auto extracted = [&](int id) {
        const int result = archive.extractTo(path("out.bin"), id);
        return result == ExtractOk ? TestFiles::readFile(path("out.bin")) : QByteArray("failed");
    };

    // No new version: refreshFile returns 0 and the archive file is unchanged byte for byte.
    if (expectedStatus == 0) {
        QCOMPARE(newId, 0);
        QVERIFY(TestFiles::readFile(path("a.enc")) == archiveBefore);
        return;
    }

    // The new version gets a higher id, while the old row is kept with a changed status.
    QVERIFY(newId > oldId);
    QCOMPARE(status(newId), expectedStatus);
    if (expectedStatus == StatusArchived) {
        QCOMPARE(status(oldId), int(StatusDeleted));
        QVERIFY(chunkRows(path("a.enc"), oldId).isEmpty());
        // The new version is logged as archived, then as refreshed, then the old version as
        // deleted, in that order.
        QCOMPARE(events(path("a.enc")).mid(eventsBefore.size()),
                 (QList<QPair<int, qint64>>{{EventFileArchived, newId}, {EventFileRefreshed, newId},
                                            {EventFileDeleted, oldId}}));
        // The job records the new version's types afterwards.
        QCOMPARE(archive.updateEncryptionCompressionType(CompBZip2, 4, newId), 1);
        QCOMPARE(extracted(newId), newData);
        // The new row's folder field, deciphered with the password, holds the source's folder.
        QCOMPARE(ArchiveFixtures::decipherFileField(
                     raw.value(QStringLiteral("select b from ta where a=?"), {newId}).toByteArray(), Password),
                 mbr_dir->path());
    } else {
        // An unfinished version has no chunks, and the old version keeps its status, its chunks,
        // the log and its bytes.
        QVERIFY(chunkRows(path("a.enc"), newId).isEmpty());
        QCOMPARE(status(oldId), int(StatusArchived));
        QCOMPARE(chunkRows(path("a.enc"), oldId).size(), oldChunks);
        QCOMPARE(eventCodes(path("a.enc")), eventsBefore);
        QCOMPARE(extracted(oldId), oldData);
    }
}

void tst_ExtractRefresh::refreshFindsANameOutsideLatin1()
{
    // The stored folder and name are the real ones, so the refresh finds the file again.
    zekArchive archive;
    QVERIFY(createArchive(archive, path("a.enc")));
    // A subfolder and a file name with characters outside Latin-1, one of them outside the Basic
    // Multilingual Plane; writeFile makes the folder.
    const QString name = QStringLiteral("\u041F\u0430\u043F\u043A\u0430/\u03A9mega \U0001F600.txt");
    const qint64 id = store(archive, mixedData(500), name);
    QVERIFY(id > 0);
    // 100 s later and 900 bytes instead of 500, so the refresh must make a new version.
    QVERIFY(writeFile(path(name), mixedData(900, 4), StoredTime.addSecs(100)));
    // The refresh finds the source by the stored folder and name.
    const qint64 newId = archive.refreshFile(id);
    QVERIFY(newId > id);
    // Records the types after the refresh, as the job does.
    QCOMPARE(archive.updateEncryptionCompressionType(CompBZip2, 1, newId), 1);
    QCOMPARE(archive.extractTo(path("out.bin"), newId), int(ExtractOk));
    QCOMPARE(TestFiles::readFile(path("out.bin")), mixedData(900, 4));
}

// Runs under a QCoreApplication, since no test here needs a GUI.
QTEST_GUILESS_MAIN(tst_ExtractRefresh)
#include "tst_ExtractRefresh.moc"
