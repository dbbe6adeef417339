#pragma once

#include "codec/encryption/zekVirtualEncryption.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The fifteen cipher wrappers. They differ only in the block cipher, its key
// length and block size; the cipher form itself is written once in zekCiphers.cpp.
//
// encryptString(data, key): CBC under the first L bytes of SHA-256(key as
//   Latin-1 up to the first NUL), IV of IvFillByte, PKCS#7, with one zero byte
//   enciphered after the data. Never empty.
// decryptString(data, key): the deciphered bytes, trailing zero byte included;
//   empty for empty input or input that does not decipher. Never throws.
// decryptInto(data, size, key, output): decryptString's bytes written into
//   output's own buffer, which keeps its capacity from call to call (data must
//   not lie in it); false, output empty, where decryptString gives nothing.
#define ZEK_DECLARE_CIPHER(ClassName)                                                   \
    class ClassName : public zekVirtualEncryption                                       \
    {                                                                                   \
    public:                                                                             \
        ClassName() = default;                                                          \
        int doEncrypt(QString inputPath, QString outputPath, QString password) override; \
        int doDecrypt(QString inputPath, QString outputPath, QString password) override; \
        virtual ~ClassName();                                                           \
        [[nodiscard]] static QByteArray encryptString(QByteArray data, QString key);    \
        [[nodiscard]] static QByteArray decryptString(QByteArray data, QString key);    \
        static bool decryptInto(const char* data, qsizetype size, const QString& key,   \
                                QByteArray& output);                                    \
    };

ZEK_DECLARE_CIPHER(zekSerpent)
ZEK_DECLARE_CIPHER(zekAES)
ZEK_DECLARE_CIPHER(zekBlowfish)
ZEK_DECLARE_CIPHER(zekCAST256)
ZEK_DECLARE_CIPHER(zekGOST)
ZEK_DECLARE_CIPHER(zekIDEA)
ZEK_DECLARE_CIPHER(zekMARS)
ZEK_DECLARE_CIPHER(zekRC6)
ZEK_DECLARE_CIPHER(zekSafer)
ZEK_DECLARE_CIPHER(zekSHACAL2)
ZEK_DECLARE_CIPHER(zekTripleDES)
ZEK_DECLARE_CIPHER(zekTwofish)
ZEK_DECLARE_CIPHER(zekXTEA)
ZEK_DECLARE_CIPHER(zekSkipJack)
ZEK_DECLARE_CIPHER(zekCamellia)

#undef ZEK_DECLARE_CIPHER

// zekAES::encryptString and decryptString under one key string whose key is
// derived and scheduled once: the same bytes, for the many short fields of a
// job that are all enciphered under one key.
class zekAESFieldCipher
{
public:
    explicit zekAESFieldCipher(const QString& key);
    ~zekAESFieldCipher();
    zekAESFieldCipher(const zekAESFieldCipher&) = delete;
    zekAESFieldCipher& operator=(const zekAESFieldCipher&) = delete;

    [[nodiscard]] QByteArray encryptString(const QByteArray& data) const;
    [[nodiscard]] QByteArray decryptString(const QByteArray& data) const;

private:
    struct Keyed;
    std::unique_ptr<Keyed> mbr_keyed;
};
