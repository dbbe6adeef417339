/*
 * Tests the program's GZip and BZip2 compressors through their buffer forms, their file forms and
 * the kept objects (zekInflater, zekDeflater, zekBZIP2Compressor) that serve many chunks in turn.
 * The helpers in the unnamed namespace wrap the buffer calls, and most start the output as "left
 * over", so an empty or exact result also shows that the call replaces the output rather than
 * appending to it. Each _data slot fills QTest rows, and the matching slot runs once per row.
 * Restorer and CompressorFactory let one test body run against both compressors. The checks cover
 * fixed byte layouts, damaged or foreign input, restoring within a byte limit, stopping on request
 * and level clamping.
 */
#include "TestFiles.h"

#include "codec/compression/zekBZIP2.h"
#include "codec/compression/zekGZIP.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <bzlib.h>

#include <atomic>
#include <limits>
#include <memory>

using TestFiles::randomBytes;
using TestFiles::zeroBomb128MiB;
using TestFiles::zeroBomb64MiB;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// Repeats a 34-byte line that carries zero bytes inside it, then cuts the result to the exact
// length. For example, 100 takes three lines (102 bytes), which are then truncated to 100.
QByteArray textWithZeros(int length)
{
    QByteArray data;
    // The explicit length keeps every byte after the embedded zero, so the line is not cut at its
    // first zero byte.
    const QByteArray line("Quor Vex packs files\0and folders\n", 34);
    while (data.size() < length)
        data += line;
    data.truncate(length);
    return data;
}

QByteArray gzip(QByteArray input, int level)
{
    QByteArray output;
    zekGZIP::compressBuffer(input, output, level);
    return output;
}

QByteArray gunzip(QByteArray input)
{
    // The output starts non-empty, so tests that expect an empty result also show that a failed
    // restore clears it.
    QByteArray output("left over");
    zekGZIP::decompressBuffer(input, output);
    return output;
}

QByteArray bzip(QByteArray input, int level)
{
    QByteArray output("left over");
    zekBZIP2::compressBuffer(input, output, level);
    return output;
}

// The library's own one-call form, with the work factor the program passes.
QByteArray libraryBzip(const QByteArray& input, int level)
{
    // Allows one eighth more than the input plus 600 bytes. For example, 8000 input bytes get a
    // 9600-byte area. On return, BZ2_bzBuffToBuffCompress overwrites capacity with the length it
    // actually wrote.
    unsigned int capacity = static_cast<unsigned int>(input.size() + input.size() / 8 + 600);
    QByteArray output(capacity, Qt::Uninitialized);
    // Block size is the level, verbosity is 0 and work factor is 30. Any failure, such as a level
    // outside 1..9, hands the input back unchanged, which mirrors how compressBuffer keeps data
    // that bzip2 refuses.
    if (BZ2_bzBuffToBuffCompress(output.data(), &capacity, const_cast<char*>(input.constData()),
                                 static_cast<unsigned int>(input.size()), level, 0, 30)
        != BZ_OK)
        return input;
    // Trims the area to the stream length that the library reported through capacity.
    output.truncate(capacity);
    return output;
}

QByteArray bunzip(QByteArray input)
{
    QByteArray output("left over");
    zekBZIP2::decompressBuffer(input, output);
    return output;
}

// 1 << 20 is 1048576, which still fits in an int before it widens to qint64.
constexpr qint64 MiB = 1 << 20;

// A compressor's restoring within a limit, and its unbounded form.
struct Restorer {
    // The pointer type chooses the three-argument decompressBuffer overload when the constants
    // below take its address.
    zekRestoreResult (*limited)(const QByteArray&, QByteArray&, const zekRestoreLimit&);
    QByteArray (*plain)(QByteArray);
};
const Restorer bzip2Restorer{&zekBZIP2::decompressBuffer, &bunzip};
const Restorer gzipRestorer{&zekGZIP::decompressBuffer, &gunzip};

// Builds a restore limit from a byte count and an optional stop flag. Without a flag, no request
// can end the restore.
zekRestoreLimit limitOf(qint64 maxBytes, const std::atomic<bool>* stop = nullptr)
{
    zekRestoreLimit limit;
    limit.maxBytes = maxBytes;
    limit.stop = stop;
    return limit;
}

// Reads four bytes at an offset, least significant first. For example, the bytes 10 27 00 00 give
// 0x2710, which is 10000.
quint32 littleEndian32(const QByteArray& bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
           | quint32(quint8(bytes[at + 3])) << 24;
}

// The bases have no virtual destructor; shared_ptr keeps the concrete deleter.
using CompressorFactory = std::shared_ptr<zekVirtualCompression> (*)();
// Instantiated as &make<zekGZIP> or &make<zekBZIP2> and stored as a CompressorFactory, so a data
// row can carry which concrete type to build.
template <class T>
std::shared_ptr<zekVirtualCompression> make()
{
    return std::make_shared<T>();
}

} // namespace

