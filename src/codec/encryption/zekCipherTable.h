#pragma once

#include <QByteArray>
#include <QString>

// EncryptionType number -> the class-level pair of the class that serves it.
namespace zekCipherTable {

// True for the numbers 0 to 14.
bool isKnown(int type);

// The named class's encryptString/decryptString. An unknown number calls no
// class and gives an empty result.
QByteArray encrypt(int type, const QByteArray& data, const QString& key);
QByteArray decrypt(int type, const QByteArray& data, const QString& key);

} // namespace zekCipherTable

// Deciphered bytes read back as text: Latin-1 up to the first zero byte, which
// drops the zero byte that the cipher form adds after the data.
QString zekTextFromDeciphered(const QByteArray& deciphered);
