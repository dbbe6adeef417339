// The four chunk members of zekArchive: which cipher each chunk gets, and which
// compressor runs for each compression type.
#include "StoreTestKit.h"

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"
#include "codec/encryption/EncryptionType.h"

#include <QtTest>

using namespace StoreTestKit;

// Exercises encryptData, decryptData, compressData and uncompressData on objects that never open
// an archive file, so only the cipher list, cipher cursor, compression settings and cancel flag
// set by each test are in play.
class tst_ChunkPipeline : public QObject
{
    Q_OBJECT

private slots:
    void cipherChoice_data();
    void cipherChoice();
    void cursorSurvivesNewList_data();
    void cursorSurvivesNewList();
    void eachNumberHasItsOwnClass();
    void compressorChoice_data();
    void compressorChoice();
    void restoringWithTheWrongTypeFails();
    void restoringWithinALimit_data();
    void restoringWithinALimit();
    void valuesOutsideTheTablesCallNoClass();
};

// Each row gives a cipher list, the numbers encryptData must return on successive calls, and the
// value mbr_encryption_counter must hold after those calls.
void tst_ChunkPipeline::cipherChoice_data()
{
    QTest::addColumn<QList<int>>("list");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("cursorAfter");

    // An empty list falls back to cipher 1 and a one-entry list repeats its entry; in both cases
    // the cursor keeps its initial 0.
    QTest::newRow("empty list: AES every time, cursor untouched") << QList<int>{} << QList<int>{1, 1, 1} << 0;
    QTest::newRow("one entry, 13: SkipJack every time, cursor untouched")
        << QList<int>{13} << QList<int>{13, 13, 13} << 0;
    // The cursor moves on before it is read and wraps at the end: from 0, seven calls read indices
    // 1, 2, 0, 1, 2, 0, 1, so the first entry comes third and the cursor ends on 1.
    QTest::newRow("[0, 1, 14] on a fresh object starts on the second entry")
        << QList<int>{0, 1, 14} << QList<int>{1, 14, 0, 1, 14, 0, 1} << 1;
    // With two entries the indices run 1, 0, 1, 0, 1, so five calls start and end on 5.
    QTest::newRow("[2, 5] alternates from 5") << QList<int>{2, 5} << QList<int>{5, 2, 5, 2, 5} << 1;
}

void tst_ChunkPipeline::cipherChoice()
{
    QFETCH(QList<int>, list);
    QFETCH(QList<int>, expected);
    QFETCH(int, cursorAfter);

    zekArchive archive;
    useCiphers(archive, list);
    // The length is given, 11 + 1 + 18 = 30 bytes, so the zero byte stays inside the data instead
    // of ending it, and the ciphers must carry it through.
    QByteArray input("chunk bytes\0with a zero inside", 30);
    // Kept to prove that encryptData leaves its input alone, and as the reference for each
    // deciphered chunk.
    const QByteArray untouched = input;
    const QString key = QStringLiteral("KEY");

    QList<int> used;
    for (int i = 0; i < expected.size(); ++i) {
        QByteArray output;
        // The same input and key go in on every call, so only the cursor decides which cipher
        // runs.
        const int cipher = archive.encryptData(input, output, key);
        used.append(cipher);
        // The number returned is the one whose class enciphered the chunk.
        QCOMPARE(decipherWithClass(cipher, output, key), untouched + '\0');
    }
    QCOMPARE(used, expected);
    // The cursor is read directly after the calls, so each row also pins how far it moved.
    QCOMPARE(archive.mbr_encryption_counter, cursorAfter);
    QCOMPARE(input, untouched);
}

