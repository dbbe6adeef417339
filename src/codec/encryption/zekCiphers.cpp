#include "codec/encryption/zekCiphers.h"

#include "codec/text/zekText.h"
#include "quorvex_config.h"

#include <QFile>

#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/camellia.h>
#include <crypto++/cast.h>
#include <crypto++/des.h>
#include <crypto++/files.h>
#include <crypto++/filters.h>
#include <crypto++/gost.h>
#include <crypto++/idea.h>
#include <crypto++/mars.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <crypto++/rc6.h>
#include <crypto++/safer.h>
#include <crypto++/serpent.h>
#include <crypto++/sha.h>
#include <crypto++/shacal2.h>
#include <crypto++/skipjack.h>
#include <crypto++/tea.h>
#include <crypto++/twofish.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<CryptoPP::byte>;

// The key is the head of SHA-256 over the key string's bytes, up to their
// first zero byte: a key string holding U+0000 is keyed by what comes before it.
// Key bytes live in SecByteBlocks, which wipe themselves when released.
CryptoPP::SecByteBlock deriveKey(const QString& keyString, size_t keyLength)
{
    const QByteArray bytes = zekTextBytesForDigest(keyString);
    const size_t used = qstrnlen(bytes.constData(), size_t(bytes.size()));

    CryptoPP::SecByteBlock digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.constData()), used);
    return CryptoPP::SecByteBlock(digest, keyLength);
}

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The cipher form and the file layout, written once; Cipher is the Crypto++
// block cipher, KeyLength the number of digest bytes it is keyed with.
template <class Cipher, size_t KeyLength>
struct CipherForm
{
    static constexpr size_t B = Cipher::BLOCKSIZE;

    static QByteArray encryptString(const QByteArray& data, const QString& key)
    {
        try {
            const CryptoPP::SecByteBlock k = deriveKey(key, KeyLength);
            typename Cipher::Encryption cipher(k, k.size());
            return encryptWith(cipher, data);
        } catch (const std::exception&) {
            return {};
        }
    }

    // The same under a cipher already keyed with deriveKey(key, KeyLength):
    // the data and its zero byte (which lets readers find the end of a text
    // field; deciphering hands it back), PKCS#7 padded and chained in CBC mode
    // in the output buffer itself.
    static QByteArray encryptWith(typename Cipher::Encryption& cipher, const QByteArray& data)
    {
        try {
            const size_t plain = size_t(data.size()) + 1;
            const size_t padding = B - plain % B;
            QByteArray out(qsizetype(plain + padding), Qt::Uninitialized);
            auto* bytes = reinterpret_cast<CryptoPP::byte*>(out.data());
            std::copy_n(data.constData(), data.size(), out.data());
            bytes[plain - 1] = 0;
            std::fill_n(bytes + plain, padding, CryptoPP::byte(padding));

            const Bytes iv(B, QuorvexConfig::IvFillByte);
            CryptoPP::CBC_Mode_ExternalCipher::Encryption cbc(cipher, iv.data());
            cbc.ProcessData(bytes, bytes, plain + padding);
            return out;
        } catch (const std::exception&) {
            return {};
        }
    }

    // decryptString into output's own buffer, which keeps its capacity from
    // call to call: the same bytes, or false (output empty) where
    // decryptString gives an empty result.
    static bool decryptInto(const char* data, qsizetype size, const QString& key, QByteArray& output)
    {
        if (size <= 0 || size % qsizetype(B) != 0) {
            output.resize(0);
            return false;
        }
        try {
            const CryptoPP::SecByteBlock k = deriveKey(key, KeyLength);
            typename Cipher::Decryption cipher(k, k.size());
            return decryptWith(cipher, data, size, output);
        } catch (const std::exception&) {
            output.resize(0);
            return false;
        }
    }

