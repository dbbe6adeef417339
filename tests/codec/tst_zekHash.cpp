/*
 * Data-driven Qt Test checks of five text digest functions, each taking a QString and returning
 * its digest as a hex QString. Every test slot has a matching _data slot that adds named rows to a
 * table of typed columns, and QtTest runs the slot once per row, with QFETCH reading that row's
 * values by column name and type. publishedVectors compares against known digests. textFormBytes
 * pins how characters become the bytes that are digested. textRules runs each entry of kDigests
 * through output length, upper-case hex, null versus empty text, non-Latin-1 characters, embedded
 * U+0000 and letter case.
 */
#include "codec/hash/zekHash.h"

#include <QRegularExpression>
#include <QTest>

// Expected digests are the published test vectors: Whirlpool from the ISO/IEC
// 10118-3 / NESSIE set; Tiger from its authors' reference and the NESSIE set
// (0x01 padding, each result word least significant byte first); MD5 from
// RFC 1321; RIPEMD-256 from its authors' page; SHA-512 from FIPS 180-2. The few
// rows marked "tool" were made with md5sum, sha512sum and
// "openssl dgst -whirlpool" over the same bytes.

using DigestFunction = QString (*)(QString);
// Registering the function pointer type lets QTest::addColumn and QFETCH hold a DigestFunction in
// a row's QVariant; without it the column declarations do not compile.
Q_DECLARE_METATYPE(DigestFunction)

namespace {

// One million characters make these rows run through many compression blocks rather than the one
// or two the short inputs reach.
const QString kMillionA(1000000, QLatin1Char('a'));
// 26 upper-case letters, 26 lower-case letters and 10 digits give 62 characters.
const QString kAlnum = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
// Ten digits repeated eight times give an 80-character text.
const QString kDigits8 = QStringLiteral("1234567890").repeated(8);
const QString kAlphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");

// Pairs a row name with a digest and the exact length of its hex result, two hex characters per
// digest byte: 64 bytes give 128 for Whirlpool and SHA-512, 24 give 48 for Tiger, 16 give 32 for
// MD5 and 32 give 64 for RIPEMD-256.
struct NamedDigest
{
    const char* name;
    DigestFunction function;
    int length;
};

// textRules_data makes one row per entry, so a digest added here is checked against every rule in
// textRules.
const NamedDigest kDigests[] = {
    {"Whirlpool", &zekHash_Whirlpool, 128},
    {"Tiger", &zekHash_Tiger, 48},
    {"MD5", &zekHash_MD5, 32},
    {"RIPEMD-256", &zekHash_RIPEMD, 64},
    {"SHA-512", &zekHash_SHA512, 128},
};

} // namespace

// QtTest runs each private slot as a test function and uses the slot of the same name ending in
// _data as its row source.
class TestZekHash : public QObject
{
    Q_OBJECT

private slots:
    void publishedVectors_data();
    void publishedVectors();
    void textFormBytes_data();
    void textFormBytes();
    void textRules_data();
    void textRules();
};