// Each row switches the cipher list partway through: calls on the first list set the cursor, and
// the expected numbers come from the second list without the cursor being reset.
void tst_ChunkPipeline::cursorSurvivesNewList_data()
{
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<int>("callsBefore");
    QTest::addColumn<QList<int>>("second");
    QTest::addColumn<QList<int>>("expected");

    // Two calls leave the cursor at 2; on the two-entry list the next move passes its end and
    // wraps to index 0, giving 3, 4, 3.
    QTest::newRow("cursor past the end of a shorter list wraps to its first entry")
        << QList<int>{0, 1, 14} << 2 << QList<int>{3, 4} << QList<int>{3, 4, 3};
    // One call leaves the cursor at 1; on four entries it runs on to indices 2 and 3, then wraps
    // to 0, giving 8, 9, 6.
    QTest::newRow("cursor inside a longer list runs on from where it was")
        << QList<int>{2, 5} << 1 << QList<int>{6, 7, 8, 9} << QList<int>{8, 9, 6};
    // The empty list answers 1 on every call, as in cipherChoice, whatever the cursor holds.
    QTest::newRow("an empty list in between leaves the cursor where it was")
        << QList<int>{2, 5, 7} << 1 << QList<int>{} << QList<int>{1, 1};
}

void tst_ChunkPipeline::cursorSurvivesNewList()
{
    QFETCH(QList<int>, first);
    QFETCH(int, callsBefore);
    QFETCH(QList<int>, second);
    QFETCH(QList<int>, expected);

    zekArchive archive;
    useCiphers(archive, first);
    QByteArray input("x"), output;
    for (int i = 0; i < callsBefore; ++i)
        archive.encryptData(input, output, QStringLiteral("k"));
    // Captured so the next check shows that useCiphers keeps the cursor rather than resetting it.
    const int cursor = archive.mbr_encryption_counter;

    useCiphers(archive, second);
    QCOMPARE(archive.mbr_encryption_counter, cursor);
    QList<int> used;
    for (int i = 0; i < expected.size(); ++i)
        used.append(archive.encryptData(input, output, QStringLiteral("k")));
    QCOMPARE(used, expected);
}

// For every cipher number, a chunk enciphered under it deciphers to the input plus the trailing
// zero byte only through decryptData with that same number.
void tst_ChunkPipeline::eachNumberHasItsOwnClass()
{
    // A chunk recorded under one number comes back only through that number's class.
    const QByteArray input = mixedData(3000, 7);
    // Any fixed key would do; it is built with chunkKey so it has the shape of a real chunk key,
    // and the same key is used in both directions.
    const QString key = chunkKey(0, Password, 1, QStringLiteral("HASH"));
    for (int cipher = EncryptionTypeFirst; cipher <= EncryptionTypeLast; ++cipher) {
        // A fresh object for each number, so the one-entry list and the untouched cursor make
        // encryptData pick exactly that number.
        zekArchive archive;
        useCiphers(archive, {cipher});
        QByteArray in = input, enciphered;
        QCOMPARE(archive.encryptData(in, enciphered, key), cipher);

        for (int other = EncryptionTypeFirst; other <= EncryptionTypeLast; ++other) {
            QByteArray out;
            // Each recorded number is tried in turn, as a stored chunk row would name it.
            archive.decryptData(enciphered, out, key, other);
            if (other == cipher)
                QCOMPARE(out, input + '\0');
            else
                QVERIFY2(out != input + '\0',
                         qPrintable(QStringLiteral("cipher %1 read back by %2").arg(cipher).arg(other)));
        }
    }
}