    // The same under a cipher already keyed with deriveKey(key, KeyLength).
    // The padding is checked as the library's PKCS#7 filter checks it: the
    // last byte p is 1 to B, and the last p bytes all hold p.
    static bool decryptWith(typename Cipher::Decryption& cipher, const char* data, qsizetype size, QByteArray& output)
    {
        output.resize(0);
        if (size <= 0 || size % qsizetype(B) != 0)
            return false;
        try {
            output.resize(size);
            auto* bytes = reinterpret_cast<CryptoPP::byte*>(output.data());
            const Bytes iv(B, QuorvexConfig::IvFillByte);
            CryptoPP::CBC_Mode_ExternalCipher::Decryption cbc(cipher, iv.data());
            cbc.ProcessData(bytes, reinterpret_cast<const CryptoPP::byte*>(data), size_t(size));
            const CryptoPP::byte padding = bytes[size - 1];
            if (padding < 1 || padding > B
                || !std::all_of(bytes + size - padding, bytes + size, [padding](CryptoPP::byte b) { return b == padding; })) {
                output.resize(0);
                return false;
            }
            output.resize(size - padding);
            return true;
        } catch (const std::exception&) {
            output.resize(0);
            return false;
        }
    }

    static QByteArray decryptString(const QByteArray& data, const QString& key)
    {
        if (data.isEmpty())
            return {};
        try {
            const CryptoPP::SecByteBlock k = deriveKey(key, KeyLength);
            const Bytes iv(B, QuorvexConfig::IvFillByte);
            typename Cipher::Decryption cipher(k, k.size());
            CryptoPP::CBC_Mode_ExternalCipher::Decryption cbc(cipher, iv.data());

            std::string out;
            CryptoPP::StreamTransformationFilter filter(cbc, new CryptoPP::StringSink(out));
            filter.Put(reinterpret_cast<const CryptoPP::byte*>(data.constData()), size_t(data.size()));
            filter.MessageEnd();
            return QByteArray(out.data(), qsizetype(out.size()));
        } catch (const std::exception&) {
            // Wrong length, bad padding: the caller reads an empty field.
            return {};
        }
    }

    // Output: R1, R2, R2, content, one CBC chain under a random vector that is
    // never stored. Reading needs no vector: the first block absorbs it.
    static int encryptFile(const QString& inputPath, const QString& outputPath, const QString& password)
    {
        try {
            std::ifstream input(localPath(inputPath), std::ios::binary);
            if (!input)
                return 0;

            CryptoPP::AutoSeededRandomPool rng;
            Bytes iv(B), header(3 * B);
            rng.GenerateBlock(iv.data(), B);
            rng.GenerateBlock(header.data(), B);
            rng.GenerateBlock(header.data() + B, B);
            std::copy(header.begin() + B, header.begin() + 2 * B, header.begin() + 2 * B);

            const CryptoPP::SecByteBlock k = deriveKey(password, KeyLength);
            typename Cipher::Encryption cipher(k, k.size());
            CryptoPP::CBC_Mode_ExternalCipher::Encryption cbc(cipher, iv.data());

            CryptoPP::FileSource source(input, false);
            source.Attach(new CryptoPP::StreamTransformationFilter(
                cbc, new CryptoPP::FileSink(localPath(outputPath).c_str(), true)));
            source.AttachedTransformation()->Put(header.data(), header.size());
            source.PumpAll();
            return 1;
        } catch (const std::exception&) {
            return 0;
        }
    }

    static int decryptFile(const QString& inputPath, const QString& outputPath, const QString& password)
    {
        try {
            std::ifstream input(localPath(inputPath), std::ios::binary);
            if (!input)
                return 0;
            Bytes header(3 * B);
            input.read(reinterpret_cast<char*>(header.data()), std::streamsize(header.size()));
            if (size_t(input.gcount()) != header.size())
                return 0;

            const CryptoPP::SecByteBlock k = deriveKey(password, KeyLength);
            typename Cipher::Decryption cipher(k, k.size());

            // The first block deciphers to garbage under the zero vector; the
            // second and third are equal only under the right key.
            const Bytes zero(B, 0);
            Bytes plain(3 * B);
            CryptoPP::CBC_Mode_ExternalCipher::Decryption check(cipher, zero.data());
            check.ProcessData(plain.data(), header.data(), header.size());
            if (!std::equal(plain.begin() + B, plain.begin() + 2 * B, plain.begin() + 2 * B))
                return 0;

            CryptoPP::CBC_Mode_ExternalCipher::Decryption cbc(cipher, header.data() + 2 * B);
            CryptoPP::FileSource source(input, false);
            source.Attach(new CryptoPP::StreamTransformationFilter(
                cbc, new CryptoPP::FileSink(localPath(outputPath).c_str(), true)));
            source.PumpAll();
            return 1;
        } catch (const std::exception&) {
            // Unwritable output, a read error, or content whose padding does not
            // check after the password did.
            return 0;
        }
    }
};

} // namespace

