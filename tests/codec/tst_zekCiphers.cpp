#include "codec/encryption/EncryptionType.h"
#include "codec/encryption/zekCipherTable.h"
#include "codec/encryption/zekCiphers.h"

#include "quorvex_config.h"

#include <QTest>

namespace {

struct CipherClass
{
    const char* name;
    int blockSize;
    QByteArray (*encrypt)(QByteArray, QString);
    QByteArray (*decrypt)(QByteArray, QString);
};

// The classes in EncryptionType order, written out here rather than taken from
// the cipher table so that the table itself is under test.
const CipherClass kClasses[] = {
    {"Serpent", 16, &zekSerpent::encryptString, &zekSerpent::decryptString},
    {"AES", 16, &zekAES::encryptString, &zekAES::decryptString},
    {"Blowfish", 8, &zekBlowfish::encryptString, &zekBlowfish::decryptString},
    {"CAST-256", 16, &zekCAST256::encryptString, &zekCAST256::decryptString},
    {"GOST", 8, &zekGOST::encryptString, &zekGOST::decryptString},
    {"IDEA", 8, &zekIDEA::encryptString, &zekIDEA::decryptString},
    {"MARS", 16, &zekMARS::encryptString, &zekMARS::decryptString},
    {"RC6", 16, &zekRC6::encryptString, &zekRC6::decryptString},
    {"SAFER-SK", 8, &zekSafer::encryptString, &zekSafer::decryptString},
    {"SHACAL-2", 32, &zekSHACAL2::encryptString, &zekSHACAL2::decryptString},
    {"Triple DES", 8, &zekTripleDES::encryptString, &zekTripleDES::decryptString},
    {"Twofish", 16, &zekTwofish::encryptString, &zekTwofish::decryptString},
    {"XTEA", 8, &zekXTEA::encryptString, &zekXTEA::decryptString},
    {"SKIPJACK", 8, &zekSkipJack::encryptString, &zekSkipJack::decryptString},
    {"Camellia", 16, &zekCamellia::encryptString, &zekCamellia::decryptString},
};
constexpr int kClassCount = int(sizeof(kClasses) / sizeof(kClasses[0]));

const QString kKey = QStringLiteral("correct horse battery staple");
const QByteArray kZero(1, '\0');

QByteArray withZero(const QByteArray& data)
{
    return data + kZero;
}

// Data with zero bytes inside, at the start and (for some lengths) at the end.
QByteArray patterned(int length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = (i % 3 == 0) ? '\0' : char((i * 37 + 11) & 0xFF);
    return data;
}

int cipherLength(int dataLength, int blockSize)
{
    return blockSize * ((dataLength + 1) / blockSize + 1);
}

void addRowPerClass()
{
    QTest::addColumn<int>("type");
    for (int type = 0; type < kClassCount; ++type)
        QTest::newRow(kClasses[type].name) << type;
}

} // namespace

class TestZekCiphers : public QObject
{
    Q_OBJECT

private slots:
    void fixedCiphertexts_data();
    void fixedCiphertexts();
    void ciphertextSizes_data();
    void ciphertextSizes();
    void roundTripsAcrossBlockBoundaries_data();
    void roundTripsAcrossBlockBoundaries();
    void undecipherableInputGivesEmpty_data();
    void undecipherableInputGivesEmpty();
    void keyStringRules_data();
    void keyStringRules();
    void neverDeciphersUnderAnotherClass();
    void tableServesEachNumberWithItsOwnClass();
    void tableRefusesUnknownNumbers_data();
    void tableRefusesUnknownNumbers();
    void fieldCipherGivesTheClassBytes_data();
    void fieldCipherGivesTheClassBytes();
    void decipheringIntoAKeptBufferGivesTheClassBytes_data();
    void decipheringIntoAKeptBufferGivesTheClassBytes();
};