// Rows say whether setCompression is called, the type and level passed, and the bytes the
// compressed output must start with; an empty start means no compression at all.
void tst_ChunkPipeline::compressorChoice_data()
{
    QTest::addColumn<bool>("setType");
    QTest::addColumn<uint>("type");
    QTest::addColumn<uint>("level");
    QTest::addColumn<QByteArray>("expectedStart");

    // Facts of the stream formats: bzip2 writes "BZh" and its block size digit;
    // the GZip chunk form is a 4-byte big-endian length, then a zlib header
    // whose second byte says fastest (0x01) or best (0xDA).
    const QByteArray length = QByteArray::fromHex("00030d40"); // 200,000
    // No setCompression call here, so the type and level columns go unused and the fresh object's
    // own settings must give a BZip2 stream with block digit 9.
    QTest::newRow("defaults: BZip2 at level 9") << false << 0u << 0u << QByteArray("BZh9");
    QTest::newRow("BZip2 fastest") << true << uint(CompBZip2) << uint(StrengthFastest) << QByteArray("BZh1");
    QTest::newRow("BZip2 best") << true << uint(CompBZip2) << uint(StrengthBest) << QByteArray("BZh9");
    // The 200,000 input bytes give the length prefix, followed by the zlib header for fastest.
    QTest::newRow("GZip fastest") << true << uint(CompGZip) << uint(StrengthFastest)
                                  << length + QByteArray::fromHex("7801");
    QTest::newRow("GZip best") << true << uint(CompGZip) << uint(StrengthBest) << length + QByteArray::fromHex("78da");
    // With no compressor the output must equal the input byte for byte.
    QTest::newRow("none: a copy") << true << uint(CompNone) << uint(StrengthBest) << QByteArray();
}

void tst_ChunkPipeline::compressorChoice()
{
    QFETCH(bool, setType);
    QFETCH(uint, type);
    QFETCH(uint, level);
    QFETCH(QByteArray, expectedStart);

    zekArchive archive;
    if (setType)
        archive.setCompression(type, level);
    // 200,000 bytes, half of them word-like text, so each real compressor must come out smaller.
    const QByteArray data = mixedData(200000, 3);
    QByteArray input = data, compressed, restored;
    archive.compressData(input, compressed);
    // compressData must not change its input.
    QCOMPARE(input, data);
    if (expectedStart.isEmpty()) {
        QCOMPARE(compressed, data);
    } else {
        QVERIFY(compressed.startsWith(expectedStart));
        QVERIFY(compressed.size() < data.size());
    }

    // A deciphered chunk carries the cipher form's zero byte after the stream.
    QByteArray deciphered = compressed + '\0';
    // The type passed back is the one the object recorded, as a stored file records it, so the
    // default row also restores through its default type.
    archive.uncompressData(deciphered, restored, int(archive.mbr_compression_type));
    QCOMPARE(restored.left(data.size()), data);
    // BZip2 and GZip give back exactly the 200,000 data bytes, without the trailing zero; with no
    // compression the whole input comes back, 200,001 bytes with the zero last.
    QCOMPARE(restored.size(), expectedStart.isEmpty() ? data.size() + 1 : data.size());
}

// A GZip chunk handed to uncompressData under BZip2 or under no compression does not give back the
// data; only its own type does, here with no trailing zero byte added.
void tst_ChunkPipeline::restoringWithTheWrongTypeFails()
{
    zekArchive archive;
    archive.setCompression(CompGZip, StrengthBest);
    const QByteArray data = mixedData(50000, 4);
    QByteArray input = data, compressed, restored;
    archive.compressData(input, compressed);

    archive.uncompressData(compressed, restored, CompBZip2);
    QVERIFY(restored != data);
    archive.uncompressData(compressed, restored, CompNone);
    QVERIFY(restored != data);
    archive.uncompressData(compressed, restored, CompGZip);
    QCOMPARE(restored, data);
}

