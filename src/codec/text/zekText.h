#pragma once

#include <QByteArray>
#include <QString>

// The one place where text becomes the bytes that are digested or enciphered,
// and where deciphered bytes become text again. Every key string, digest,
// enciphered field of an archive and the stored passphrase go through here.

// The bytes a text contributes to a digest or a cipher key: its Latin-1 bytes
// when Latin-1 holds every character (the bytes every archive and settings
// file so far was made with), otherwise its UTF-8 bytes.
[[nodiscard]] QByteArray zekTextBytesForDigest(const QString& text);

// The plaintext of an enciphered text field, and the text of a deciphered
// field (the cipher form's trailing zero byte included or not).
[[nodiscard]] QByteArray zekTextBytesForField(const QString& text);
[[nodiscard]] QString zekTextFromDeciphered(const QByteArray& deciphered);

// Whether Latin-1 holds every character of the text.
[[nodiscard]] bool zekTextFitsLatin1(const QString& text);
// What the earlier rule made of a text: '?' for every UTF-16 unit outside Latin-1.
[[nodiscard]] QString zekTextQuestionMarkForm(const QString& text);