// QTest::addColumn and QFETCH need these types registered with the meta-type system before rows
// can hold them.
Q_DECLARE_METATYPE(CompressorFactory)
Q_DECLARE_METATYPE(Restorer)
Q_DECLARE_METATYPE(zekRestoreResult)

class TestZekCompressors : public QObject
{
    Q_OBJECT

private slots:
    void gzipChunkLayout_data();
    void gzipChunkLayout();
    void deflaterGivesQCompressBytes_data();
    void deflaterGivesQCompressBytes();
    void keptBzip2ArraysGiveTheLibrarysBytes_data();
    void keptBzip2ArraysGiveTheLibrarysBytes();
    void gzipRoundTrip_data();
    void gzipRoundTrip();
    void gzipRefusesWhatIsNotItsForm_data();
    void gzipRefusesWhatIsNotItsForm();

    void bzip2KeepsDataItRefuses_data();
    void bzip2KeepsDataItRefuses();
    void bzip2EmptyInput();
    void bzip2SmallStreamLayout();
    void bzip2RandomMebibyteIsStillAStream();
    void bzip2RestoresFarBeyondItsFirstGuess_data();
    void bzip2RestoresFarBeyondItsFirstGuess();
    void bzip2IgnoresTrailingBytes();
    void bzip2TellsDamageFromDataItKept_data();
    void bzip2TellsDamageFromDataItKept();

    void restoreWithinALimit_data();
    void restoreWithinALimit();
    void restoreStopsOnRequest_data();
    void restoreStopsOnRequest();
    void restoreStopsWhileALongStreamRestores();
    void keptInflaterAndBufferRestoreChunkAfterChunk();

    void objectLevelIsClamped_data();
    void objectLevelIsClamped();

    void fileFormsRoundTrip_data();
    void fileFormsRoundTrip();
    void fileFormsReportFailures_data();
    void fileFormsReportFailures();
};

// Expected streams made with Python's zlib.compress(b"abc", level), which is
// the zlib stream that follows the 4-byte length.
void TestZekCompressors::gzipChunkLayout_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("expected");

    // The expected chunk is a 4-byte big-endian length (3) followed by a zlib stream. The two rows
    // differ only in the zlib header's second byte, which carries the level hint, so the level
    // must reach zlib.
    QTest::newRow("abc at level 9") << QByteArray("abc") << 9 << QByteArray::fromHex("0000000378DA4B4C4A0600024D0127");
    QTest::newRow("abc at level 1") << QByteArray("abc") << 1 << QByteArray::fromHex("0000000378014B4C4A0600024D0127");
}

void TestZekCompressors::gzipChunkLayout()
{
    QFETCH(QByteArray, input);
    QFETCH(int, level);
    QFETCH(QByteArray, expected);

    const QByteArray chunk = gzip(input, level);
    QCOMPARE(chunk.toHex(), expected.toHex());
    // The chunk must also restore to the original, not just match the bytes.
    QCOMPARE(gunzip(chunk), input);
    QCOMPARE(gunzip(chunk + '\0'), input); // the cipher form's zero byte follows
}

void TestZekCompressors::gzipRoundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("level");

    QTest::newRow("empty") << QByteArray() << 9;
    QTest::newRow("text with zero bytes, fastest") << textWithZeros(100000) << 1;
    QTest::newRow("text with zero bytes, best") << textWithZeros(100000) << 9;
    QTest::newRow("random mebibyte, best") << randomBytes(1 << 20, 7) << 9;
    QTest::newRow("all zero bytes") << QByteArray(5000, '\0') << 9;
}

void TestZekCompressors::gzipRoundTrip()
{
    QFETCH(QByteArray, input);
    QFETCH(int, level);

    const QByteArray chunk = gzip(input, level);
    // The first four bytes hold the raw length, most significant first. For example, 100000 is
    // stored as 00 01 86 A0.
    const quint32 storedLength = quint32(quint8(chunk[0])) << 24 | quint32(quint8(chunk[1])) << 16
                                 | quint32(quint8(chunk[2])) << 8 | quint32(quint8(chunk[3]));
    QCOMPARE(storedLength, quint32(input.size()));
    QCOMPARE(gunzip(chunk), input);
    // Sixteen trailing zero bytes after the stream must not change the result.
    QCOMPARE(gunzip(chunk + QByteArray(16, '\0')), input);
}

