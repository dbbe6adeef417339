/*
 * Helpers for the store tests that prepare inputs, configure and fill a zekArchive, and read back
 * what it wrote. Deterministic mixed content alternates compressible text with noise; ciphers,
 * compression and chunk size are set before the archive is created, and each file is then stored
 * through the real attribute and load calls. Chunk and event rows are read back from the td and tb
 * tables over a separate RawArchive connection, and a chunk's key can be rebuilt and the chunk
 * deciphered by cipher index, so tests can check stored chunks on their own.
 */
#include "StoreTestKit.h"

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "codec/encryption/zekCiphers.h"
#include "codec/hash/zekHash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include <iterator>

namespace StoreTestKit {

bool writeFile(const QString& path, const QByteArray& data, const QDateTime& modified)
{
    return TestFiles::writeFile(path, data, modified);
}

namespace {

class Noise
{
public:
    // The seed is scrambled, and a zero state is replaced with 1, because shifts and xors of zero
    // stay zero forever.
    explicit Noise(quint32 seed)
        : mbr_state(seed * 2654435761u + 0x9E3779B9u)
    {
        if (mbr_state == 0)
            mbr_state = 1;
    }
    quint32 next()
    {
        mbr_state ^= mbr_state << 13;
        mbr_state ^= mbr_state >> 17;
        mbr_state ^= mbr_state << 5;
        return mbr_state;
    }

private:
    quint32 mbr_state;
};

} // namespace

// Fills 1024-byte blocks alternately with words and with the top byte of each noise value; a size
// of 2500 gives words to 1024, noise to 2048, and words to 2500. The same seed and size always
// give the same bytes; a size of zero or less gives an empty array.
QByteArray mixedData(qint64 size, quint32 seed)
{
    static const char* const words[] = {"archive ", "chunk ", "cipher ", "the ", "of ",
                                        "file\n", "Quor ", "Vex ", "and ", "1970, "};
    Noise noise(seed);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        const qint64 block = out.size() / 1024;
        const qint64 end = qMin(size, (block + 1) * 1024);
        if (block % 2 == 0) {
            while (out.size() < end) {
                const QByteArray word(words[noise.next() % 10]);
                // left() cuts the last word at the block end, so each block ends exactly on its
                // boundary.
                out.append(word.left(end - out.size()));
            }
        } else {
            while (out.size() < end)
                out.append(char(noise.next() >> 24));
        }
    }
    return out;
}

void useCiphers(zekArchive& archive, QList<int> ciphers, QString password)
{
    archive.setEncryption(ciphers, password);
}

bool createArchive(zekArchive& archive, const QString& path, QList<int> ciphers, uint compression,
                   uint strength, int chunkExponent, bool logging, const QString& password)
{
    useCiphers(archive, ciphers, password);
    archive.setCompression(compression, strength);
    // The exponent is a bit shift, so 8 gives 256-byte chunks.
    archive.mbr_chunk_size = 1 << chunkExponent;
    return archive.createArchive(path, password, MacAddress, logging, true) == CreateOk;
}

// Returns the id even when loading fails; only a failed attribute write gives 0.
qint64 storeFile(zekArchive& archive, const QString& source, const QString& basePath, int* loadResult,
                 const QString& copyFolder)
{
    QFileInfo info(source);
    const qint64 id = archive.writeFileAttributes(info, basePath);
    if (id == 0)
        return 0;
    QString readFrom = source;
    if (!copyFolder.isEmpty()) {
        // Reading goes through a copy named file.uncompressed; the old copy is removed first
        // because QFile::copy does not overwrite an existing file.
        readFrom = QDir(copyFolder).filePath(QStringLiteral("file.uncompressed"));
        QFile::remove(readFrom);
        QFile::copy(source, readFrom);
    }
    const int result = archive.loadFile(readFrom, id);
    if (loadResult)
        *loadResult = result;
    if (result == LoadArchived) {
        // With no ciphers set, 1 is recorded as the cipher.
        const int firstCipher = archive.mbr_encryption_types.isEmpty() ? 1 : archive.mbr_encryption_types.first();
        archive.updateEncryptionCompressionType(int(archive.mbr_compression_type), firstCipher, id);
    }
    return id;
}

QList<ChunkRow> chunkRows(const QString& archivePath, qint64 fileId)
{
    QList<ChunkRow> rows;
    ArchiveFixtures::RawArchive raw(archivePath);
    QSqlQuery query(raw.db());
    query.prepare(QStringLiteral("select c, e, f, d from td where b=? order by c"));
    query.addBindValue(fileId);
    // A failed query gives an empty list, the same as a file without chunks.
    if (!query.exec())
        return rows;
    while (query.next())
        rows.append({query.value(0).toLongLong(), query.value(1).toInt(), query.value(2).toLongLong(),
                     query.value(3).toByteArray()});
    return rows;
}

QList<QPair<int, qint64>> events(const QString& archivePath)
{
    QList<QPair<int, qint64>> result;
    ArchiveFixtures::RawArchive raw(archivePath);
    QSqlQuery query(raw.db());
    if (!query.exec(QStringLiteral("select c, d from tb order by a")))
        return result;
    while (query.next())
        result.append({query.value(0).toInt(), query.value(1).toLongLong()});
    return result;
}

QString chunkKey(qint64 counter, const QString& password, qint64 fileId, const QString& hash)
{
    // The parts are concatenated without separators before hashing.
    return zekHash_Whirlpool(QString::number(counter) + password + QString::number(fileId) + hash);
}

QByteArray decipherWithClass(int cipher, const QByteArray& data, const QString& key)
{
    using Decipher = QByteArray (*)(QByteArray, QString);
    static const Decipher classes[] = {
        &zekSerpent::decryptString, &zekAES::decryptString,     &zekBlowfish::decryptString,
        &zekCAST256::decryptString, &zekGOST::decryptString,    &zekIDEA::decryptString,
        &zekMARS::decryptString,    &zekRC6::decryptString,     &zekSafer::decryptString,
        &zekSHACAL2::decryptString, &zekTripleDES::decryptString, &zekTwofish::decryptString,
        &zekXTEA::decryptString,    &zekSkipJack::decryptString, &zekCamellia::decryptString,
    };
    // Indexes outside the table give an empty array instead of a call.
    if (cipher < 0 || cipher >= int(std::size(classes)))
        return {};
    return classes[cipher](data, key);
}

} // namespace StoreTestKit