void TestZekHash::publishedVectors_data()
{
    QTest::addColumn<DigestFunction>("digest");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The DigestFunction parameter fixes the pointer type of each row value to the column's type,
    // and the hex literal becomes the expected QString; the comparison is case-sensitive, so
    // expected digests are written in upper case.
    auto row = [](const char* name, DigestFunction f, const QString& text, const char* hex) {
        QTest::newRow(name) << f << text << QString::fromLatin1(hex);
    };

    // A null QString is used for the empty rows; textRules separately checks that null and empty
    // give the same digest.
    row("Whirlpool, empty", zekHash_Whirlpool, QString(),
        "19FA61D75522A4669B44E39C1D2E1726C530232130D407F89AFEE0964997F7A7"
        "3E83BE698B288FEBCF88E3E03C4F0757EA8964E59B63D93708B138CC42A66EB3");
    row("Whirlpool, a", zekHash_Whirlpool, "a",
        "8ACA2602792AEC6F11A67206531FB7D7F0DFF59413145E6973C45001D0087B42"
        "D11BC645413AEFF63A42391A39145A591A92200D560195E53B478584FDAE231A");
    row("Whirlpool, abc", zekHash_Whirlpool, "abc",
        "4E2448A4C6F486BB16B6562C73B4020BF3043E3A731BCE721AE1B303D97E6D4C"
        "7181EEBDB6C57E277D0E34957114CBD6C797FC9D95D8B582D225292076D4EEF5");
    row("Whirlpool, message digest", zekHash_Whirlpool, "message digest",
        "378C84A4126E2DC6E56DCC7458377AAC838D00032230F53CE1F5700C0FFB4D3B"
        "8421557659EF55C106B4B52AC5A4AAA692ED920052838F3362E86DBD37A8903E");
    row("Whirlpool, alphabet", zekHash_Whirlpool, kAlphabet,
        "F1D754662636FFE92C82EBB9212A484A8D38631EAD4238F5442EE13B8054E41B"
        "08BF2A9251C30B6A0B8AAE86177AB4A6F68F673E7207865D5D9819A3DBA4EB3B");
    row("Whirlpool, letters and digits", zekHash_Whirlpool, kAlnum,
        "DC37E008CF9EE69BF11F00ED9ABA26901DD7C28CDEC066CC6AF42E40F82F3A1E"
        "08EBA26629129D8FB7CB57211B9281A65517CC879D7B962142C65F5A7AF01467");
    row("Whirlpool, eight times 1234567890", zekHash_Whirlpool, kDigits8,
        "466EF18BABB0154D25B9D38A6414F5C08784372BCCB204D6549C4AFADB601429"
        "4D5BD8DF2A6C44E538CD047B2681A51A2C60481E88C5A20B2C2A80CF3A9A083B");
    // Four-letter groups starting at a through h make 32 characters.
    row("Whirlpool, abcdbcde...hijk", zekHash_Whirlpool, "abcdbcdecdefdefgefghfghighijhijk",
        "2A987EA40F917061F5D6F0A0E4644F488A7A5A52DEEE656207C562F988E95C69"
        "16BDC8031BC5BE1B7B947639FE050B56939BAAA0ADFF9AE6745B7B181C3BE3FD");
    row("Whirlpool, a million a", zekHash_Whirlpool, kMillionA,
        "0C99005BEB57EFF50A7CF005560DDF5D29057FD86B20BFD62DECA0F1CCEA4AF5"
        "1FC15490EDDC47AF32BB2B66C34FF9AD8C6008AD677F77126953B226E4ED8B01");

    row("Tiger, empty", zekHash_Tiger, QString(), "3293AC630C13F0245F92BBB1766E16167A4E58492DDE73F3");
    row("Tiger, abc", zekHash_Tiger, "abc", "2AAB1484E8C158F2BFB8C5FF41B57A525129131C957B5F93");
    row("Tiger, Tiger", zekHash_Tiger, "Tiger", "DD00230799F5009FEC6DEBC838BB6A27DF2B9D6F110C7937");
    row("Tiger, a (NESSIE)", zekHash_Tiger, "a", "77BEFBEF2E7EF8AB2EC8F93BF587A7FC613E247F5F247809");
    row("Tiger, message digest (NESSIE)", zekHash_Tiger, "message digest",
        "D981F8CB78201A950DCF3048751E441C517FCA1AA55A29F6");
    row("Tiger, alphabet (NESSIE)", zekHash_Tiger, kAlphabet, "1714A472EEE57D30040412BFCC55032A0B11602FF37BEEE9");
    // Fourteen four-letter groups make 56 bytes; with 64-byte blocks, 56 + 1 padding byte + 8
    // length bytes = 65 does not fit in one block, so padding spills into a second block.
    row("Tiger, abcdbcde...nopq (NESSIE)", zekHash_Tiger, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "0F7BF9A19B9C58F2B7610DF7E84F0AC3A71C631E7B53F78E");
    row("Tiger, letters and digits (NESSIE)", zekHash_Tiger, kAlnum, "8DCEA680A17583EE502BA38A3C368651890FFBCCDC49A8CC");
    // This text is exactly 64 characters, one full 64-byte block, so all padding and the length
    // land in a block of their own.
    row("Tiger, the paper's title", zekHash_Tiger,
        "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham",
        "8A866829040A410C729AD23F5ADA711603B3CDD357E4C15E");

    row("MD5, empty", zekHash_MD5, QString(), "D41D8CD98F00B204E9800998ECF8427E");
    row("MD5, a", zekHash_MD5, "a", "0CC175B9C0F1B6A831C399E269772661");
    row("MD5, abc", zekHash_MD5, "abc", "900150983CD24FB0D6963F7D28E17F72");
    row("MD5, message digest", zekHash_MD5, "message digest", "F96B697D7CB7938D525A2F31AAF161D0");
    row("MD5, alphabet", zekHash_MD5, kAlphabet, "C3FCD3D76192E4007DFB496CCA67E13B");
    row("MD5, letters and digits", zekHash_MD5, kAlnum, "D174AB98D277D9F5A5611C2C9F419D9F");
    row("MD5, eight times 1234567890", zekHash_MD5, kDigits8, "57EDF4A22BE3C955AC49DA2E2107B67A");

    row("RIPEMD-256, empty", zekHash_RIPEMD, QString(),
        "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D");
    row("RIPEMD-256, a", zekHash_RIPEMD, "a",
        "F9333E45D857F5D90A91BAB70A1EBA0CFB1BE4B0783C9ACFCD883A9134692925");
    row("RIPEMD-256, abc", zekHash_RIPEMD, "abc",
        "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65");
    row("RIPEMD-256, message digest", zekHash_RIPEMD, "message digest",
        "87E971759A1CE47A514D5C914C392C9018C7C46BC14465554AFCDF54A5070C0E");
    row("RIPEMD-256, alphabet", zekHash_RIPEMD, kAlphabet,
        "649D3034751EA216776BF9A18ACC81BC7896118A5197968782DD1FD97D8D5133");
    row("RIPEMD-256, abcdbcde...nopq", zekHash_RIPEMD, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
        "3843045583AAC6C8C8D9128573E7A9809AFB2A0F34CCC36EA9E72F16F6368E3F");
    row("RIPEMD-256, letters and digits", zekHash_RIPEMD, kAlnum,
        "5740A408AC16B720B84424AE931CBB1FE363D1D0BF4017F1A89F7EA6DE77A0B8");
    row("RIPEMD-256, eight times 1234567890", zekHash_RIPEMD, kDigits8,
        "06FDCC7A409548AAF91368C06A6275B553E3F099BF0EA4EDFD6778DF89A890DD");
    row("RIPEMD-256, a million a", zekHash_RIPEMD, kMillionA,
        "AC953744E10E31514C150D4D8D7B677342E33399788296E43AE4850CE4F97978");

    row("SHA-512, empty", zekHash_SHA512, QString(),
        "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
        "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E");
    row("SHA-512, abc", zekHash_SHA512, "abc",
        "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
        "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F");
    // Fourteen eight-letter groups make 112 bytes; with SHA-512's 128-byte block and 16-byte
    // length field, 112 + 1 + 16 = 129 forces a second block.
    row("SHA-512, two-block message", zekHash_SHA512,
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
        "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
        "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018"
        "501D289E4900F7E4331B99DEC4B5433AC7D329EEB6DD26545E96E55B874BE909");
    row("SHA-512, a million a", zekHash_SHA512, kMillionA,
        "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EB"
        "DE0FF244877EA60A4CB0432CE577C31BEB009C5C2C49AA2E4EADB217AD8CC09B");
}