void TestZekCompressors::gzipRefusesWhatIsNotItsForm_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("text") << QByteArray("this is not compressed");
    // The length field claims 10 bytes, but the five bytes after it are not a zlib stream.
    QTest::newRow("a length and no stream") << QByteArray::fromHex("0000000A0102030405");
    // Two bytes cannot even hold the 4-byte length field.
    QTest::newRow("shorter than the length field") << QByteArray("ab");
    // These are the same bytes that bzip2EmptyInput expects for an empty bzip2 stream, so the
    // input is valid for the other format but not for this one.
    QTest::newRow("a bzip2 stream") << QByteArray::fromHex("425A683917724538509000000000");
    QTest::newRow("a stream cut short") << gzip(textWithZeros(5000), 9).left(30);

    const QByteArray stream = gzip(textWithZeros(5000), 9);
    QByteArray flipped = stream;
    // Flips bit 2 of the middle byte, which lands inside the compressed data.
    flipped[flipped.size() / 2] = char(flipped.at(flipped.size() / 2) ^ 0x04);
    QByteArray badCheck = stream;
    // The last byte belongs to the zlib stream's Adler-32 check, so only the check disagrees.
    badCheck[badCheck.size() - 1] = char(badCheck.at(badCheck.size() - 1) ^ 0x01);
    QTest::newRow("a bit flipped in the stream") << flipped;
    QTest::newRow("a bit flipped in the stream's check") << badCheck;
    QTest::newRow("less its last byte") << stream.chopped(1);
}

// A GZip chunk is never kept as it was, so whatever does not restore is damage.
void TestZekCompressors::gzipRefusesWhatIsNotItsForm()
{
    QFETCH(QByteArray, input);
    // The unbounded form signals damage only by returning an empty array.
    QVERIFY(gunzip(input).isEmpty());
    QByteArray output("left over");
    // The bounded form names the result and also clears the output.
    QCOMPARE(zekGZIP::decompressBuffer(input, output, limitOf(MiB)), zekRestoreResult::Damaged);
    QVERIFY(output.isEmpty());
}

void TestZekCompressors::bzip2KeepsDataItRefuses_data()
{
    QTest::addColumn<int>("level");
    // Levels 0, 10 and -1 all fall outside bzip2's block sizes of 1..9, so the compressor keeps
    // the input as it was.
    QTest::newRow("level 0") << 0;
    QTest::newRow("level 10") << 10;
    QTest::newRow("level -1") << -1;
}

void TestZekCompressors::bzip2KeepsDataItRefuses()
{
    QFETCH(int, level);
    const QByteArray input = textWithZeros(3000);

    const QByteArray stored = bzip(input, level);
    QCOMPARE(stored, input);
    QCOMPARE(bunzip(stored), input);
    // Data that is not a stream comes back byte for byte, including an appended zero. A real
    // stream drops trailing bytes instead, as bzip2IgnoresTrailingBytes shows.
    QCOMPARE(bunzip(stored + '\0'), input + '\0'); // not a stream: handed back whole
}

void TestZekCompressors::bzip2EmptyInput()
{
    // An empty bzip2 stream: "BZh9", the end-of-stream magic and a zero CRC.
    const QByteArray stream = bzip(QByteArray(), 9);
    QCOMPARE(stream.toHex(), QByteArray("425a683917724538509000000000"));
    QVERIFY(bunzip(stream).isEmpty());
    // Empty input is not a stream either, and it comes back empty (bzip2TellsDamageFromDataItKept
    // reports it as KeptAsGiven).
    QVERIFY(bunzip(QByteArray()).isEmpty());
}

// Expected stream made with Python's bz2.compress(b"abc", 1).
void TestZekCompressors::bzip2SmallStreamLayout()
{
    const QByteArray stream = bzip("abc", 1);
    // Level 1 puts "BZh1" at the front, and the block magic 314159265359 follows immediately.
    QCOMPARE(stream.toHex(), QByteArray("425a6831314159265359648cbb73000000010038002000219819846177245385090648cbb730"));
    QCOMPARE(bunzip(stream), QByteArray("abc"));
}

void TestZekCompressors::bzip2RandomMebibyteIsStillAStream()
{
    const QByteArray input = randomBytes(1 << 20, 42);
    const QByteArray stream = bzip(input, 9);
    QVERIFY(stream.startsWith("BZh9"));
    // Random bytes do not shrink, so the stream is slightly longer than the mebibyte.
    QVERIFY(stream.size() > input.size());
    // Caps the growth at roughly 10% plus 600 bytes, about 1154033 bytes for a 1048576-byte input.
    QVERIFY(stream.size() < input.size() * 1.1 + 600);
    QCOMPARE(bunzip(stream), input);
}

// Long runs shrink to a few dozen bytes, far below what the first output area
// (twice the stream) holds, so the area has to grow many times.
void TestZekCompressors::bzip2RestoresFarBeyondItsFirstGuess_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("level");
    QTest::newRow("a mebibyte of zero bytes") << QByteArray(1 << 20, '\0') << 9;
    QTest::newRow("text, fastest") << textWithZeros(1 << 20) << 1;
    QTest::newRow("three megabytes of one letter") << QByteArray(3000000, 'q') << 9;
}