// How the expected ciphertexts were made (key string "correct horse battery
// staple" unless the row says otherwise, IV of B bytes 0x2A, the default fill byte):
// - AES, Camellia, Triple DES: the openssl command over the data plus its zero
//   byte, openssl adding the PKCS#7 padding:
//     K=$(printf '%s' "$KEYSTRING" | sha256sum | cut -c1-$((2*L)))
//     printf 'Packed with care.\0' | openssl enc -aes-256-cbc -K $K -iv 2a2a...2a | xxd -p
//   with -camellia-256-cbc and -des-ede3-cbc (first 24 key bytes, 8-byte IV).
// - Blowfish: "openssl enc -bf-cbc" cuts the key to 16 bytes, so the row was made
//   with Python's cryptography package (OpenSSL's Blowfish) under all 32 bytes.
// - The other eleven ciphers have no second implementation on the build machine;
//   their rows were recorded once and pin cipher, key length, IV and padding.
void TestZekCiphers::fixedCiphertexts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray packed("Packed with care.");
    auto row = [&](const char* name, int type, const char* hex) {
        QTest::newRow(name) << type << packed << kKey << QByteArray::fromHex(hex);
    };
    row("Serpent", EncSerpent, "70CDAE94EF310DC5B4FC9EC5234D0A303801292A8810AC308C65A01E43297071");
    row("AES (openssl)", EncAES, "669058AF01781DB76DD042ED27200E1E368DCC16249364B7DF6C2760DE431B58");
    row("Blowfish (OpenSSL through Python)", EncBlowfish, "AA15559CB4608E1F2083E720AE5341C15E8A6256FBFAB540");
    row("CAST-256", EncCAST256, "E0B770BF18E77801552184D5279578C2DAEC86827BD65FC871704C4D8C54C6CE");
    row("GOST", EncGOST, "3FB8B958446284B5B61EA2D3F5B5CB0AAEDFA28350493214");
    row("IDEA", EncIDEA, "00940013DC0D797D70BE0672E442E739718CF417AE0E0427");
    row("MARS", EncMARS, "2C1BACF0B703521B327D4D5F8599B55D0C224A69A3058B2718FF9AD938B39E5F");
    row("RC6", EncRC6, "63F1C81F906B157560E28D1EB35082AC32AD3C23E74FE106D6F690692DC2345B");
    row("SAFER-SK", EncSafer, "BEA0AEC1EFE45F7529987A96C87D7066B933A6AE735F9FB4");
    row("SHACAL-2", EncSHACAL2, "C37A47FA959A98278AD3C19536F5DFBF2734E3C9DA907D8EFFE5E044355B73FB");
    row("Triple DES (openssl)", EncTripleDES, "AAF91BDD599AB60A6D0A881017997614FD9A3C22433935F3");
    row("Twofish", EncTwofish, "78EB60EFC7DF8F80308B1E4EDF21182840CDFD6627DB3AB7596E56F8B8307E6E");
    row("XTEA", EncXTEA, "EDC78470D3918D49715ECC5FBF2694E761DE81C26E03C767");
    row("SKIPJACK", EncSkipJack, "87CEEB570F6A6C0C31F9CF70D8F41341E9A6B0226E4558D4");
    row("Camellia (openssl)", EncCamellia, "C568E1F0AB47F3D0EDE604E8AC91644DC2F90FD6CDE22541A8D05ED1FEF25B6A");

    QTest::newRow("AES, empty data is one block holding the zero byte (openssl)")
        << int(EncAES) << QByteArray() << kKey << QByteArray::fromHex("1B166AC6DA67150F9F6AA95094AD4D7B");
    QTest::newRow("Camellia, empty data (openssl)")
        << int(EncCamellia) << QByteArray() << kKey << QByteArray::fromHex("BC16A8EF81F4E9DBED96937638C52FF9");
    // Key digested as the Latin-1 bytes "Schl\xfcssel": the U+0000 ends the key string.
    QTest::newRow("AES, Latin-1 key string cut at U+0000, data holding zero bytes (openssl)")
        << int(EncAES) << QByteArray("a\0b\0\0", 5)
        << (QStringLiteral("Schl\u00FCssel") + QChar(0) + QStringLiteral("ignored"))
        << QByteArray::fromHex("5856C5417D2210111AA48870AB0A5E70");
    // Key digested as the UTF-8 bytes of the Cyrillic word.
    QTest::newRow("AES, key string outside Latin-1 is keyed by its UTF-8 bytes (openssl)")
        << int(EncAES) << packed << QStringLiteral("\u043A\u043B\u044E\u0447")
        << QByteArray::fromHex("19BCE4F5EFD1AD73C49B911F7E1D61E489AA1E2815B76740C4957F3BC51E6B34");
}

