/*
 * Tests the file-level encrypt and decrypt of every zek cipher class through files in a temporary
 * folder. A table maps each cipher to its block size and a factory, and the data functions turn it
 * into rows by table index. Each test writes plain content, calls doEncrypt or doDecrypt, and
 * reads back the results. The calls must return 1 on success and 0 on failure. The tests check
 * sealed file sizes, round trips, that output differs from run to run, that a wrong password
 * leaves output untouched, and that bad input or output paths and short, cut or tampered files are
 * refused.
 */
#include "TestFiles.h"

#include "codec/encryption/zekCiphers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <iterator>
#include <memory>

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// The bases have no virtual destructor; shared_ptr keeps the concrete deleter.
struct CipherMaker
{
    const char* name;
    // Bytes per block; the expected sealed size and the boundary lengths in roundTrip_data are
    // derived from it.
    int blockSize;
    std::shared_ptr<zekVirtualEncryption> (*make)();
};

// Each instantiation gives kMakers a plain function pointer that builds one concrete class.
template <class T>
std::shared_ptr<zekVirtualEncryption> make()
{
    return std::make_shared<T>();
}

// Rows carry an index into this table, so the order matters; index 1 is AES, which the 3 MiB row
// relies on.
const CipherMaker kMakers[] = {
    {"Serpent", 16, &make<zekSerpent>},   {"AES", 16, &make<zekAES>},           {"Blowfish", 8, &make<zekBlowfish>},
    {"CAST-256", 16, &make<zekCAST256>},  {"GOST", 8, &make<zekGOST>},          {"IDEA", 8, &make<zekIDEA>},
    {"MARS", 16, &make<zekMARS>},         {"RC6", 16, &make<zekRC6>},           {"SAFER-SK", 8, &make<zekSafer>},
    {"SHACAL-2", 32, &make<zekSHACAL2>},  {"Triple DES", 8, &make<zekTripleDES>}, {"Twofish", 16, &make<zekTwofish>},
    {"XTEA", 8, &make<zekXTEA>},          {"SKIPJACK", 8, &make<zekSkipJack>},  {"Camellia", 16, &make<zekCamellia>},
};

const QString kPassword = QStringLiteral("Tr0ub4dor&3");

// Byte 0 and every fifth byte after it are zero, so a copy that stopped at a zero byte would not
// compare equal; length 6 gives 0, 138, 13, 144, 19, 0.
QByteArray contentWithZeros(int length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = (i % 5 == 0) ? '\0' : char((i * 131 + 7) & 0xFF);
    return data;
}

} // namespace

class TestZekCipherFiles : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void wrongPasswordWritesNothing_data();
    void wrongPasswordWritesNothing();
    void failuresReportZero();
};

void TestZekCipherFiles::roundTrip_data()
{
    QTest::addColumn<int>("cipher");
    QTest::addColumn<int>("length");
    for (int i = 0; i < int(std::size(kMakers)); ++i) {
        const int b = kMakers[i].blockSize;
        // Zero, one short of a block, and exactly one block cover padding that fills a partial
        // block and padding that adds a whole block.
        for (int length : {0, b - 1, b, 1000}) {
            QTest::addRow("%s, %d bytes", kMakers[i].name, length) << i << length;
        }
    }
    // Index 1 is AES; the extra 5 bytes leave a partial last block.
    QTest::newRow("AES, 3 MiB: more than one read") << 1 << 3 * 1024 * 1024 + 5;
}

void TestZekCipherFiles::roundTrip()
{
    QFETCH(int, cipher);
    QFETCH(int, length);
    const int b = kMakers[cipher].blockSize;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath("plain.bin");
    const QString sealed = dir.filePath("sealed.bin");
    const QString opened = dir.filePath("opened.bin");
    const QByteArray content = contentWithZeros(length);
    QVERIFY(writeFile(plain, content));

    auto codec = kMakers[cipher].make();
    QCOMPARE(codec->doEncrypt(plain, sealed, kPassword), 1);
    const QByteArray first = readFile(sealed);
    // Three header blocks, then the content padded to whole blocks.
    QCOMPARE(first.size(), b * (3 + length / b + 1));

    QCOMPARE(codec->doDecrypt(sealed, opened, kPassword), 1);
    QCOMPARE(readFile(opened), content);

    // The random vector and header make every run different.
    QCOMPARE(codec->doEncrypt(plain, sealed, kPassword), 1);
    // This reuses the sealed path, so the second encrypt must replace the first file's bytes.
    QVERIFY(readFile(sealed) != first);
}

