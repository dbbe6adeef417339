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
