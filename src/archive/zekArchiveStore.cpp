// The chunk pipeline of zekArchive and the operations built on it: storing a
// file chunk by chunk, extracting it again, and refreshing a changed file.
#include "archive/zekArchive.h"

#include "fs/SourceFile.h"
#include "archive/zekRawStatement.h"

#include "codec/compression/CompressionType.h"
#include "codec/compression/RestorePass.h"
#include "codec/compression/zekBZIP2.h"
#include "codec/compression/zekGZIP.h"
#include "codec/encryption/EncryptionType.h"
#include "codec/encryption/zekCipherTable.h"
#include "codec/encryption/zekCiphers.h"
#include "codec/hash/zekHash.h"
#include "codec/text/zekText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#endif

namespace {

const char* const FileRowInsert =
    "insert into ta (b, c, d, f, g, h, i, j, k, m, n, o, p, q) values ( :relative_path, :file_name, "
    ":file_path, :file_extension, :permissions, :user_id, :group_id, :is_hidden, :compression_type, "
    ":date_created, :date_modified, :file_size, :date_archived, :status)";
const char* const ChunkRowInsert =
    "insert into td (b, c, d, e, f) values (:file_id, :counter_id, :data, :e_id, :bytes)";
// The chunks of a file in counter order, fetched in two steps: the ids (with
// the small columns, which come before the chunk bytes in every row) in order
// first, then each chunk's bytes by its id. Sorting the rows themselves would
// make SQLite carry every chunk's bytes through its sorter, and the memory of
// its merge grows with the file.
const char* const ExtractChunkOrderSelect = "select a, c, e, f from td where b=?1 order by c";
const char* const ExtractChunkSelect = "select d from td where a=?1";
// Column o (the size stored) tells a changed file whose date could not be
// stored, and columns p (the second it was stored in) and q (its status) a
// file changed within the second its date names.
const char* const RefreshFileRowSelect = "select d, c, n, b, o, p, q from ta where a=:file_id";

// Archives keep times as 32-bit unsigned seconds since 1970. A time that does
// not fit (or is unknown) is stored as 0xFFFFFFFF, as archives always had it.
uint storedSeconds(const QDateTime& time)
{
    if (!time.isValid())
        return uint(-1);
    const qint64 seconds = time.toSecsSinceEpoch();
    if (seconds < 0 || seconds >= qint64(0xFFFFFFFF))
        return uint(-1);
    return uint(seconds);
}

// storedSeconds(QDateTime::currentDateTime()), without its trip through local
// time, by the clock the file system dates writes with: Linux takes file times
// from its coarse clock, which may lag the precise one by a tick, and a write
// after this call must never be dated an earlier second than it gives.
uint storedSecondsOfNow()
{
    qint64 seconds = QDateTime::currentSecsSinceEpoch();
#ifdef Q_OS_LINUX
    struct timespec coarse {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &coarse) == 0)
        seconds = qint64(coarse.tv_sec);
#endif
    if (seconds < 0 || seconds >= qint64(0xFFFFFFFF))
        return uint(-1);
    return uint(seconds);
}

// Linux file systems need not report a birth time; the status-change time is
// the nearest thing they keep.
QDateTime creationTime(const QFileInfo& info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.metadataChangeTime();
}

// The row's two file dates (columns m and n).
struct StoredDates
{
    uint created = 0;
    uint modified = 0;
};

// storedSeconds of the QDateTime QFileInfo makes of a file time of msecs
// milliseconds (0 standing for "unknown", as there). Going through QDateTime
// would convert to local time and back, and look at the time zone file twice,
// for the same number.
uint storedSecondsOf(qint64 msecs)
{
    if (msecs == 0)
        return uint(-1);
    // Truncated as QDateTime::toSecsSinceEpoch truncates.
    const qint64 seconds = msecs / 1000;
    if (seconds < 0 || seconds >= qint64(0xFFFFFFFF))
        return uint(-1);
    return uint(seconds);
}