void TestZekCompressors::bzip2RestoresFarBeyondItsFirstGuess()
{
    QFETCH(QByteArray, input);
    QFETCH(int, level);
    const QByteArray stream = bzip(input, level);
    QVERIFY(stream.startsWith("BZh"));
    // Guards the premise: the raw data must exceed twice the stream by at least 250000 bytes, so
    // the restore really has to enlarge its first output area.
    QVERIFY(input.size() > 2 * stream.size() + 250000);
    QCOMPARE(bunzip(stream), input);
}

void TestZekCompressors::bzip2IgnoresTrailingBytes()
{
    const QByteArray input = textWithZeros(20000);
    const QByteArray stream = bzip(input, 9);
    // Bytes after the end of the stream are dropped, whether there is one of them or 64.
    QCOMPARE(bunzip(stream + '\0'), input);
    QCOMPARE(bunzip(stream + QByteArray(64, '\0')), input);
}

// Only data that does not begin as a bzip2 stream is data the compressor kept
// as it was; a stream that begins as one and fails is damage.
void TestZekCompressors::bzip2TellsDamageFromDataItKept_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<zekRestoreResult>("result");

    const auto Kept = zekRestoreResult::KeptAsGiven;
    const auto Damaged = zekRestoreResult::Damaged;
    const QByteArray text = textWithZeros(3000);
    const QByteArray stream = bzip(text, 9);
    const QByteArray noise = bzip(randomBytes(4096, 11), 9);
    // The bzip2 block magic, which follows the 4-byte header in every non-empty stream (see
    // bzip2SmallStreamLayout).
    const QByteArray blockMagic = QByteArray::fromHex("314159265359");
    const auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes.at(at) ^ 0x04);
        return bytes;
    };

    QTest::newRow("text") << text << Kept;
    QTest::newRow("empty") << QByteArray() << Kept;
    QTest::newRow("the header alone") << QByteArray("BZh9") << Kept;
    QTest::newRow("the header before text") << QByteArray("BZh9 is how a bzip2 file begins") << Kept;
    // A block size digit of 0 is outside 1..9, so the header does not count as a stream start and
    // the data is kept.
    QTest::newRow("block size digit 0 before the block magic") << "BZh0" + blockMagic + text << Kept;
    // The header is matched case-sensitively, so "bzh9" counts as plain data.
    QTest::newRow("lower-case header before the block magic") << "bzh9" + blockMagic + text << Kept;
    // A valid header followed by the block magic counts as a stream, so text after it is damage
    // and not kept data.
    QTest::newRow("header and block magic, then text") << "BZh9" + blockMagic + text << Damaged;
    QTest::newRow("header and block magic, nothing more") << "BZh1" + blockMagic << Damaged;
    // The empty stream is 14 bytes. Taking 12 of them cuts into its final check.
    QTest::newRow("an empty stream cut in its check") << bzip(QByteArray(), 9).left(12) << Damaged;
    QTest::newRow("text stream cut in half") << stream.left(stream.size() / 2) << Damaged;
    QTest::newRow("text stream less its last byte") << stream.chopped(1) << Damaged;
    QTest::newRow("text stream, a bit flipped in a block") << flipped(stream, stream.size() / 2) << Damaged;
    // The header (4 bytes) and the block magic (6 bytes) end at offset 10, so byte 12 lies inside
    // the 4-byte block check that follows.
    QTest::newRow("text stream, a bit flipped in the block check") << flipped(stream, 12) << Damaged;
    QTest::newRow("text stream, a bit flipped in the stream check") << flipped(stream, stream.size() - 2) << Damaged;
    // A flipped bit in a stream of noise, which is about as long as its raw data, must still be
    // reported as damage, even with a trailing zero.
    QTest::newRow("noise stream of about its own size, a bit flipped")
        << flipped(noise, noise.size() / 2) + '\0' << Damaged;
}

void TestZekCompressors::bzip2TellsDamageFromDataItKept()
{
    QFETCH(QByteArray, input);
    QFETCH(zekRestoreResult, result);

    QByteArray output("left over");
    QCOMPARE(zekBZIP2::decompressBuffer(input, output, limitOf(MiB)), result);
    // Kept data comes back exactly as given, while a damaged stream leaves nothing behind.
    const QByteArray expected = result == zekRestoreResult::KeptAsGiven ? input : QByteArray();
    QVERIFY(output == expected);
    // The unbounded form must agree with the bounded one on every row.
    QVERIFY(bunzip(input) == expected);
}