// The same body serves every digest because the function itself is a column value.
void TestZekHash::publishedVectors()
{
    QFETCH(DigestFunction, digest);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(digest(text), expected);
}

// A text Latin-1 can hold is taken as its Latin-1 bytes: U+0000 is a byte like
// any other and U+00E9 is the single byte E9. Any other text is taken as its
// UTF-8 bytes, every character of it. Expected values made with md5sum,
// sha512sum and "openssl dgst -whirlpool" over printf 'a\0b', printf '\xe9',
// and the UTF-8 bytes of the texts.
void TestZekHash::textFormBytes_data()
{
    QTest::addColumn<DigestFunction>("digest");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Built by concatenation with QChar(0) so the text really holds three characters; a string
    // literal converted through const char* would end at the zero.
    const QString aNulB = QString(QLatin1Char('a')) + QChar(0) + QLatin1Char('b');
    const QString eAcute = QString(QChar(0xE9));

    // The explicit DigestFunction cast makes the streamed value the exact pointer type of the
    // column rather than a bare function name.
    QTest::newRow("MD5, a U+0000 b is digested whole (tool)") << DigestFunction(zekHash_MD5) << aNulB
                                                             << "70350F6027BCE3713F6B76473084309B";
    QTest::newRow("MD5, e acute is one byte E9 (tool)") << DigestFunction(zekHash_MD5) << eAcute
                                                        << "3406877694691DDD1DFB0ACA54681407";
    QTest::newRow("SHA-512, a U+0000 b is digested whole (tool)")
        << DigestFunction(zekHash_SHA512) << aNulB
        << "48DD66F05B49586E072C9F3485A10982231E246B46FD5EB1765721C855610C5A"
           "81744D49B1CC7FFEEED783F6819FD3702D659CE14B5B9B4F5D14F2E05CC375B5";
    QTest::newRow("Whirlpool, e acute is one byte E9 (tool)")
        << DigestFunction(zekHash_Whirlpool) << eAcute
        << "A13EF07B73209467807E4C108C3F414368A172D97880488054530E1CCDCFB577"
           "DE4CB4F23451B35F965DDB84520B4D1B98D998907C5BB0E3D783FC2D656CB63D";
    // Six Cyrillic letters, none in Latin-1, so the digest covers their twelve two-byte UTF-8
    // sequences.
    QTest::newRow("Whirlpool, Cyrillic is its UTF-8 bytes (tool)")
        << DigestFunction(zekHash_Whirlpool) << QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442")
        << "60AA51001DA4D0B14086CC4B71BF2FF4F8C093FCEC13D3E8E273B37D8A9AA2E5"
           "1B1008BDAAB4A63E6B2F7EEE5522D135186D2E0B78D34CB06501EC66FCA2A09A";
    // The euro sign alone pushes the whole text to UTF-8, so U+00E9 here is digested as two bytes,
    // not the single E9 of the row above.
    QTest::newRow("MD5, Latin-1 beside the euro sign is UTF-8 throughout (tool)")
        << DigestFunction(zekHash_MD5) << QStringLiteral("caf\u00E9\u20AC") << "FB7388BF5F5615DE9C7898405A85FE27";
}