void TestZekCiphers::fixedCiphertexts()
{
    if (QuorvexConfig::IvFillByte != 0x2A)
        QSKIP("The vectors were made for the default IV fill byte 42");

    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, key);
    QFETCH(QByteArray, expected);

    const CipherClass& cipher = kClasses[type];
    QCOMPARE(cipher.encrypt(data, key).toHex(), expected.toHex());
    QCOMPARE(cipher.decrypt(expected, key), withZero(data));
}

void TestZekCiphers::ciphertextSizes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("expectedLength");

    QTest::newRow("AES, empty: one block") << int(EncAES) << 0 << 16;
    QTest::newRow("AES, 14 bytes: one block") << int(EncAES) << 14 << 16;
    QTest::newRow("AES, 15 bytes: zero byte fills the block, padding adds one") << int(EncAES) << 15 << 32;
    QTest::newRow("AES, 16 bytes: two blocks") << int(EncAES) << 16 << 32;
    QTest::newRow("AES, 31 bytes: three blocks") << int(EncAES) << 31 << 48;
    QTest::newRow("SKIPJACK, empty: one block") << int(EncSkipJack) << 0 << 8;
    QTest::newRow("SKIPJACK, 6 bytes: one block") << int(EncSkipJack) << 6 << 8;
    QTest::newRow("SKIPJACK, 7 bytes: two blocks") << int(EncSkipJack) << 7 << 16;
    QTest::newRow("Triple DES, 15 bytes: three blocks") << int(EncTripleDES) << 15 << 24;
    QTest::newRow("SHACAL-2, empty: one 32-byte block") << int(EncSHACAL2) << 0 << 32;
    QTest::newRow("SHACAL-2, 30 bytes: one block") << int(EncSHACAL2) << 30 << 32;
    QTest::newRow("SHACAL-2, 31 bytes: two blocks") << int(EncSHACAL2) << 31 << 64;
    QTest::newRow("SHACAL-2, 63 bytes: three blocks") << int(EncSHACAL2) << 63 << 96;
}

void TestZekCiphers::ciphertextSizes()
{
    QFETCH(int, type);
    QFETCH(int, dataLength);
    QFETCH(int, expectedLength);

    const QByteArray data = patterned(dataLength);
    const QByteArray cipherText = kClasses[type].encrypt(data, kKey);
    QCOMPARE(cipherText.size(), expectedLength);
    QCOMPARE(kClasses[type].decrypt(cipherText, kKey), withZero(data));
}

void TestZekCiphers::roundTripsAcrossBlockBoundaries_data()
{
    addRowPerClass();
}

void TestZekCiphers::roundTripsAcrossBlockBoundaries()
{
    QFETCH(int, type);
    const CipherClass& cipher = kClasses[type];
    const int b = cipher.blockSize;

    for (int length : {0, 1, b - 2, b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, 255, 1000}) {
        for (const QByteArray& data : {patterned(length), QByteArray(length, '\0')}) {
            const QByteArray cipherText = cipher.encrypt(data, kKey);
            QCOMPARE(cipherText.size(), cipherLength(length, b));
            QCOMPARE(cipher.encrypt(data, kKey), cipherText); // same input, same output
            QCOMPARE(cipher.decrypt(cipherText, kKey), withZero(data));
            if (length >= 16)
                QVERIFY2(!cipherText.contains(data), "the data must not show through");
        }
    }
}