void TestZekCompressors::restoreWithinALimit_data()
{
    QTest::addColumn<Restorer>("restorer");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<zekRestoreResult>("result");
    QTest::addColumn<QByteArray>("expected");

    const auto Restored = zekRestoreResult::Restored;
    const auto TooLarge = zekRestoreResult::TooLarge;
    const QByteArray text = textWithZeros(20000);
    const QByteArray zeros(MiB, '\0');
    const QByteArray rawPlusOne = textWithZeros(5001);

    QTest::newRow("BZip2, text well within its limit")
        << bzip2Restorer << bzip(text, 9) + '\0' << MiB << Restored << text;
    QTest::newRow("BZip2, a mebibyte of zeros grows its area many times up to a limit of exactly its size")
        << bzip2Restorer << bzip(zeros, 9) << MiB << Restored << zeros;
    // rawPlusOne is 5001 bytes. A limit of 5001 fits it exactly, and the next row's limit of 5000
    // is one byte short, which gives TooLarge and an empty output.
    QTest::newRow("BZip2, restores to exactly its raw length plus the trailing byte")
        << bzip2Restorer << bzip(rawPlusOne, 9) << qint64(5000 + 1) << Restored << rawPlusOne;
    QTest::newRow("BZip2, one byte past its raw length plus the trailing byte")
        << bzip2Restorer << bzip(rawPlusOne, 9) << qint64(4999 + 1) << TooLarge << QByteArray();
    // The limit applies to the bytes the stream actually produces, so 64 MiB of zeros fail against
    // MiB + 1.
    QTest::newRow("BZip2, 79 bytes of 64 MiB of zeros against a 1 MiB claim")
        << bzip2Restorer << zeroBomb64MiB() + '\0' << MiB + 1 << TooLarge << QByteArray();
    QTest::newRow("BZip2, not a stream and as long as the limit: handed back")
        << bzip2Restorer << text << qint64(text.size()) << zekRestoreResult::KeptAsGiven << text;
    // The largest possible limit must still restore normally.
    QTest::newRow("BZip2, a limit of INT64_MAX")
        << bzip2Restorer << bzip(text, 9) << std::numeric_limits<qint64>::max() << Restored << text;
    QTest::newRow("BZip2, not a stream, a limit of INT64_MAX")
        << bzip2Restorer << text << std::numeric_limits<qint64>::max() << zekRestoreResult::KeptAsGiven << text;
    QTest::newRow("BZip2, not a stream and longer than the limit")
        << bzip2Restorer << text << qint64(text.size() - 1) << TooLarge << QByteArray();

    QByteArray claimsFourGiB = gzip("abc", 9);
    // Replaces the length field with FFFFFFFF. The result still follows the three-byte stream, and
    // a claim above the limit does not by itself make it TooLarge.
    claimsFourGiB.replace(0, 4, QByteArray::fromHex("FFFFFFFF"));
    QByteArray gzipBomb = gzip(QByteArray(16 * MiB, '\0'), 9);
    // The length field now claims 0x00100000, which is exactly 1 MiB, while the stream holds 16
    // MiB. The real output exceeds MiB + 1 and gives TooLarge, despite the smaller claim.
    gzipBomb.replace(0, 4, QByteArray::fromHex("00100000"));
    QTest::newRow("GZip, text well within its limit")
        << gzipRestorer << gzip(text, 1) + '\0' << MiB << Restored << text;
    QTest::newRow("GZip, a mebibyte of zeros up to a limit of exactly its size")
        << gzipRestorer << gzip(zeros, 9) << MiB << Restored << zeros;
    QTest::newRow("GZip, a length field that claims 4 GiB over a stream of three bytes")
        << gzipRestorer << claimsFourGiB << MiB << Restored << QByteArray("abc");
    QTest::newRow("GZip, restores to exactly its raw length plus the trailing byte")
        << gzipRestorer << gzip(rawPlusOne, 9) << qint64(5000 + 1) << Restored << rawPlusOne;
    QTest::newRow("GZip, one byte past its raw length plus the trailing byte")
        << gzipRestorer << gzip(rawPlusOne, 9) << qint64(4999 + 1) << TooLarge << QByteArray();
    QTest::newRow("GZip, 16 MiB of zeros against a 1 MiB claim")
        << gzipRestorer << gzipBomb << MiB + 1 << TooLarge << QByteArray();
    // Unlike BZip2, GZip never keeps foreign data, so text is damage.
    QTest::newRow("GZip, not its form: damage")
        << gzipRestorer << text << MiB << zekRestoreResult::Damaged << QByteArray();
    QTest::newRow("GZip, a limit of INT64_MAX")
        << gzipRestorer << gzip(text, 9) << std::numeric_limits<qint64>::max() << Restored << text;
}

void TestZekCompressors::restoreWithinALimit()
{
    QFETCH(Restorer, restorer);
    QFETCH(QByteArray, input);
    QFETCH(qint64, limit);
    QFETCH(zekRestoreResult, result);
    QFETCH(QByteArray, expected);

    QByteArray output("left over");
    QCOMPARE(restorer.limited(input, output, limitOf(limit)), result);
    QCOMPARE(output.size(), expected.size());
    QVERIFY(output == expected);
    // Within its limit a stream restores to exactly what the unbounded form gives.
    if (result == zekRestoreResult::Restored || result == zekRestoreResult::KeptAsGiven)
        QVERIFY(restorer.plain(input) == expected);
}

