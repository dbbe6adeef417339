/*
 * Dispatches a cipher number to the class-level functions of the class that serves it, through a
 * constant table of function pointers whose row index is the number. Each public function first
 * checks that the number lies in the table's range. A number outside it calls nothing and gives an
 * empty result, or false for decryptInto. The static_assert ties the row count to the span of the
 * enum, so adding a cipher number without a row fails to compile.
 */
#include "codec/encryption/zekCipherTable.h"

#include "codec/encryption/EncryptionType.h"
#include "codec/encryption/zekCiphers.h"

namespace {

// One table row, whose signatures match the cipher classes' class-level encryptString,
// decryptString and decryptInto.
struct CipherEntry
{
    QByteArray (*encrypt)(QByteArray, QString);
    QByteArray (*decrypt)(QByteArray, QString);
    bool (*decryptInto)(const char*, qsizetype, const QString&, QByteArray&);
};

// Indexed by EncryptionType; each number is served by its own class.
constexpr CipherEntry kCiphers[] = {
    {&zekSerpent::encryptString, &zekSerpent::decryptString, &zekSerpent::decryptInto},     // EncSerpent
    {&zekAES::encryptString, &zekAES::decryptString, &zekAES::decryptInto},             // EncAES
    {&zekBlowfish::encryptString, &zekBlowfish::decryptString, &zekBlowfish::decryptInto},   // EncBlowfish
    {&zekCAST256::encryptString, &zekCAST256::decryptString, &zekCAST256::decryptInto},     // EncCAST256
    {&zekGOST::encryptString, &zekGOST::decryptString, &zekGOST::decryptInto},           // EncGOST
    {&zekIDEA::encryptString, &zekIDEA::decryptString, &zekIDEA::decryptInto},           // EncIDEA
    {&zekMARS::encryptString, &zekMARS::decryptString, &zekMARS::decryptInto},           // EncMARS
    {&zekRC6::encryptString, &zekRC6::decryptString, &zekRC6::decryptInto},             // EncRC6
    {&zekSafer::encryptString, &zekSafer::decryptString, &zekSafer::decryptInto},         // EncSafer
    {&zekSHACAL2::encryptString, &zekSHACAL2::decryptString, &zekSHACAL2::decryptInto},     // EncSHACAL2
    {&zekTripleDES::encryptString, &zekTripleDES::decryptString, &zekTripleDES::decryptInto}, // EncTripleDES
    {&zekTwofish::encryptString, &zekTwofish::decryptString, &zekTwofish::decryptInto},     // EncTwofish
    {&zekXTEA::encryptString, &zekXTEA::decryptString, &zekXTEA::decryptInto},           // EncXTEA
    {&zekSkipJack::encryptString, &zekSkipJack::decryptString, &zekSkipJack::decryptInto},   // EncSkipJack
    {&zekCamellia::encryptString, &zekCamellia::decryptString, &zekCamellia::decryptInto},   // EncCamellia
};

static_assert(sizeof(kCiphers) / sizeof(kCiphers[0]) == EncryptionTypeLast - EncryptionTypeFirst + 1,
              "one table row per EncryptionType number");

} // namespace

namespace zekCipherTable {

bool isKnown(int type)
{
    // This range check guards the table index: kCiphers[type] is read only after it holds, so 15
    // or -1 is rejected.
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

bool decryptInto(int type, const char* data, qsizetype size, const QString& key, QByteArray& output)
{
    if (isKnown(type))
        return kCiphers[type].decryptInto(data, size, key, output);
    // Clears output so that a caller reusing the buffer never sees bytes from an earlier call when
    // the number is unknown.
    output.resize(0);
    return false;
}

} // namespace zekCipherTable
