#include "codec/hash/zekHash.h"

#include "codec/text/zekText.h"

// MD5 lives in Crypto++'s namespace of weak algorithms; it is offered as a
// digest of text only, never used to protect anything.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1

#include <crypto++/md5.h>
#include <crypto++/ripemd.h>
#include <crypto++/sha.h>
#include <crypto++/tiger.h>
#include <crypto++/whrlpool.h>


namespace {

// Every character counts, U+0000 included: the text's bytes are digested whole.
template <class Hash>
QString upperHexDigest(const QString& text)
{
    const QByteArray bytes = zekTextBytesForDigest(text);
    CryptoPP::byte digest[Hash::DIGESTSIZE];
    Hash().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.constData()),
                           size_t(bytes.size()));

    // Upper-case hexadecimal, no grouping; written here because the key of
    // every chunk is such a digest and an encoder filter costs more than the hash.
    static constexpr char Digits[] = "0123456789ABCDEF";
    QString hex(qsizetype(2 * sizeof(digest)), Qt::Uninitialized);
    QChar* out = hex.data();
    for (const CryptoPP::byte b : digest) {
        *out++ = QLatin1Char(Digits[b >> 4]);
        *out++ = QLatin1Char(Digits[b & 0x0F]);
    }
    return hex;
}

} // namespace

QString zekHash_Whirlpool(QString text)
{
    return upperHexDigest<CryptoPP::Whirlpool>(text);
}

// Crypto++'s Tiger pads with 0x01 like the reference (Tiger2 would use 0x80),
// and writes each result word least significant byte first.
QString zekHash_Tiger(QString text)
{
    return upperHexDigest<CryptoPP::Tiger>(text);
}

QString zekHash_MD5(QString text)
{
    return upperHexDigest<CryptoPP::Weak1::MD5>(text);
}

QString zekHash_RIPEMD(QString text)
{
    return upperHexDigest<CryptoPP::RIPEMD256>(text);
}

QString zekHash_SHA512(QString text)
{
    return upperHexDigest<CryptoPP::SHA512>(text);
}