// One inflate stream and one output buffer serve a run of chunks of falling and
// rising sizes, sound and damaged, with the other compressors writing into the
// same buffer between them: each gives what a fresh restore gives, and a
// damaged chunk never hands back bytes of the chunk before it.
void TestZekCompressors::keptInflaterAndBufferRestoreChunkAfterChunk()
{
    const QByteArray bigText = textWithZeros(int(MiB));
    const QByteArray big = gzip(bigText, 1);
    const QByteArray small = gzip("a few bytes", 9);
    QByteArray flipped = big;
    // Flips bit 5 of a byte in the middle of the big chunk.
    flipped[flipped.size() / 2] = char(flipped.at(flipped.size() / 2) ^ 0x20);
    const QByteArray noise = randomBytes(300000, 3);
    // 300000 random bytes at level 1 barely shrink, which gives a chunk whose stream is nearly as
    // large as its raw data.
    const QByteArray stored = gzip(noise, 1);
    const QList<QPair<const char*, QByteArray>> chunks{
        {"big", big + '\0'},
        {"small", small},
        {"damaged in the middle", flipped},
        {"big again", big},
        {"cut short", big.left(big.size() / 3)},
        {"noise", stored + '\0'},
        {"only a length", QByteArray(4, '\0')},
        {"small again", small + '\0'},
    };

    zekInflater inflater;
    QByteArray kept;
    for (const auto& [what, chunk] : chunks) {
        QByteArray fresh;
        // A fresh call with its own output gives the reference result for each chunk.
        const zekRestoreResult expected = zekGZIP::decompressBuffer(chunk, fresh, limitOf(2 * MiB));
        // The kept inflater must give the same result and bytes, whatever the previous chunk left
        // in it or in kept.
        QVERIFY2(inflater.restore(chunk, kept, limitOf(2 * MiB)) == expected, what);
        QVERIFY2(kept == fresh, what);

        // The other forms leave the buffer their own result too.
        const QByteArray bzipped = bzip(noise.left(1000), 9);
        // Overwrites kept with a bzip2 restore between chunks, so the inflater cannot rely on what
        // it last wrote there.
        QCOMPARE(zekBZIP2::decompressBuffer(bzipped, kept, limitOf(MiB)), zekRestoreResult::Restored);
        QVERIFY(kept == noise.left(1000));
    }
    // After the damaged and cut chunks, the same inflater still restores a sound chunk.
    QCOMPARE(inflater.restore(big, kept, limitOf(2 * MiB)), zekRestoreResult::Restored);
    QVERIFY(kept == bigText);

    // A chunk that lies in the output buffer itself still restores.
    kept = small;
    // Input and output are the same array here, and the restore still gives the right bytes.
    QCOMPARE(inflater.restore(kept, kept, limitOf(MiB)), zekRestoreResult::Restored);
    QCOMPARE(kept, QByteArray("a few bytes"));
}

void TestZekCompressors::restoreStopsOnRequest_data()
{
    QTest::addColumn<Restorer>("restorer");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("BZip2") << bzip2Restorer << bzip(textWithZeros(100000), 9);
    QTest::newRow("GZip") << gzipRestorer << gzip(textWithZeros(100000), 9);
}

void TestZekCompressors::restoreStopsOnRequest()
{
    QFETCH(Restorer, restorer);
    QFETCH(QByteArray, input);

    // The flag is already set when the call begins, so it returns Stopped and leaves the output
    // empty.
    std::atomic<bool> stop{true};
    QByteArray output("left over");
    QCOMPARE(restorer.limited(input, output, limitOf(MiB, &stop)), zekRestoreResult::Stopped);
    QVERIFY(output.isEmpty());

    // Clearing the flag lets the same input restore fully with the same limit.
    stop = false;
    QCOMPARE(restorer.limited(input, output, limitOf(MiB, &stop)), zekRestoreResult::Restored);
    QVERIFY(output == textWithZeros(100000));
}

// 128 MiB of zeros take bzip2 itself about half a second to restore; the
// request comes from another thread a moment after the restoring has begun,
// and the restoring ends without its output.
void TestZekCompressors::restoreStopsWhileALongStreamRestores()
{
    std::atomic<bool> stop{false};
    QSemaphore begun;
    // The requester waits on the semaphore, then sleeps 20 ms before it sets the flag, so the
    // request arrives while the restore is under way.
    QScopedPointer<QThread> requester(QThread::create([&] {
        begun.acquire();
        QThread::msleep(20);
        stop = true;
    }));
    requester->start();

    QByteArray output("left over");
    // Released just before the call, so the 20 ms count from the start of the restore.
    begun.release();
    // Because the expected result is Stopped and not TooLarge, the stop flag and not the size must
    // be what ends this call.
    const zekRestoreResult result = zekBZIP2::decompressBuffer(zeroBomb128MiB(), output, limitOf(-1, &stop));
    // Joins the thread (for up to 60 s) before QScopedPointer destroys the QThread.
    QVERIFY(requester->wait(60000));
    QCOMPARE(result, zekRestoreResult::Stopped);
    QVERIFY(output.isEmpty());
}