#define ZEK_DEFINE_CIPHER(ClassName, Cipher, KeyLength)                                     \
    ClassName::~ClassName() = default;                                                      \
    QByteArray ClassName::encryptString(QByteArray data, QString key)                       \
    {                                                                                       \
        return CipherForm<Cipher, KeyLength>::encryptString(data, key);                     \
    }                                                                                       \
    QByteArray ClassName::decryptString(QByteArray data, QString key)                       \
    {                                                                                       \
        return CipherForm<Cipher, KeyLength>::decryptString(data, key);                     \
    }                                                                                       \
    int ClassName::doEncrypt(QString inputPath, QString outputPath, QString password)       \
    {                                                                                       \
        return CipherForm<Cipher, KeyLength>::encryptFile(inputPath, outputPath, password); \
    }                                                                                       \
    int ClassName::doDecrypt(QString inputPath, QString outputPath, QString password)       \
    {                                                                                       \
        return CipherForm<Cipher, KeyLength>::decryptFile(inputPath, outputPath, password); \
    }                                                                                       \
    bool ClassName::decryptInto(const char* data, qsizetype size, const QString& key, QByteArray& output) \
    {                                                                                       \
        return CipherForm<Cipher, KeyLength>::decryptInto(data, size, key, output);         \
    }

ZEK_DEFINE_CIPHER(zekSerpent, CryptoPP::Serpent, 32)
ZEK_DEFINE_CIPHER(zekAES, CryptoPP::Rijndael, 32)
ZEK_DEFINE_CIPHER(zekBlowfish, CryptoPP::Blowfish, 32)
ZEK_DEFINE_CIPHER(zekCAST256, CryptoPP::CAST256, 32)
ZEK_DEFINE_CIPHER(zekGOST, CryptoPP::GOST, 32)
ZEK_DEFINE_CIPHER(zekIDEA, CryptoPP::IDEA, 16)
ZEK_DEFINE_CIPHER(zekMARS, CryptoPP::MARS, 32)
ZEK_DEFINE_CIPHER(zekRC6, CryptoPP::RC6, 32)
ZEK_DEFINE_CIPHER(zekSafer, CryptoPP::SAFER_SK, 16)
ZEK_DEFINE_CIPHER(zekSHACAL2, CryptoPP::SHACAL2, 32)
ZEK_DEFINE_CIPHER(zekTripleDES, CryptoPP::DES_EDE3, 24)
ZEK_DEFINE_CIPHER(zekTwofish, CryptoPP::Twofish, 32)
ZEK_DEFINE_CIPHER(zekXTEA, CryptoPP::XTEA, 16)
ZEK_DEFINE_CIPHER(zekSkipJack, CryptoPP::SKIPJACK, 10)
ZEK_DEFINE_CIPHER(zekCamellia, CryptoPP::Camellia, 32)

#undef ZEK_DEFINE_CIPHER

struct zekAESFieldCipher::Keyed
{
    explicit Keyed(const CryptoPP::SecByteBlock& key)
        : cipher(key, key.size())
        , decipher(key, key.size())
    {
    }
    CryptoPP::Rijndael::Encryption cipher;
    CryptoPP::Rijndael::Decryption decipher;
};

zekAESFieldCipher::zekAESFieldCipher(const QString& key)
{
    try {
        mbr_keyed = std::make_unique<Keyed>(deriveKey(key, 32));
    } catch (const std::exception&) {
        mbr_keyed.reset();
    }
}

zekAESFieldCipher::~zekAESFieldCipher() = default;

QByteArray zekAESFieldCipher::encryptString(const QByteArray& data) const
{
    if (!mbr_keyed)
        return {};
    return CipherForm<CryptoPP::Rijndael, 32>::encryptWith(mbr_keyed->cipher, data);
}

QByteArray zekAESFieldCipher::decryptString(const QByteArray& data) const
{
    QByteArray plain;
    if (mbr_keyed)
        (void)CipherForm<CryptoPP::Rijndael, 32>::decryptWith(mbr_keyed->decipher, data.constData(), data.size(), plain);
    return plain;
}