// Rows set maxBytes relative to the 200,000 data bytes, say whether the cancel flag is raised, and
// give the result uncompressData must return.
void tst_ChunkPipeline::restoringWithinALimit_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<int>("limitPastData");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("result");

    // A deciphered chunk is its compressed form and the cipher form's zero byte;
    // uncompressed, that byte is part of what comes back.
    const int Restored = int(zekRestoreResult::Restored);
    const int TooLarge = int(zekRestoreResult::TooLarge);
    const int Stopped = int(zekRestoreResult::Stopped);
    // With no compression the chunk is the data plus its zero byte, 200,001 bytes: a limit of
    // 200,001 keeps it as given, and a limit of 200,000 is too small.
    QTest::newRow("none, with its trailing byte exactly at the limit")
        << uint(CompNone) << 1 << false << int(zekRestoreResult::KeptAsGiven);
    QTest::newRow("none, its trailing byte past the limit") << uint(CompNone) << 0 << false << TooLarge;
    // For GZip the limit counts only the restored bytes, so 200,000 fits and 199,999 does not;
    // BZip2 rows follow the same rule.
    QTest::newRow("GZip, exactly at the limit") << uint(CompGZip) << 0 << false << Restored;
    QTest::newRow("GZip, one byte past the limit") << uint(CompGZip) << -1 << false << TooLarge;
    // The limit leaves room, so only the raised flag can stop the restoring.
    QTest::newRow("GZip, with the archive's cancel flag raised") << uint(CompGZip) << 1 << true << Stopped;
    QTest::newRow("BZip2, exactly at the limit") << uint(CompBZip2) << 0 << false << Restored;
    QTest::newRow("BZip2, one byte past the limit") << uint(CompBZip2) << -1 << false << TooLarge;
    QTest::newRow("BZip2, with the archive's cancel flag raised") << uint(CompBZip2) << 1 << true << Stopped;
}

void tst_ChunkPipeline::restoringWithinALimit()
{
    QFETCH(uint, type);
    QFETCH(int, limitPastData);
    QFETCH(bool, cancel);
    QFETCH(int, result);

    zekArchive archive;
    archive.setCompression(type, StrengthBest);
    const QByteArray data = mixedData(200000, 6);
    QByteArray input = data, compressed;
    archive.compressData(input, compressed);
    const QByteArray deciphered = compressed + '\0';

    // limit.stop points at the archive's own cancel flag, the one a job raises.
    archive.mbr_cancel = cancel;
    zekRestoreLimit limit;
    limit.maxBytes = data.size() + limitPastData;
    limit.stop = &archive.mbr_cancel;
    // Prefilled so that every outcome must replace it: with the data when restored, with the
    // deciphered chunk unchanged when kept, and with nothing when refused or stopped.
    QByteArray restored("stale");
    QCOMPARE(int(archive.uncompressData(deciphered, restored, int(type), limit)), result);
    if (result == int(zekRestoreResult::Restored))
        QCOMPARE(restored, data);
    else if (result == int(zekRestoreResult::KeptAsGiven))
        QCOMPARE(restored, deciphered);
    else
        QVERIFY(restored.isEmpty());
}

// Cipher numbers and compression types outside the tables leave the output empty even when it held
// bytes before, while encryptData still returns the number it was given.
void tst_ChunkPipeline::valuesOutsideTheTablesCallNoClass()
{
    zekArchive archive;
    QByteArray input("data"), output("stale");
    // These values lie outside the cipher table; each one-entry list returns its entry whatever
    // the cursor holds.
    for (int cipher : {-1, 15, 1000}) {
        useCiphers(archive, {cipher});
        output = "stale";
        QCOMPARE(archive.encryptData(input, output, QStringLiteral("k")), cipher);
        QVERIFY(output.isEmpty());
        output = "stale";
        archive.decryptData(input, output, QStringLiteral("k"), cipher);
        QVERIFY(output.isEmpty());
    }

    // Type 3 at level 9: compressData must empty its output too.
    archive.setCompression(3, 9);
    output = "stale";
    archive.compressData(input, output);
    QVERIFY(output.isEmpty());
    // uncompressData takes the type directly, so -2, 3 and 7 test it apart from the object's
    // stored setting.
    for (int type : {-2, 3, 7}) {
        output = "stale";
        archive.uncompressData(input, output, type);
        QVERIFY(output.isEmpty());
    }
}

// Runs under a QCoreApplication, since no test here needs a GUI.
QTEST_GUILESS_MAIN(tst_ChunkPipeline)
#include "tst_ChunkPipeline.moc"