void TestZekCiphers::undecipherableInputGivesEmpty_data()
{
    addRowPerClass();
}

void TestZekCiphers::undecipherableInputGivesEmpty()
{
    QFETCH(int, type);
    const CipherClass& cipher = kClasses[type];
    const int b = cipher.blockSize;
    const QByteArray data = patterned(3 * b);
    const QByteArray cipherText = cipher.encrypt(data, kKey);

    QVERIFY(cipher.decrypt(QByteArray(), kKey).isEmpty());
    QVERIFY(cipher.decrypt(cipherText.left(b - 1), kKey).isEmpty());
    QVERIFY(cipher.decrypt(cipherText.chopped(1), kKey).isEmpty());
    QVERIFY(cipher.decrypt(cipherText + 'x', kKey).isEmpty());

    // Flipping the high bit of the block before the last flips it in the last
    // deciphered byte, the padding length, which can then never be valid.
    QByteArray tampered = cipherText;
    tampered[tampered.size() - b - 1] = char(tampered.at(tampered.size() - b - 1) ^ 0x80);
    QVERIFY(cipher.decrypt(tampered, kKey).isEmpty());

    // A wrong key is not detected as such, but never gives the data back.
    QVERIFY(cipher.decrypt(cipherText, QStringLiteral("correct horse battery stapler")) != withZero(data));
}

void TestZekCiphers::keyStringRules_data()
{
    addRowPerClass();
}

void TestZekCiphers::keyStringRules()
{
    QFETCH(int, type);
    const CipherClass& cipher = kClasses[type];
    const QByteArray data("key rules");

    // Characters outside Latin-1 key as themselves, never as a question mark.
    QVERIFY(cipher.encrypt(data, QStringLiteral("k\u03C0y\u20AC")) != cipher.encrypt(data, QStringLiteral("k?y?")));
    // The key string ends at its first U+0000.
    QCOMPARE(cipher.encrypt(data, QStringLiteral("abc") + QChar(0) + QStringLiteral("def")),
             cipher.encrypt(data, QStringLiteral("abc")));
    QCOMPARE(cipher.encrypt(data, QString(QChar(0)) + QStringLiteral("def")), cipher.encrypt(data, QString()));
    // Nothing else is folded or cut.
    QVERIFY(cipher.encrypt(data, QStringLiteral("Key")) != cipher.encrypt(data, QStringLiteral("key")));
    QVERIFY(cipher.encrypt(data, QStringLiteral("abc")) != cipher.encrypt(data, QStringLiteral("abcd")));
    // A key string of 128 characters, as the archive builds them, keys like any other.
    const QString longKey(128, QLatin1Char('F'));
    QCOMPARE(cipher.decrypt(cipher.encrypt(data, longKey), longKey), withZero(data));
}

void TestZekCiphers::neverDeciphersUnderAnotherClass()
{
    const QByteArray data = patterned(40);
    for (int from = 0; from < kClassCount; ++from) {
        const QByteArray cipherText = kClasses[from].encrypt(data, kKey);
        for (int to = 0; to < kClassCount; ++to) {
            if (to == from)
                continue;
            QVERIFY2(kClasses[to].decrypt(cipherText, kKey) != withZero(data),
                     qPrintable(QStringLiteral("%1 read by %2").arg(kClasses[from].name, kClasses[to].name)));
        }
    }
}

void TestZekCiphers::tableServesEachNumberWithItsOwnClass()
{
    const QByteArray data = patterned(21);
    for (int type = EncryptionTypeFirst; type <= EncryptionTypeLast; ++type) {
        QVERIFY(zekCipherTable::isKnown(type));
        const QByteArray cipherText = kClasses[type].encrypt(data, kKey);
        QCOMPARE(zekCipherTable::encrypt(type, data, kKey), cipherText);
        QCOMPARE(zekCipherTable::decrypt(type, cipherText, kKey), withZero(data));
    }
}