void TestZekCipherFiles::wrongPasswordWritesNothing_data()
{
    QTest::addColumn<int>("cipher");
    for (int i = 0; i < int(std::size(kMakers)); ++i)
        QTest::newRow(kMakers[i].name) << i;
}

void TestZekCipherFiles::wrongPasswordWritesNothing()
{
    QFETCH(int, cipher);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath("plain.bin");
    const QString sealed = dir.filePath("sealed.bin");
    QVERIFY(writeFile(plain, contentWithZeros(77)));

    auto codec = kMakers[cipher].make();
    QCOMPARE(codec->doEncrypt(plain, sealed, kPassword), 1);

    const QString missing = dir.filePath("missing.bin");
    // This password differs only in the case of its first letter, so the check must be case
    // sensitive.
    QCOMPARE(codec->doDecrypt(sealed, missing, QStringLiteral("tr0ub4dor&3")), 0);
    // A refused decrypt must not leave an empty or partial output file behind.
    QVERIFY(!QFile::exists(missing));

    const QString existing = dir.filePath("existing.bin");
    QVERIFY(writeFile(existing, "keep me"));
    QCOMPARE(codec->doDecrypt(sealed, existing, QStringLiteral("wrong")), 0);
    QCOMPARE(readFile(existing), QByteArray("keep me"));
}

void TestZekCipherFiles::failuresReportZero()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plain = dir.filePath("plain.bin");
    const QString sealed = dir.filePath("sealed.bin");
    const QString out = dir.filePath("out.bin");
    QVERIFY(writeFile(plain, contentWithZeros(100)));
    zekAES aes;
    QCOMPARE(aes.doEncrypt(plain, sealed, kPassword), 1);
    const QByteArray good = readFile(sealed);

    // Unreadable input: nothing is created.
    QCOMPARE(aes.doEncrypt(dir.filePath("absent"), out, kPassword), 0);
    QCOMPARE(aes.doDecrypt(dir.filePath("absent"), out, kPassword), 0);
    QVERIFY(!QFile::exists(out));
    // A folder path exists but cannot be read as a file.
    QCOMPARE(aes.doEncrypt(dir.path(), out, kPassword), 0);
    QCOMPARE(aes.doDecrypt(dir.path(), out, kPassword), 0);

    // Output that cannot be written.
    const QString noFolder = dir.filePath("no/such/folder/out.bin");
    QCOMPARE(aes.doEncrypt(plain, noFolder, kPassword), 0);
    QCOMPARE(aes.doDecrypt(sealed, noFolder, kPassword), 0);

    // Shorter than the three header blocks.
    const QString shortFile = dir.filePath("short.bin");
    // 47 bytes is one short of the three 16-byte AES header blocks, 48 bytes.
    QVERIFY(writeFile(shortFile, good.left(47)));
    QCOMPARE(aes.doDecrypt(shortFile, out, kPassword), 0);

    // The password check passes but the content is cut or its padding broken.
    const QString cut = dir.filePath("cut.bin");
    // Dropping one byte leaves a length that is not a multiple of 16.
    QVERIFY(writeFile(cut, good.chopped(1)));
    QCOMPARE(aes.doDecrypt(cut, out, kPassword), 0);
    QByteArray badPadding = good;
    // size - 17 is the last byte of the next-to-last block. In CBC, flipping its high bit flips
    // the same bit of the last deciphered byte, which is the padding length.
    badPadding[badPadding.size() - 17] = char(badPadding.at(badPadding.size() - 17) ^ 0x80);
    const QString tampered = dir.filePath("tampered.bin");
    QVERIFY(writeFile(tampered, badPadding));
    QCOMPARE(aes.doDecrypt(tampered, out, kPassword), 0);
}

QTEST_GUILESS_MAIN(TestZekCipherFiles)
#include "tst_zekCipherFiles.moc"