void TestZekHash::textFormBytes()
{
    QFETCH(DigestFunction, digest);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(digest(text), expected);
}

// Rules every digest follows, checked for all five.
void TestZekHash::textRules_data()
{
    QTest::addColumn<DigestFunction>("digest");
    QTest::addColumn<int>("length");
    // Each row is named after its digest, so a failure names the algorithm.
    for (const NamedDigest& d : kDigests)
        QTest::newRow(d.name) << d.function << d.length;
}

void TestZekHash::textRules()
{
    QFETCH(DigestFunction, digest);
    QFETCH(int, length);

    // Static so the pattern is built once for all rows; the anchors make any lower-case letter or
    // other character fail the match.
    static const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]+$"));
    // A null text, a short text with a space and the 62-character text each must yield the fixed
    // length and upper-case hex.
    for (const QString& text : {QString(), QStringLiteral("Quor Vex"), kAlnum}) {
        const QString result = digest(text);
        QCOMPARE(result.size(), length);
        // QVERIFY2 prints the offending result when the match fails.
        QVERIFY2(upperHex.match(result).hasMatch(), qPrintable(result));
    }

    // A null QString and an empty literal must be treated as the same zero-length input.
    QCOMPARE(digest(QString()), digest(QStringLiteral("")));

    // Characters outside Latin-1 keep what they are: no question-mark look-alike.
    QVERIFY(digest(QStringLiteral("pass\u03C0word\u20AC")) != digest(QStringLiteral("pass?word?")));
    QVERIFY(digest(QStringLiteral("\u0441\u0435\u043A")) != digest(QStringLiteral("\u0430\u0431\u0432")));

    // U+0000 does not end the text.
    const QString aNulB = QString(QLatin1Char('a')) + QChar(0) + QLatin1Char('b');
    // Were the input cut at U+0000, a U+0000 b would digest exactly like a.
    QVERIFY(digest(aNulB) != digest(QStringLiteral("a")));
    // Were U+0000 dropped instead, it would digest exactly like ab.
    QVERIFY(digest(aNulB) != digest(QStringLiteral("ab")));

    // Case is not folded.
    QVERIFY(digest(QStringLiteral("Password")) != digest(QStringLiteral("password")));
}

// Builds a main with a QCoreApplication and no GUI; the .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestZekHash)
#include "tst_zekHash.moc"
