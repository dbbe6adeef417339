#include "codec/encryption/zekCipherTable.h"

#include "codec/encryption/EncryptionType.h"
#include "codec/encryption/zekCiphers.h"

namespace {

struct CipherEntry
{
    QByteArray (*encrypt)(QByteArray, QString);
    QByteArray (*decrypt)(QByteArray, QString);
};

// Indexed by EncryptionType; each number is served by its own class.
constexpr CipherEntry kCiphers[] = {
    {&zekSerpent::encryptString, &zekSerpent::decryptString},     // EncSerpent
    {&zekAES::encryptString, &zekAES::decryptString},             // EncAES
    {&zekBlowfish::encryptString, &zekBlowfish::decryptString},   // EncBlowfish
    {&zekCAST256::encryptString, &zekCAST256::decryptString},     // EncCAST256
    {&zekGOST::encryptString, &zekGOST::decryptString},           // EncGOST
    {&zekIDEA::encryptString, &zekIDEA::decryptString},           // EncIDEA
    {&zekMARS::encryptString, &zekMARS::decryptString},           // EncMARS
    {&zekRC6::encryptString, &zekRC6::decryptString},             // EncRC6
    {&zekSafer::encryptString, &zekSafer::decryptString},         // EncSafer
    {&zekSHACAL2::encryptString, &zekSHACAL2::decryptString},     // EncSHACAL2
    {&zekTripleDES::encryptString, &zekTripleDES::decryptString}, // EncTripleDES
    {&zekTwofish::encryptString, &zekTwofish::decryptString},     // EncTwofish
    {&zekXTEA::encryptString, &zekXTEA::decryptString},           // EncXTEA
    {&zekSkipJack::encryptString, &zekSkipJack::decryptString},   // EncSkipJack
    {&zekCamellia::encryptString, &zekCamellia::decryptString},   // EncCamellia
};

static_assert(sizeof(kCiphers) / sizeof(kCiphers[0]) == EncryptionTypeLast - EncryptionTypeFirst + 1,
              "one table row per EncryptionType number");

} // namespace

namespace zekCipherTable {

bool isKnown(int type)
{
    return type >= EncryptionTypeFirst && type <= EncryptionTypeLast;
}

QByteArray encrypt(int type, const QByteArray& data, const QString& key)
{
    return isKnown(type) ? kCiphers[type].encrypt(data, key) : QByteArray();
}

QByteArray decrypt(int type, const QByteArray& data, const QString& key)
{
    return isKnown(type) ? kCiphers[type].decrypt(data, key) : QByteArray();
}

} // namespace zekCipherTable