void TestZekCiphers::tableRefusesUnknownNumbers_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("minus one") << -1;
    QTest::newRow("fifteen") << 15;
    QTest::newRow("a large number") << (1 << 20);
}

void TestZekCiphers::tableRefusesUnknownNumbers()
{
    QFETCH(int, type);
    const QByteArray cipherText = zekAES::encryptString("data", kKey);
    QVERIFY(!zekCipherTable::isKnown(type));
    QVERIFY(zekCipherTable::encrypt(type, "data", kKey).isEmpty());
    QVERIFY(zekCipherTable::decrypt(type, cipherText, kKey).isEmpty());
}

void TestZekCiphers::fieldCipherGivesTheClassBytes_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("plain key") << kKey;
    QTest::newRow("digest-like key") << QStringLiteral("0123456789ABCDEF").repeated(8);
    QTest::newRow("key cut at its zero character") << QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    QTest::newRow("empty key") << QString();
}

// The cipher keyed once for many fields enciphers each as zekAES does with
// the key string, whatever came before it.
void TestZekCiphers::fieldCipherGivesTheClassBytes()
{
    QFETCH(QString, key);
    const zekAESFieldCipher cipher(key);
    for (const int length : {0, 1, 14, 15, 16, 17, 31, 32, 100, 4096, 3}) {
        QByteArray data(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            data[i] = char(i * 7 + length);
        const QByteArray cipherText = zekAES::encryptString(data, key);
        QCOMPARE(cipher.encryptString(data), cipherText);
        QCOMPARE(cipher.decryptString(cipherText), withZero(data));
        QVERIFY(cipher.decryptString(cipherText.chopped(1)).isEmpty());
        QCOMPARE(cipher.decryptString(zekAES::encryptString(data, kKey + "!")),
                 zekAES::decryptString(zekAES::encryptString(data, kKey + "!"), key));
    }
}

void TestZekCiphers::decipheringIntoAKeptBufferGivesTheClassBytes_data()
{
    addRowPerClass();
}

// One output buffer serves a run of inputs of falling and rising sizes, sound
// and not: each call gives exactly what the class gives for that input, and
// nothing of an earlier, longer result stays behind.
void TestZekCiphers::decipheringIntoAKeptBufferGivesTheClassBytes()
{
    QFETCH(int, type);
    const CipherClass& cipher = kClasses[type];
    const int b = cipher.blockSize;
    const QByteArray big = cipher.encrypt(patterned(70000), kKey);
    const QByteArray small = cipher.encrypt(patterned(b + 3), kKey);
    QByteArray badPadding = big;
    badPadding[badPadding.size() - b - 1] = char(badPadding.at(badPadding.size() - b - 1) ^ 0x80);
    const QList<QPair<const char*, QByteArray>> inputs{
        {"big", big},
        {"small", small},
        {"big again", big},
        {"empty", QByteArray()},
        {"short of a block", small.left(b - 1)},
        {"cut by one byte", big.chopped(1)},
        {"padding broken", badPadding},
        {"small again", small},
        {"one block of an empty text", cipher.encrypt(QByteArray(), kKey)},
        {"other key", cipher.encrypt(patterned(5000), kKey + "?")},
    };

    QByteArray kept;
    for (const auto& [what, input] : inputs) {
        const QByteArray expected = cipher.decrypt(input, kKey);
        const bool deciphered = zekCipherTable::decryptInto(type, input.constData(), input.size(), kKey, kept);
        QVERIFY2(kept == expected, what);
        QVERIFY2(deciphered == !expected.isEmpty(), what);
    }
    QVERIFY(!zekCipherTable::decryptInto(15, small.constData(), small.size(), kKey, kept));
    QVERIFY(kept.isEmpty());
}

QTEST_GUILESS_MAIN(TestZekCiphers)
#include "tst_zekCiphers.moc"
