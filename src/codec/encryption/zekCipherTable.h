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
// decrypt's bytes written into output's own buffer, which keeps its capacity
// for the next call; false (output empty) where decrypt gives an empty result.
bool decryptInto(int type, const char* data, qsizetype size, const QString& key, QByteArray& output);

} // namespace zekCipherTable
