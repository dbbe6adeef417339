#include "codec/text/zekText.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// A field whose text Latin-1 cannot hold is stored as this marker followed by
// the text's UTF-8 bytes. Latin-1 fields keep the bytes they always had: their
// text, then the cipher form's zero byte. Every reader stops a Latin-1 field
// at its first zero byte, so no field that reads as a non-empty text begins
// with a zero byte, and the marker cannot be mistaken for one. The three bytes
// after the zero are the UTF-8 byte order mark, the customary sign of UTF-8.
// An older build reads such a field as an empty text: it lists the file
// without a name and refuses to extract it, instead of writing it under a
// name made of question marks.
constexpr char Utf8FieldMarker[] = {'\0', '\xEF', '\xBB', '\xBF'};
constexpr qsizetype Utf8FieldMarkerSize = qsizetype(sizeof(Utf8FieldMarker));

// The bytes up to, not including, the first zero byte.
QByteArrayView untilZero(QByteArrayView bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.first(end);
}

} // namespace

bool zekTextFitsLatin1(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

QString zekTextQuestionMarkForm(const QString& text)
{
    return QString::fromLatin1(text.toLatin1());
}

QByteArray zekTextBytesForDigest(const QString& text)
{
    return zekTextFitsLatin1(text) ? text.toLatin1() : text.toUtf8();
}

QByteArray zekTextBytesForField(const QString& text)
{
    if (zekTextFitsLatin1(text))
        return text.toLatin1();
    return QByteArray(Utf8FieldMarker, Utf8FieldMarkerSize) + text.toUtf8();
}

QString zekTextFromDeciphered(const QByteArray& deciphered)
{
    const QByteArrayView marker(Utf8FieldMarker, Utf8FieldMarkerSize);
    if (deciphered.startsWith(marker)) {
        // The marker's own byte order mark is gone already; one that follows it
        // is the text's first character (QString::fromUtf8 would drop it).
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return utf8.decode(untilZero(QByteArrayView(deciphered).sliced(Utf8FieldMarkerSize)));
    }
    return QString::fromLatin1(untilZero(deciphered));
}
