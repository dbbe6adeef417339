#include "codec/text/zekText.h"

#include <QTest>

// How a text becomes the bytes that are digested or enciphered, and back. The
// expected bytes are written out by hand: Latin-1 bytes for what Latin-1 holds,
// UTF-8 (as any UTF-8 table gives it) for the rest.

namespace {

const QString kCyrillic = QStringLiteral("\u0441\u0435\u043A\u0440\u0435\u0442"); // "секрет"
const QString kEmoji = QStringLiteral("\U0001F510");                             // one surrogate pair

} // namespace

class TestZekText : public QObject
{
    Q_OBJECT

private slots:
    void textForms_data();
    void textForms();
    void fromDeciphered_data();
    void fromDeciphered();
    void questionMarkForm_data();
    void questionMarkForm();
};

// One row per kind of text: what it contributes to a digest, how it is stored
// as a field, and that the stored form reads back as the very same text.
void TestZekText::textForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("digestBytes");
    QTest::addColumn<QByteArray>("fieldBytes");

    const QByteArray utf8Marker("\x00\xEF\xBB\xBF", 4);

    QTest::newRow("an empty text is no bytes") << QString() << QByteArray() << QByteArray();
    QTest::newRow("ASCII keeps its bytes") << QStringLiteral("Photos.txt") << QByteArray("Photos.txt")
                                           << QByteArray("Photos.txt");
    QTest::newRow("Latin-1 keeps its single bytes")
        << QStringLiteral("caf\u00E9 \u00FF") << QByteArray("caf\xE9 \xFF") << QByteArray("caf\xE9 \xFF");
    QTest::newRow("Cyrillic is UTF-8, behind the marker as a field")
        << kCyrillic << QByteArray("\xD1\x81\xD0\xB5\xD0\xBA\xD1\x80\xD0\xB5\xD1\x82")
        << utf8Marker + "\xD1\x81\xD0\xB5\xD0\xBA\xD1\x80\xD0\xB5\xD1\x82";
    QTest::newRow("Latin-1 beside a euro sign is UTF-8 throughout")
        << QStringLiteral("caf\u00E9\u20AC") << QByteArray("caf\xC3\xA9\xE2\x82\xAC")
        << utf8Marker + "caf\xC3\xA9\xE2\x82\xAC";
    QTest::newRow("CJK is UTF-8") << QStringLiteral("\u65E5\u672C.txt") << QByteArray("\xE6\x97\xA5\xE6\x9C\xAC.txt")
                                  << utf8Marker + "\xE6\x97\xA5\xE6\x9C\xAC.txt";
    QTest::newRow("an emoji is its four UTF-8 bytes")
        << kEmoji << QByteArray("\xF0\x9F\x94\x90") << utf8Marker + "\xF0\x9F\x94\x90";
    // A byte order mark at the start of a text is a character of it, kept both ways.
    QTest::newRow("a text beginning with U+FEFF keeps it")
        << QStringLiteral("\uFEFFnote\u20AC.txt") << QByteArray("\xEF\xBB\xBFnote\xE2\x82\xAC.txt")
        << utf8Marker + "\xEF\xBB\xBFnote\xE2\x82\xAC.txt";
    QTest::newRow("U+FEFF alone") << QStringLiteral("\uFEFF") << QByteArray("\xEF\xBB\xBF")
                                  << utf8Marker + "\xEF\xBB\xBF";
    QTest::newRow("two U+FEFF") << QStringLiteral("\uFEFF\uFEFF") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF")
                                << utf8Marker + "\xEF\xBB\xBF\xEF\xBB\xBF";
}

void TestZekText::textForms()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, digestBytes);
    QFETCH(QByteArray, fieldBytes);

    QCOMPARE(zekTextBytesForDigest(text).toHex(), digestBytes.toHex());
    QCOMPARE(zekTextBytesForField(text).toHex(), fieldBytes.toHex());
    // Deciphering hands back the zero byte the cipher form adds; it is no part of the text.
    QCOMPARE(zekTextFromDeciphered(fieldBytes + '\0'), text);
    QCOMPARE(zekTextFromDeciphered(fieldBytes), text);
}

void TestZekText::fromDeciphered_data()
{
    QTest::addColumn<QByteArray>("deciphered");
    QTest::addColumn<QString>("expected");

    QTest::newRow("text and its zero byte") << QByteArray("Photos", 7) << QStringLiteral("Photos");
    QTest::newRow("stops at the first zero byte") << QByteArray("ab\0cd\0", 6) << QStringLiteral("ab");
    QTest::newRow("no zero byte: all of it") << QByteArray("abc") << QStringLiteral("abc");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("only the zero byte") << QByteArray(1, '\0') << QString();
    QTest::newRow("bytes read as Latin-1") << QByteArray("\xE9t\xE9\0", 4) << QStringLiteral("\u00E9t\u00E9");
    QTest::newRow("UTF-8-looking bytes without the marker stay Latin-1")
        << QByteArray("\xD0\xB0\0", 3) << QStringLiteral("\u00D0\u00B0");
    QTest::newRow("a zero byte without the marker reads as empty, as it always did")
        << QByteArray("\0\xEF\xBB", 3) << QString();
    QTest::newRow("after the marker the text also stops at its first zero byte")
        << QByteArray("\0\xEF\xBB\xBF\xD0\xB0\0\xD0\xB1\0", 10) << QStringLiteral("\u0430");
    QTest::newRow("the marker alone is an empty text") << QByteArray("\0\xEF\xBB\xBF\0", 5) << QString();
    QTest::newRow("broken UTF-8 after the marker reads with replacement characters")
        << QByteArray("\0\xEF\xBB\xBF" "a\xFF" "b\0", 8) << QStringLiteral("a\uFFFDb");
}

void TestZekText::fromDeciphered()
{
    QFETCH(QByteArray, deciphered);
    QFETCH(QString, expected);
    QCOMPARE(zekTextFromDeciphered(deciphered), expected);
}

void TestZekText::questionMarkForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fitsLatin1");

    QTest::newRow("Latin-1 stays as it is") << QStringLiteral("caf\u00E9") << QStringLiteral("caf\u00E9") << true;
    QTest::newRow("empty") << QString() << QString() << true;
    QTest::newRow("Cyrillic becomes one question mark per letter") << kCyrillic << QStringLiteral("??????") << false;
    QTest::newRow("mixed scripts keep their Latin-1 part")
        << QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C-caf\u00E9") << QStringLiteral("??????" "-caf\u00E9")
        << false;
    QTest::newRow("a surrogate pair becomes two") << kEmoji << QStringLiteral("??") << false;
}

void TestZekText::questionMarkForm()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, fitsLatin1);
    QCOMPARE(zekTextQuestionMarkForm(text), expected);
    QCOMPARE(zekTextFitsLatin1(text), fitsLatin1);
}

QTEST_GUILESS_MAIN(TestZekText)
#include "tst_zekText.moc"