void TestZekCompressors::objectLevelIsClamped_data()
{
    QTest::addColumn<CompressorFactory>("factory");
    QTest::newRow("GZip") << CompressorFactory(&make<zekGZIP>);
    QTest::newRow("BZip2") << CompressorFactory(&make<zekBZIP2>);
}

void TestZekCompressors::objectLevelIsClamped()
{
    QFETCH(CompressorFactory, factory);
    auto compressor = factory();
    // Reads mbr_level from whichever concrete type the factory built.
    auto levelOf = [&]() {
        if (auto* g = dynamic_cast<zekGZIP*>(compressor.get()))
            return g->mbr_level;
        return dynamic_cast<zekBZIP2*>(compressor.get())->mbr_level;
    };
    QByteArray input = textWithZeros(50000);

    QCOMPARE(levelOf(), 9);
    const QByteArray atNine = compressor->compressBuffer(input);
    compressor->setCompLevel(12);
    QCOMPARE(levelOf(), 9);
    compressor->setCompLevel(1);
    QCOMPARE(levelOf(), 1);
    const QByteArray atOne = compressor->compressBuffer(input);
    // Different bytes at levels 1 and 9 show that the object's level reaches the buffer
    // compressor.
    QVERIFY(atOne != atNine);
    compressor->setCompLevel(-3);
    QCOMPARE(levelOf(), 0);

    // decompressBuffer takes its argument by reference, so it gets a copy of the stream.
    QByteArray restoredInput = atOne;
    QCOMPARE(compressor->decompressBuffer(restoredInput), input);
}

void TestZekCompressors::fileFormsRoundTrip_data()
{
    QTest::addColumn<CompressorFactory>("factory");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("magic");

    // The gzip file magic: two identification bytes followed by method 8, deflate.
    const QByteArray gzipMagic = QByteArray::fromHex("1F8B08");
    QTest::newRow("GZip, text with zero bytes") << CompressorFactory(&make<zekGZIP>) << textWithZeros(300000) << gzipMagic;
    QTest::newRow("GZip, random 3 MiB") << CompressorFactory(&make<zekGZIP>) << randomBytes(3 << 20, 3) << gzipMagic;
    QTest::newRow("GZip, empty file") << CompressorFactory(&make<zekGZIP>) << QByteArray() << gzipMagic;
    QTest::newRow("BZip2, text with zero bytes") << CompressorFactory(&make<zekBZIP2>) << textWithZeros(300000)
                                                 << QByteArray("BZh9");
    QTest::newRow("BZip2, random 3 MiB") << CompressorFactory(&make<zekBZIP2>) << randomBytes(3 << 20, 3)
                                         << QByteArray("BZh9");
    QTest::newRow("BZip2, empty file") << CompressorFactory(&make<zekBZIP2>) << QByteArray() << QByteArray("BZh9");
}

void TestZekCompressors::fileFormsRoundTrip()
{
    QFETCH(CompressorFactory, factory);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, magic);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath("plain.bin");
    const QString packed = dir.filePath("packed.bin");
    const QString restored = dir.filePath("restored.bin");
    QVERIFY(writeFile(plain, content));
    // The older and longer file must be replaced whole, so readFile at the end must match content
    // with no leftover tail.
    QVERIFY(writeFile(restored, "an older, longer file that must be replaced whole"));

    auto compressor = factory();
    compressor->setCompLevel(1); // the file forms do not follow the object's level
    // The file forms return 1 on success and 0 on failure.
    QCOMPARE(compressor->doCompress(plain, packed), 1);
    const QByteArray file = readFile(packed);
    QVERIFY(file.startsWith(magic));
    if (magic.startsWith('\x1F')) // gzip trailer: the input size, modulo 2^32
        QCOMPARE(littleEndian32(file, file.size() - 4), quint32(content.size()));

    QCOMPARE(compressor->doDecompress(packed, restored), 1);
    QCOMPARE(readFile(restored), content);
}

void TestZekCompressors::fileFormsReportFailures_data()
{
    QTest::addColumn<CompressorFactory>("factory");
    QTest::newRow("GZip") << CompressorFactory(&make<zekGZIP>);
    QTest::newRow("BZip2") << CompressorFactory(&make<zekBZIP2>);
}