#ifdef Q_OS_LINUX
// Milliseconds as QFileInfo keeps a file time; 0 stands for "unknown" there.
qint64 fileTimeMSecs(const struct statx_timestamp& time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}
#endif

// What QFileInfo's birth (else status-change) and modification times give
// through storedSeconds, read in one statx of the file as QFileInfo reads it:
// of the open descriptor fd when it is not -1, else of the path. Falls back
// to QFileInfo when the system cannot tell.
StoredDates storedDates(const QFileInfo& info, int fd = -1)
{
#ifdef Q_OS_LINUX
    struct statx facts {};
    const QByteArray path = fd >= 0 ? QByteArray() : QFile::encodeName(info.absoluteFilePath());
    const int flags = AT_STATX_SYNC_AS_STAT | (fd >= 0 ? AT_EMPTY_PATH : 0);
    if (statx(fd >= 0 ? fd : AT_FDCWD, path.constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &facts) == 0
        && (facts.stx_mask & (STATX_MTIME | STATX_CTIME)) == (STATX_MTIME | STATX_CTIME)) {
        const qint64 born = (facts.stx_mask & STATX_BTIME) ? fileTimeMSecs(facts.stx_btime) : 0;
        return {storedSecondsOf(born != 0 ? born : fileTimeMSecs(facts.stx_ctime)),
                storedSecondsOf(fileTimeMSecs(facts.stx_mtime))};
    }
#else
    Q_UNUSED(fd);
#endif
    return {storedSeconds(creationTime(info)), storedSeconds(info.lastModified())};
}

} // namespace

namespace {

// Whether a restored chunk is exactly what a sound chunk of rawLength bytes
// gives. keptIsData: whether the archive may hold chunks of this type kept as
// they were.
bool restoresToRawLength(zekRestoreResult restoring, const QByteArray& restored, qint64 rawLength, bool keptIsData)
{
    switch (restoring) {
    case zekRestoreResult::Restored:
        return restored.size() == rawLength;
    case zekRestoreResult::KeptAsGiven:
        return keptIsData && restored.size() == rawLength + 1 && restored.back() == '\0';
    default:
        return false;
    }
}

} // namespace

QString zekArchive::chunkKey(int counter, qint64 fileId) const
{
    return zekHash_Whirlpool(QString::number(counter) + mbr_password + QString::number(fileId) + mbr_hash);
}

// ---------------------------------------------------------------------------
// Chunk pipeline
//
// Numbers outside the cipher table (0 to 14) and compression types outside 0
// to 2 call no class and give an empty output. Nothing is ever made up for a
// value this build does not know: a chunk stored or read under such a value
// is damaged for extractTo, instead of bytes that may mean something else to
// another build.

int zekArchive::encryptData(QByteArray& input, QByteArray& output, QString key)
{
    int cipher = EncAES;
    const int count = mbr_encryption_types.size();
    if (count == 1) {
        cipher = mbr_encryption_types.first();
    } else if (count >= 2) {
        // The cursor names the entry used last, so a fresh object starts on the
        // second entry. It survives setEncryption: a cursor past the end of a
        // shorter list wraps to the first entry here.
        if (mbr_encryption_counter < 0 || mbr_encryption_counter >= count - 1)
            mbr_encryption_counter = 0;
        else
            ++mbr_encryption_counter;
        cipher = mbr_encryption_types.at(mbr_encryption_counter);
    }
    output = zekCipherTable::encrypt(cipher, input, key);
    return cipher;
}

void zekArchive::decryptData(QByteArray& input, QByteArray& output, QString key, int cipher)
{
    if (&input == &output)
        output = zekCipherTable::decrypt(cipher, input, key);
    else
        (void)zekCipherTable::decryptInto(cipher, input.constData(), input.size(), key, output);
}

