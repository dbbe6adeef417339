#pragma once

#include "archive/zekArchive.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// What the store tests share: generated file contents, an archive set up the
// way a job sets it up, a file stored the way the encryption job stores it,
// and the chunk rows and log entries read back over a connection of our own.
namespace StoreTestKit {

inline const QString Password = QStringLiteral("correct horse");
inline const QString MacAddress = QStringLiteral("00:11:22:33:44:55");

// The modification time source files get unless a test says otherwise, so that
// what the store records of it is known.
inline const QDateTime StoredTime = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);

// A source file with the given bytes and modification time (its folders made).
bool writeFile(const QString& path, const QByteArray& data, const QDateTime& modified = StoredTime);

// Deterministic contents: 1 KiB blocks of word-like text alternating with
// 1 KiB blocks of noise.
QByteArray mixedData(qint64 size, quint32 seed = 1);

// The cipher list and password, as EngineClass::setPreferences hands them over.
void useCiphers(zekArchive& archive, QList<int> ciphers, QString password = Password);

// Settings first, then the archive, as EngineClass::setPreferences and the jobs do.
bool createArchive(zekArchive& archive, const QString& path, QList<int> ciphers = {1},
                   uint compression = 2, uint strength = 9, int chunkExponent = 20, bool logging = true,
                   const QString& password = Password);

// Row from the original's information, chunks from a copy of it in copyFolder
// (from the original itself when copyFolder is empty), then the recorded
// compression type and first cipher. Returns the file id; *loadResult gets
// what loadFile returned.
qint64 storeFile(zekArchive& archive, const QString& source, const QString& basePath,
                 int* loadResult = nullptr, const QString& copyFolder = QString());

struct ChunkRow
{
    qint64 counter = -1;
    int cipher = -1;
    qint64 rawLength = -1;
    QByteArray data;
};
QList<ChunkRow> chunkRows(const QString& archivePath, qint64 fileId);

// (event, file id) of every log row, oldest first.
QList<QPair<int, qint64>> events(const QString& archivePath);

// The chunk key string, built here from its parts rather than by the archive.
QString chunkKey(qint64 counter, const QString& password, qint64 fileId, const QString& hash);

// Deciphers with the class of the given cipher number, by a table of our own.
QByteArray decipherWithClass(int cipher, const QByteArray& data, const QString& key);

} // namespace StoreTestKit