void TestZekCompressors::fileFormsReportFailures()
{
    QFETCH(CompressorFactory, factory);
    auto compressor = factory();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath("plain.bin");
    const QString packed = dir.filePath("packed.bin");
    const QString out = dir.filePath("out.bin");
    QVERIFY(writeFile(plain, textWithZeros(200000)));
    QCOMPARE(compressor->doCompress(plain, packed), 1);
    const QByteArray good = readFile(packed);

    // Unreadable input: no output appears.
    QCOMPARE(compressor->doCompress(dir.filePath("absent"), out), 0);
    QCOMPARE(compressor->doDecompress(dir.filePath("absent"), out), 0);
    QVERIFY(!QFile::exists(out));
    // A directory path as input also counts as unreadable.
    QCOMPARE(compressor->doCompress(dir.path(), out), 0);
    QCOMPARE(compressor->doDecompress(dir.path(), out), 0);

    // Output that cannot be written.
    const QString noFolder = dir.filePath("no/such/folder/out.bin");
    // The output's parent folders do not exist, so the writes must fail.
    QCOMPARE(compressor->doCompress(plain, noFolder), 0);
    QCOMPARE(compressor->doDecompress(packed, noFolder), 0);

    // Damaged content: not the format at all, cut short, bytes changed.
    QCOMPARE(compressor->doDecompress(plain, out), 0);
    const QString cut = dir.filePath("cut.bin");
    QVERIFY(writeFile(cut, good.left(good.size() / 2)));
    QCOMPARE(compressor->doDecompress(cut, out), 0);
    QByteArray flipped = good;
    // Changes every 97th byte (20, 117, 214, ...) and stops 8 bytes short of the end. The damage
    // stays in the body and spares the header and the gzip trailer's CRC and size.
    for (qsizetype i = 20; i < flipped.size() - 8; i += 97)
        flipped[i] = char(flipped.at(i) ^ 0x5A);
    const QString damaged = dir.filePath("damaged.bin");
    QVERIFY(writeFile(damaged, flipped));
    QCOMPARE(compressor->doDecompress(damaged, out), 0);
}

void TestZekCompressors::deflaterGivesQCompressBytes_data()
{
    QTest::addColumn<int>("level");
    // Includes 0, -1 and 12, so out-of-range and default levels must also match qCompress.
    for (const int level : {1, 9, 0, -1, 12})
        QTest::addRow("level %d", level) << level;
}

// One stream serves a whole job: every chunk, after chunks of other sizes and
// kinds, comes out byte for byte as qCompress makes it on its own.
void TestZekCompressors::deflaterGivesQCompressBytes()
{
    QFETCH(int, level);
    const QList<QByteArray> chunks{
        textWithZeros(1500), QByteArray(), QByteArray("x"), randomBytes(64 * 1024, 5), textWithZeros(1 << 20),
        QByteArray(1 << 20, 'a'), randomBytes(1 << 20, 6), textWithZeros(100), textWithZeros(1500),
    };
    // One deflater serves every chunk in turn.
    zekDeflater deflater(level);
    QByteArray output("left over");
    for (const QByteArray& chunk : chunks) {
        deflater.compress(chunk, output);
        // qCompress writes a 4-byte big-endian length followed by a zlib stream, the same layout
        // that gzipChunkLayout expects from the chunk form.
        QCOMPARE(output, qCompress(chunk, level));
    }
}

void TestZekCompressors::keptBzip2ArraysGiveTheLibrarysBytes_data()
{
    QTest::addColumn<int>("level");
    for (const int level : {9, 1})
        QTest::addRow("level %d", level) << level;
    // Refused by bzip2: every chunk is kept as it was, as compressBuffer keeps it.
    for (const int level : {0, 10})
        QTest::addRow("level %d, refused", level) << level;
}

// One compressor serves a whole job, its work arrays handed from stream to
// stream with the last chunk's data still in them: every chunk, after chunks
// of other sizes and kinds, comes out byte for byte as the library's one-call
// form makes it from fresh memory.
void TestZekCompressors::keptBzip2ArraysGiveTheLibrarysBytes()
{
    QFETCH(int, level);
    const QList<std::pair<const char*, QByteArray>> chunks{
        {"1 MiB of noise", randomBytes(1 << 20, 7)},
        {"empty", QByteArray()},
        {"one byte", QByteArray("x")},
        {"1 MiB of text, exactly one chunk", textWithZeros(1 << 20)},
        {"1 MiB of one byte", QByteArray(1 << 20, 'a')},
        {"64 KiB of noise", randomBytes(64 * 1024, 8)},
        {"1,500 bytes of text", textWithZeros(1500)},
        {"900,001 bytes of text, one past level 9's block", textWithZeros(900001)},
        {"1 MiB of text again", textWithZeros(1 << 20)},
    };
    zekBZIP2Compressor compressor(level);
    // level() reports the level as given to the constructor, whether it is in range or refused.
    QCOMPARE(compressor.level(), level);
    QByteArray output("left over");
    for (const auto& [name, chunk] : chunks) {
        compressor.compress(chunk, output);
        // Each chunk is compared with a fresh one-call compression, so leftovers in the kept work
        // arrays must never change the output.
        QVERIFY2(output == libraryBzip(chunk, level), name);
    }
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestZekCompressors)
#include "tst_zekCompressors.moc"