void zekArchive::compressData(QByteArray& input, QByteArray& output)
{
    const int level = static_cast<int>(mbr_compression_strength);
    switch (mbr_compression_type) {
    case CompNone:
        output = input;
        break;
    case CompGZip:
        if (!mbr_deflater || mbr_deflater->level() != level)
            mbr_deflater = std::make_unique<zekDeflater>(level);
        mbr_deflater->compress(input, output);
        break;
    case CompBZip2: {
        // bzip2 takes block sizes 1 to 9 only and keeps data it refuses as it
        // was; chunks are never stored that way, so a level outside (from a
        // hand-edited settings file) is taken as the nearest it takes.
        const int blockSize = int(std::clamp(mbr_compression_strength, 1u, 9u));
        if (!mbr_bzip2_compressor || mbr_bzip2_compressor->level() != blockSize)
            mbr_bzip2_compressor = std::make_unique<zekBZIP2Compressor>(blockSize);
        mbr_bzip2_compressor->compress(input, output);
        break;
    }
    default:
        output.clear();
        break;
    }
}

void zekArchive::uncompressData(QByteArray& input, QByteArray& output, int compressionType)
{
    (void)uncompressData(input, output, compressionType, zekRestoreLimit());
}

zekRestoreResult zekArchive::uncompressData(const QByteArray& input, QByteArray& output, int compressionType,
                                            const zekRestoreLimit& limit)
{
    switch (compressionType) {
    case CompNone:
        return RestorePass::keepAsGiven(input, output, limit);
    case CompGZip:
        if (!mbr_inflater)
            mbr_inflater = std::make_unique<zekInflater>();
        return mbr_inflater->restore(input, output, limit);
    case CompBZip2:
        return zekBZIP2::decompressBuffer(input, output, limit);
    default:
        output.clear();
        return zekRestoreResult::Damaged;
    }
}

// ---------------------------------------------------------------------------
// Storing

// bzip2 keeps a chunk as it was only when it refuses the call (no memory, with
// the level kept in its range). Such a chunk is never stored: in an archive
// whose header says every BZip2 chunk is a stream it would read as damage, and
// in an older archive damage to it could never be found.
bool zekArchive::bzip2KeptChunkAsItWas(const QByteArray& compressed) const
{
    return mbr_compression_type == CompBZip2 && !zekBZIP2::beginsAsStream(compressed);
}

zekArchive::FileFacts zekArchive::readFileFacts(const QFileInfo& info)
{
    const uint archived = storedSecondsOfNow();
    const StoredDates dates = storedDates(info);
    return {dates.created, dates.modified, static_cast<int>(info.permissions()), archived};
}

zekArchive::FileFacts zekArchive::readFileFacts(const QFileInfo& info, const SourceFile& source)
{
    const uint archived = storedSecondsOfNow();
    const StoredDates dates = storedDates(info, source.descriptor());
    return {dates.created, dates.modified, static_cast<int>(info.permissions()), archived};
}

