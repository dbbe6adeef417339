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

    // Upper-case hexadecimal, no grouping: Qt's encoder, not a Crypto++ filter,
    // because the key of every chunk is such a digest and the filter costs more
    // than the hash.
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(digest), qsizetype(sizeof digest));
    return QString::fromLatin1(raw.toHex().toUpper());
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