qint64 zekArchive::writeFileAttributes(QFileInfo& info, QString basePath, const FileFacts* facts)
{
    if (!info.exists()) {
        mbr_last_failure = qt_error_string(ENOENT);
        return 0;
    }

    const QString key = fileFieldKey();
    if (!mbr_field_cipher || mbr_field_cipher_key != key) {
        mbr_field_cipher = std::make_unique<zekAESFieldCipher>(key);
        mbr_field_cipher_key = key;
    }
    const auto encipher = [this](const QString& text) {
        return mbr_field_cipher->encryptString(zekTextBytesForField(text));
    };
    const FileFacts fileFacts = facts ? *facts : readFileFacts(info);
    QSqlQuery& query = preparedQuery(QString::fromLatin1(FileRowInsert));
    query.bindValue(QStringLiteral(":relative_path"), encipher(basePath));
    query.bindValue(QStringLiteral(":file_name"), encipher(info.fileName()));
    query.bindValue(QStringLiteral(":file_path"), encipher(QDir::cleanPath(info.absolutePath())));
    query.bindValue(QStringLiteral(":file_extension"), encipher(info.suffix()));
    query.bindValue(QStringLiteral(":permissions"), fileFacts.permissions);
    query.bindValue(QStringLiteral(":user_id"), info.ownerId());
    query.bindValue(QStringLiteral(":group_id"), info.groupId());
    query.bindValue(QStringLiteral(":is_hidden"), info.isHidden());
    query.bindValue(QStringLiteral(":compression_type"), 0);
    query.bindValue(QStringLiteral(":date_created"), fileFacts.created);
    query.bindValue(QStringLiteral(":date_modified"), fileFacts.modified);
    query.bindValue(QStringLiteral(":file_size"), info.size());
    query.bindValue(QStringLiteral(":date_archived"), fileFacts.archived);
    query.bindValue(QStringLiteral(":status"), static_cast<int>(StatusInProgress));
    if (!query.exec()) {
        queryError(query);
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

// A file that changed size between its attribute row and its store (a file
// still being written) keeps the size it was read with, so that the row
// describes what extraction will write back.
void zekArchive::recordStoredSize(qint64 fileId, qint64 storedBytes)
{
    QSqlQuery& query = preparedQuery(QStringLiteral("update ta set o=:size where a=:file_id and o<>:size"));
    query.bindValue(QStringLiteral(":size"), storedBytes);
    query.bindValue(QStringLiteral(":file_id"), fileId);
    if (!query.exec())
        queryError(query);
}

int zekArchive::loadFile(QString path, qint64 fileId)
{
    if (fileId == 0)
        return LoadNoFileId;

    SourceFile source = SourceFile::open(path, true);
    if (source.outcome() != SourceFile::Outcome::Opened) {
        mbr_last_failure =
            source.outcome() == SourceFile::Outcome::NotAFile ? source.notAFileText() : source.reason();
        writeFileStatus(fileId, StatusUnreadable);
        return LoadUnreadable;
    }
    return loadSource(source, fileId);
}

int zekArchive::loadSource(SourceFile& source, qint64 fileId, qint64 plannedBytes)
{
    if (fileId == 0)
        return LoadNoFileId;

    // A file written to while it is read (in place, cut and written again,
    // appended to) would be stored mixed or cut: a second read replaces the
    // first one's chunks in the same row, and a file that changed during both
    // is left out rather than read for ever. Each read goes no further than
    // the size the file had when it began.
    qint64 storedBytes = 0;
    qint64 planned = plannedBytes < 0 ? qint64(source.status().st_size) : plannedBytes;
    int stored = LoadArchived;
    bool readAgain = false;
    const SourceFile::Steady steady = source.readUntilSteady([&](int pass) {
        readAgain = pass > 1;
        if (readAgain) {
            emit readingAgain(fileId);
            if (!execForFile(QStringLiteral("delete from td where b=:file"), QStringLiteral(":file"), fileId)) {
                stored = LoadAborted;
                return false;
            }
            mbr_completed_bytes.fetch_sub(std::exchange(storedBytes, 0));
        }
        countRead(planned, qint64(source.status().st_size));
        stored = storeChunksFrom(source, fileId, storedBytes);
        return stored == LoadArchived;
    });
    switch (steady) {
    case SourceFile::Steady::Read:
        if (readAgain)
            recordStoredModified(fileId, source);
        finishStore(fileId, storedBytes);
        return LoadArchived;
    case SourceFile::Steady::Stopped:
        return stored;
    case SourceFile::Steady::Unknown:
        mbr_last_failure = source.reason();
        return LoadAborted;
    case SourceFile::Steady::Changed:
        // Left out: nothing of either read is stored, nor counted as done.
        mbr_completed_bytes.fetch_sub(storedBytes);
        mbr_last_failure = SourceFile::changedWhileStoredText();
        return LoadSourceChanged;
    }
    return LoadAborted;
}

int zekArchive::storeChunksFrom(SourceFile& source, qint64 fileId, qint64& storedBytes)
{
    // Only one chunk is held at a time, in its three forms, whatever the
    // file's size; its buffers serve every chunk of the job. Each chunk is
    // read whole (short reads are read on), so a file is cut into the same
    // chunks however the system hands its bytes over.
    QByteArray& raw = mbr_chunk_buffers.raw;
    int counter = 0;
    storedBytes = 0;
    for (;;) {
        raw.resize(mbr_chunk_size);
        const qint64 read = source.readFullAt(raw.data(), mbr_chunk_size, storedBytes);
        if (read < 0) {
            mbr_last_failure = source.reason();
            qDebug() << "Error" << mbr_last_failure << "reading a file to store";
            return LoadAborted;
        }
        // Read to the size the file had when this read began, or to its end
        // when it is shorter now: a file that grew or shrank since its row was
        // written is stored as the read found it.
        if (read == 0)
            return LoadArchived;
        if (mbr_cancel.load())
            return LoadAborted;
        raw.resize(read);

        if (!storeChunk(raw, counter, fileId)) {
            qDebug() << "Cannot store a file:" << mbr_last_failure;
            return LoadAborted;
        }
        storedBytes += read;
        emit chunkStored(fileId, counter);
        ++counter;
    }
}

void zekArchive::recordStoredModified(qint64 fileId, const SourceFile& source)
{
    const struct timespec& modified = source.status().st_mtim;
    const uint seconds = storedSecondsOf(qint64(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000);
    QSqlQuery& query = preparedQuery(QStringLiteral("update ta set n=:modified where a=:file_id"));
    query.bindValue(QStringLiteral(":modified"), seconds);
    query.bindValue(QStringLiteral(":file_id"), fileId);
    if (!query.exec())
        queryError(query);
}

int zekArchive::loadSnapshot(const QByteArray& content, qint64 fileId, const QByteArray* compressed,
                             qint64 plannedBytes)
{
    if (fileId == 0)
        return LoadNoFileId;
    if (plannedBytes >= 0)
        countRead(plannedBytes, content.size());
    if (compressed && content.size() > mbr_chunk_size)
        compressed = nullptr;

    int counter = 0;
    for (qsizetype at = 0; at < content.size(); at += mbr_chunk_size) {
        if (mbr_cancel.load())
            return LoadAborted;
        const qsizetype length = qMin<qsizetype>(mbr_chunk_size, content.size() - at);
        const QByteArray raw = QByteArray::fromRawData(content.constData() + at, length);
        if (!storeChunk(raw, counter, fileId, compressed))
            return LoadAborted;
        ++counter;
    }
    finishStore(fileId, content.size());
    return LoadArchived;
}

bool zekArchive::storeChunk(const QByteArray& raw, int counter, qint64 fileId, const QByteArray* givenCompressed)
{
    QByteArray& compressed = mbr_chunk_buffers.compressed;
    QByteArray& enciphered = mbr_chunk_buffers.enciphered;
    if (givenCompressed) {
        compressed = *givenCompressed;
    } else {
        QByteArray input = raw;
        compressData(input, compressed);
    }
    if (bzip2KeptChunkAsItWas(compressed)) {
        mbr_last_failure = QStringLiteral("bzip2 could not compress it");
        return false;
    }
    const int cipher = encryptData(compressed, enciphered, chunkKey(counter, fileId));

    QSqlQuery& query = preparedQuery(QString::fromLatin1(ChunkRowInsert));
    query.bindValue(QStringLiteral(":file_id"), fileId);
    query.bindValue(QStringLiteral(":counter_id"), counter);
    query.bindValue(QStringLiteral(":data"), enciphered);
    query.bindValue(QStringLiteral(":e_id"), cipher);
    query.bindValue(QStringLiteral(":bytes"), static_cast<int>(raw.size()));
    mbr_completed_bytes.fetch_add(raw.size());
    if (!query.exec()) {
        queryError(query);
        return false;
    }
    return true;
}

void zekArchive::countRead(qint64& planned, qint64 size)
{
    if (size > planned) {
        mbr_unplanned_bytes.fetch_add(size - planned);
        planned = size;
    }
}

void zekArchive::finishStore(qint64 fileId, qint64 storedBytes)
{
    logEvent(EventFileArchived, fileId);
    writeFileStatus(fileId, StatusArchived);
    recordStoredSize(fileId, storedBytes);
}

// ---------------------------------------------------------------------------
// Extracting and refreshing

int zekArchive::extractTo(QString destination, qint64 fileId)
{
    QFile output(destination);
    return extractTo(output, fileId);
}

int zekArchive::extractTo(QFileDevice& output, qint64 fileId)
{
    const StoredEntry row = fetchStoredEntry(fileId);
    if (row.readFailed)
        return ExtractFileQueryFailed;
    if (!row.found)
        return ExtractNoRecord;
    const int result = extractTo(output, fileId, row);
    if (result == ExtractOk)
        logEvent(EventFileExtracted, fileId);
    return result;
}

int zekArchive::extractTo(QFileDevice& output, qint64 fileId, const StoredEntry& row)
{
    const auto cannotWrite = [&] {
        mbr_last_failure = output.errorString();
        return ExtractCannotWrite;
    };
    if (!output.isOpen() && !output.open(QIODevice::WriteOnly))
        return cannotWrite();

    const int restored = restoreChunks(fileId, row, [&](const char* bytes, qint64 size) {
        if (output.write(bytes, size) != size)
            return false;
        mbr_completed_bytes.fetch_add(size);
        return true;
    });
    if (restored == ExtractCannotWrite)
        return cannotWrite();
    if (restored != ExtractOk)
        return restored;
    // A write the file system refused may only show when the buffer is flushed.
    if (!output.flush())
        return cannotWrite();
    return ExtractOk;
}

int zekArchive::extractTo(QByteArray& bytes, qint64 fileId, const StoredEntry& row)
{
    bytes.clear();
    if (row.storedSize > 0)
        bytes.reserve(qsizetype(row.storedSize));
    const int restored = restoreChunks(fileId, row, [&](const char* data, qint64 size) {
        bytes.append(data, qsizetype(size));
        mbr_completed_bytes.fetch_add(size);
        return true;
    });
    return restored;
}

int zekArchive::restoreChunks(qint64 fileId, const StoredEntry& row,
                              const std::function<bool(const char*, qint64)>& take)
{
    const int compressionType = row.compressionType;
    zekRawStatement* order = rawStatement(ExtractChunkOrderSelect);
    zekRawStatement* chunk = order ? rawStatement(ExtractChunkSelect) : nullptr;
    if (!chunk)
        return ExtractChunkQueryFailed;
    const auto unreadable = [this](const zekRawStatement& statement) {
        recordSqliteFailure(statement.failureCode(), statement.failure());
        qDebug() << "zekArchive: cannot read chunks:" << mbr_last_failure;
        return ExtractChunkQueryFailed;
    };
    const zekRawStatementRun orderRun(*order);
    order->bind(1, fileId);

    // A complete version has its counters 0, 1, 2 ... without a gap, each chunk
    // restores to exactly its recorded raw length, and the chunks add up to the
    // size recorded in its file row. A chunk kept as it was (no compression, or
    // in an older archive data bzip2 refused) deciphers to its raw bytes and the
    // zero byte of the cipher form. Anything else is damage and is never
    // reported as a successful extraction.
    const bool keptIsData = compressionType == CompNone
                            || (compressionType == CompBZip2 && !mbr_bzip2_chunks_are_streams);
    // Every chunk of the job goes through the same two buffers, whatever its
    // size: deciphered into one, restored into the other.
    QByteArray& deciphered = mbr_chunk_buffers.compressed;
    QByteArray& restored = mbr_chunk_buffers.raw;
    qint64 expectedCounter = 0;
    qint64 written = 0;
    while (order->next()) {
        if (mbr_cancel.load())
            return ExtractCancelled;

        const qint64 counter = order->integer(1);
        if (counter != expectedCounter)
            return ExtractDamagedChunk;
        const qint64 cipher = order->integer(2);
        const qint64 rawLength = order->integer(3);
        if (rawLength < 1 || rawLength > LargestChunkSize)
            return ExtractDamagedChunk;
        // Chunks past the size in the file row are damage, found before they
        // are read: whatever a damaged or hostile row says, a file never
        // costs more memory, nor more of the destination, than its row's size.
        if (rawLength > row.storedSize - written)
            return ExtractDamagedChunk;

        {
            const zekRawStatementRun chunkRun(*chunk);
            chunk->bind(1, order->integer(0));
            if (!chunk->next())
                return unreadable(*chunk);
            // Deciphered from where SQLite holds the row, into the kept buffer.
            const QByteArrayView stored = chunk->bytes(0);
            const int cipherNumber = cipher >= EncryptionTypeFirst && cipher <= EncryptionTypeLast ? int(cipher) : -1;
            (void)zekCipherTable::decryptInto(cipherNumber, stored.data(), stored.size(),
                                              chunkKey(static_cast<int>(counter), fileId), deciphered);
        }
        // A sound chunk restores to its raw length, or with the zero byte to
        // one more; a stream that would restore to more is damaged or
        // hostile, and is refused as soon as it passes that bound.
        zekRestoreLimit limit;
        limit.maxBytes = rawLength + 1;
        limit.stop = &mbr_cancel;
        const zekRestoreResult restoring = uncompressData(deciphered, restored, compressionType, limit);
        if (restoring == zekRestoreResult::Stopped)
            return ExtractCancelled;
        if (!restoresToRawLength(restoring, restored, rawLength, keptIsData))
            return ExtractDamagedChunk;

        if (!take(restored.constData(), rawLength))
            return ExtractCannotWrite;
        written += rawLength;
        ++expectedCounter;
    }
    if (order->failed()) {
        // The rows stopped early: the archive file is damaged or cut short.
        return unreadable(*order);
    }
    return written == row.storedSize ? ExtractOk : ExtractDamagedChunk;
}

qint64 zekArchive::refreshFile(qint64 fileId, bool* ok, bool followLinks)
{
    const auto failed = [ok] {
        if (ok)
            *ok = false;
    };
    if (ok)
        *ok = true;

    QString folder;
    QString name;
    QString basePath;
    StoredVersion stored;
    {
        QSqlQuery* fileRow = execForFile(QString::fromLatin1(RefreshFileRowSelect), QStringLiteral(":file_id"), fileId);
        if (!fileRow) {
            failed();
            return 0;
        }
        const auto finishFileRow = qScopeGuard([fileRow] { fileRow->finish(); });
        if (!fileRow->next())
            return 0;
        const QString key = fileFieldKey();
        folder = decipherField(fileRow->value(0).toByteArray(), key);
        name = decipherField(fileRow->value(1).toByteArray(), key);
        stored.modified = fileRow->value(2).toUInt();
        basePath = decipherField(fileRow->value(3).toByteArray(), key);
        stored.size = fileRow->value(4).toLongLong();
        stored.archived = fileRow->value(5).toUInt();
        stored.whole = fileRow->value(6).toInt() == StatusArchived;
    }

    QFileInfo info(folder + QDir::separator() + name);
    // Everything below is decided on, and read from, this one descriptor.
    SourceFile source = SourceFile::open(info.absoluteFilePath(), followLinks);
    switch (source.outcome()) {
    case SourceFile::Outcome::Opened:
        break;
    case SourceFile::Outcome::Missing:
        return 0;
    case SourceFile::Outcome::NotAFile:
        // Whatever took the file's place is no new version of it.
        mbr_last_failure = source.notAFileText();
        failed();
        return 0;
    case SourceFile::Outcome::CannotOpen: {
        // Unreadable but unchanged, as far as its path tells, is nothing to refresh.
        const bool looksChanged = info.size() != stored.size
                                  || (stored.modified != UnknownTime
                                          ? qint64(stored.modified) < info.lastModified().toSecsSinceEpoch()
                                          : readFileFacts(info).modified != UnknownTime);
        if (!looksChanged)
            return 0;
        // A new row records the version that could not be read, as a first
        // store does; the old version stays.
        const QString reason = source.reason();
        const qint64 newId = writeFileAttributes(info, basePath);
        if (newId != 0)
            writeFileStatus(newId, StatusUnreadable);
        mbr_last_failure = reason;
        failed();
        return newId;
    }
    }

    const FileFacts facts = readFileFacts(info, source);
    qint64 compared = 0;
    if (!changedSinceStored(fileId, stored, facts.modified, source, compared))
        return 0;

    // The new row takes everything but its base path from the file as it is
    // now, exactly as a first store does.
    const qint64 newId = writeFileAttributes(info, basePath, &facts);
    if (newId == 0) {
        failed();
        return 0;
    }

    // The caller holds the transaction that makes the new version and the
    // removal of the old one a single change (the job records the new
    // version's types inside it too).
    // The job counted the file at its stored size, of which the comparison
    // has done its part.
    if (loadSource(source, newId, std::max<qint64>(stored.size - compared, 0)) != LoadArchived) {
        failed();
        return newId;
    }
    logEvent(EventFileRefreshed, newId);
    if (!retireVersion(fileId))
        failed();
    return newId;
}

bool zekArchive::changedSinceStored(qint64 fileId, const StoredVersion& stored, uint modifiedNow,
                                    SourceFile& source, qint64& compared)
{
    const qint64 modified = qint64(source.status().st_mtime);
    if (qint64(source.status().st_size) != stored.size)
        return true;
    if (stored.modified != UnknownTime) {
        // A known stored date: changed when the file's is later. Stored times
        // are whole seconds; the file system's carry fractions, which must not
        // make an unchanged file look newer.
        if (qint64(stored.modified) < modified)
            return true;
        // A write in the second the version was stored in, after its read,
        // leaves the date in that second: the bytes decide. A write after the
        // store is dated by the clock, so its date is neither earlier than
        // that second nor later than now: a file dated earlier was read after
        // its last write, and one dated ahead of the clock (a clock set
        // wrong, a file from another machine) has a date no such write gave
        // it, and is not read through until the clock reaches that date. A
        // version never stored whole has no bytes to hold the file against:
        // its date tells alone, as when its store failed.
        if (!stored.whole || (stored.archived != UnknownTime && modified < qint64(stored.archived))
            || modified > qint64(storedSecondsOfNow()))
            return false;
        return !sameAsStored(fileId, source, compared);
    }
    // A date that could not be stored (before 1970, from 2106 on) is never
    // newer than anything: the file changed when it now has a date that can
    // be, or its contents are no longer those stored.
    if (modifiedNow != UnknownTime)
        return true;
    return !sameAsStored(fileId, source, compared);
}

bool zekArchive::sameAsStored(qint64 fileId, SourceFile& source, qint64& compared)
{
    const StoredEntry row = fetchStoredEntry(fileId);
    if (!row.found)
        return false;
    // The stored chunks restored one by one and held against the file's bytes
    // at the same place; damage counts as a difference, so it is replaced.
    // The bytes found alike are the refresh's work on the file: they move its
    // progress.
    QByteArray current;
    const int result = restoreChunks(fileId, row, [&](const char* bytes, qint64 size) {
        current.resize(size);
        if (source.readFullAt(current.data(), size, compared) != size
            || std::memcmp(current.constData(), bytes, size_t(size)) != 0)
            return false;
        compared += size;
        mbr_completed_bytes.fetch_add(size);
        return true;
    });
    // Stopped: nothing is refreshed, as for an unchanged file.
    if (result == ExtractCancelled)
        return true;
    return result == ExtractOk && compared == qint64(source.status().st_size);
}
