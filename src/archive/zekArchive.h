#pragma once

#include "archive/ArchiveCodes.h"
#include "codec/compression/zekRestoreLimit.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QFileDevice;
class SourceFile;
class QSqlDatabase;
class zekAESFieldCipher;
class zekBZIP2Compressor;
class zekDeflater;
class zekInflater;
class zekRawStatement;
struct sqlite3;
class QSqlError;
class QSqlQuery;
class QVariant;

// One open ".enc" archive (an SQLite database) over a connection of its own,
// named "Connection" + a per-process serial number. A connection is only used
// on the thread that added it.
class zekArchive : public QObject
{
    Q_OBJECT

public:
    explicit zekArchive(QObject* parent = nullptr);
    ~zekArchive() override;

    // How a new archive's connection guards against a crash. Off (no waits for
    // the disk, the rollback journal in memory, the file locked for this
    // connection alone) is for an archive built where a crash loses nothing, a
    // job's private temporary folder, and whose finished file is flushed as a
    // whole when it is saved. Nothing of it is stored in the file.
    enum class DiskSync { Full, Off };

    // Container
    int createArchive(QString path, QString password, QString macAddress, bool logging, bool overwrite,
                      DiskSync sync = DiskSync::Full);
    // How openExistingArchive writes its password event.
    enum class PasswordEvent {
        // At once, waiting for another program's lock as a statement does.
        Written,
        // At once when the archive takes it without a wait, else held (see
        // holdEvent) for the job that goes on to work on the archive.
        WrittenOrHeld,
    };
    int openExistingArchive(QString path, QString password, QString macAddress,
                            PasswordEvent passwordEvent = PasswordEvent::Written);
    int closeArchive();
    bool reopenConnection(QString path);
    // Whether the opens from now on are for a job that writes the archive
    // (adds to it, refreshes or deletes in it): one whose journal could not be
    // made beside it is then refused at its open, before any work (see
    // ArchiveOpenGuard::writeRefusal).
    void setOpensForWriting(bool writing) { mbr_opens_for_writing = writing; }
    // What a change cut short left of the archive file. A write refused in
    // the middle of a transaction (a full disk) may make SQLite end the
    // transaction without undoing it: what was written stays in the file,
    // and the journal that undoes it beside the file, until the next read.
    struct LeftChange
    {
        // The journal still to be played back; empty when the archive file
        // holds its last committed state.
        QString journal;
        // Why it could not be played back now.
        QString reason;
        // The file layer would not play it back (reason is its whole
        // sentence): the archive is refused until the journal is dealt with.
        bool refused = false;
    };
    // Ends what a failed change left on the connection: a transaction still
    // open is rolled back, and a journal left to be played back is played
    // back, the archive file cut back to its last committed size.
    LeftChange settleChange();
    // The archive's last step: settleChange, then the connection closes;
    // a journal it could not play back gets one more try, from a connection
    // opened anew as the next open of the archive would.
    LeftChange closeSettled();
    // Tests: called with the archive's path as settleChange begins, the
    // moment another program could take hold of the file.
    static void setBeforeSettleForTesting(std::function<void(const QString& path)> hook);
    void logEvent(int event, qint64 fileId);
    // Events of what happened outside the archive (a password checked, a file
    // made), held with the time they happened until writeHeldEvents puts them
    // in the log: a locked archive delays them instead of losing them. Nothing
    // is held for an archive that does not log.
    void holdEvent(int event, qint64 fileId);
    bool hasHeldEvents() const { return !mbr_held_events.isEmpty(); }
    // Whether writeHeldEvents may wait for another program's lock as long as a
    // statement does, or fails at once where it would wait.
    enum class LockWait { Usual, None };
    // Writes the held events, oldest first, in one transaction of their own
    // (none may be open on the connection). True once none is held; false,
    // with lastFailure, when the archive refused them: all stay held then.
    bool writeHeldEvents(LockWait wait = LockWait::Usual);
    // Gives the held events up, once their loss has been reported.
    void dropHeldEvents() { mbr_held_events.clear(); }
    // The text that reports held events given up, with the last failure as
    // the reason (or reason, when that is empty).
    QString eventsNotWrittenText(const QString& reason = QString()) const;
    void setEncryption(QList<int>& types, QString& password);
    void setCompression(uint type, uint level);
    qint64 getCompletedBytes();
    qint64 getUnplannedBytes() const { return mbr_unplanned_bytes.load(); }
    void cleanup();
    void queryError(QSqlQuery& query);

    // Event log
    // Emits numberOfLogItems, then logItem for every event. False, with
    // logFailure, when the log could not be read to its end: what was read
    // before is sent.
    bool sendLogs();
    // The text of the last log reading that could not be read to its end.
    QString logFailure() const;

    // Queries and status
    // Emits archivedFileDetails for every whole version and
    // notStoredFileDetails for every version never stored whole. False, with
    // listingFailure, when the list could not be read to its end: what was
    // read before is listed.
    bool fetchListOfArchivedFiles();
    // Appends the ids of the versions not deleted; false, with
    // listingFailure, when the list could not be read to its end (the ids
    // read before are appended).
    bool assembleTotalExtractionList(QList<qint64>& ids);
    // The text of the last listing that could not be read to its end: the
    // archive is damaged, or another program holds it.
    QString listingFailure() const;
    qint64 getTotalSize(QList<qint64>& ids);
    void fetchPathInformation(qint64 fileId, QString& basePath, QString& fileName, QString& folderPath);
    // What extraction needs of a version's row, read in one statement.
    struct StoredEntry
    {
        bool found = false;
        // The statement failed: the archive could not be read.
        bool readFailed = false;
        QString basePath;
        QString fileName;
        QString folderPath;
        int permissions = 0;
        // Its FileStatus as the row says now.
        int status = 0;
        // The CompressionType its chunks were stored with (-1 when the row's
        // number does not fit), and the size of the content stored.
        int compressionType = -1;
        qint64 storedSize = 0;
    };
    StoredEntry fetchStoredEntry(qint64 fileId);
    // The rows of several versions read at once, in the order of ids (an id
    // without a row gives an entry that is not found; all are readFailed when
    // the archive could not be read). Read inside the transaction in which
    // their chunks are read, a row's status is the one its chunks have.
    QList<StoredEntry> fetchStoredEntries(const QList<qint64>& ids);
    // The most ids fetchStoredEntries reads with one statement.
    static constexpr qsizetype StoredEntriesPerRead = 64;
    void fetchEncryptionCompressionType(qint64 fileId, int& cipher, int& compression);
    // The stored versions after fileId, by the folder they were stored from and
    // their name ("folder/name"), each with its newest id: what replaced a
    // version a refresh retired. Empty when the archive could not be read.
    QHash<QString, qint64> newestStoredVersions(qint64 fileId);
    // The FileStatus of a version; 0 without a row.
    int fetchFileStatus(qint64 fileId);
    int updateEncryptionCompressionType(int compression, int cipher, qint64 fileId);
    // False when the archive refused the statement.
    bool writeFileStatus(qint64 fileId, int status);
    // Removes the version's chunks and marks its row deleted, as one transaction;
    // false when the archive refused it (nothing changed then).
    bool deleteFile(qint64 fileId);

    // Giving back the space of removed versions, once their removal has
    // committed. Archives this build makes list their free pages for an
    // incremental vacuum, which moves only as many pages as were freed; an
    // archive of an older build (no such list) is rewritten once into that
    // layout.
    enum class Compaction { None, Incremental, Rewrite, Unknown };
    // What compactArchive would do now: None when no page is free; Unknown
    // when the archive would not say (refused after the commit, say for a
    // file put beside it), which is no sign that no page is free.
    Compaction pendingCompaction();
    // Gives the free pages back, after (never inside) the transaction that
    // removed the versions, in steps that each commit on their own: a crash at
    // any moment loses nothing. The incremental form stops between steps at a
    // cancel request (the rest comes back next time). False, with lastFailure,
    // when the archive refused it.
    bool compactArchive();

    // Chunk pipeline
    int encryptData(QByteArray& input, QByteArray& output, QString key);
    void decryptData(QByteArray& input, QByteArray& output, QString key, int cipher);
    void compressData(QByteArray& input, QByteArray& output);
    void uncompressData(QByteArray& input, QByteArray& output, int compressionType);
    // The same within a limit: more output than it allows, or a stop request
    // seen while the chunk restores, leaves the output empty.
    [[nodiscard]] zekRestoreResult uncompressData(const QByteArray& input, QByteArray& output, int compressionType,
                                                  const zekRestoreLimit& limit);

    // Storing, extracting, refreshing
    // What a file row takes from the file itself beyond the walk's facts: its
    // two dates as stored (columns m and n) and its permissions (column g), as
    // QFileInfo gives them. A job may read them on another thread, ahead of
    // the row. archived (column p) is the second they were read in, just
    // before the file's bytes, as the file system dates a write: a write
    // after that read is never dated an earlier second, which is what lets a
    // refresh tell a change made in the second the file was stored in.
    struct FileFacts
    {
        uint created = 0;
        uint modified = 0;
        int permissions = 0;
        uint archived = 0;
    };
    static FileFacts readFileFacts(const QFileInfo& info);
    // The same with the dates read from the open file, not its path.
    static FileFacts readFileFacts(const QFileInfo& info, const SourceFile& source);
    // facts, when given, stand for readFileFacts(info).
    qint64 writeFileAttributes(QFileInfo& info, QString basePath, const FileFacts* facts = nullptr);
    // Opens the file at path (a link followed) as SourceFile does and stores
    // it with loadSource; what is not a plain file is LoadUnreadable.
    int loadFile(QString path, qint64 fileId);
    // Stores the opened file read from its beginning to its end, chunk by
    // chunk, as one read: the chunk rows, the event, the status and the size
    // row set to the bytes read. A stop request is seen between chunks. A file
    // whose size or times moved while it was read (against source.status())
    // is read once more from its beginning, its chunks replaced; when it
    // moved again it is LoadSourceChanged (lastFailure says so), its row
    // left as a store cut short and its bytes taken back from the completed
    // count. plannedBytes: what the caller counted the file as in its job's
    // total (-1: its size when opened); a read of more counts the rest as
    // unplanned.
    int loadSource(SourceFile& source, qint64 fileId, qint64 plannedBytes = -1);
    // Stores content, a file's bytes as one read of it gave them, as loadFile
    // stores a file: the chunk rows, the event, the status and the size row
    // set to content's length. Never LoadUnreadable. compressed, when given,
    // is content as compressData makes it (content fits in one chunk then).
    int loadSnapshot(const QByteArray& content, qint64 fileId, const QByteArray* compressed = nullptr,
                     qint64 plannedBytes = -1);
    int extractTo(QString destination, qint64 fileId);
    // The same into output, opened for writing here unless the caller opened
    // it; its buffer is flushed, the device is left open.
    int extractTo(QFileDevice& output, qint64 fileId);
    // The same for a version whose row the caller has read (fetchStoredEntry
    // or fetchStoredEntries, found) in the transaction that reads its chunks.
    // No event is logged: the file is extracted once the caller has named it.
    int extractTo(QFileDevice& output, qint64 fileId, const StoredEntry& row);
    // The same into bytes (emptied first), for a file small enough to be held
    // in memory: never ExtractCannotWrite, never more than the row's size.
    int extractTo(QByteArray& bytes, qint64 fileId, const StoredEntry& row);
    // ok (when given) is set false when a statement failed or the new version's
    // store did not complete.
    // followLinks: the stored path is read through a link found there.
    // Something other than a plain file found there fails the refresh (ok
    // false, lastFailure says what it is) and writes nothing.
    qint64 refreshFile(qint64 fileId, bool* ok = nullptr, bool followLinks = true);

    // Why the last statement or file write that failed did so (the database's
    // or the system's own words), for the jobs' failure texts.
    // Another program holding the archive is said in the user's words
    // (ArchiveInUse), naming the archive.
    QString lastFailure() const { return mbr_last_failure; }
    // Whether the last failure was another program holding the archive.
    bool lastFailureIsArchiveInUse() const;

    // Why the last open or create did not even let SQLite at the file (see
    // ArchiveOpenGuard); empty when it did.
    QString openRefusal() const { return mbr_open_refusal; }

    // The connection name this object uses ("Connection" + number).
    QString connectionName() const;

signals:
    void archivedFileDetails(QString arg_foldername, qint64 arg_size, QDateTime arg_date_created,
                             QDate arg_date_modified, qint64 arg_file_id);
    // A version never stored whole (its store was cut short, or its source
    // could not be read or copied): listed so that it can be deleted.
    void notStoredFileDetails(QString arg_foldername, QDateTime arg_date_created, QDate arg_date_modified,
                              qint64 arg_file_id);
    void loggingEnabled(bool);
    // On the storing thread, after each chunk of a file read by loadSource
    // is stored: a place to act between two chunks of one read.
    void chunkStored(qint64 arg_file_id, int arg_counter);
    // On the storing thread, when loadSource begins to read a file again from
    // its beginning because it changed while it was read.
    void readingAgain(qint64 arg_file_id);
    void numberOfLogItems(uint);
    void logItem(QDateTime arg_ts, int arg_event, QString arg_file_path, QString arg_file_name,
                 QString arg_extension, QString arg_mac_address, qint64 arg_id);

public:
    QString mbr_hash;
    // The archive's header says that every BZip2 chunk in it is a bzip2
    // stream (archives this build creates): a chunk that is not one is damage,
    // never data kept as it was. Archives of older builds may hold such chunks.
    bool mbr_bzip2_chunks_are_streams = false;
    QString mbr_mac_address;
    QByteArray mbr_encrypted_mac_address;
    bool mbr_logging = false;
    int mbr_connection_number = 0;
    std::atomic<bool> mbr_cancel{false};
    uint mbr_compression_type = 2;
    uint mbr_compression_strength = 9;
    int mbr_encryption_counter = 0;
    QList<int> mbr_encryption_types{1};
    std::atomic<qint64> mbr_completed_bytes{0};
    // Bytes the stores found to read beyond what their callers had counted
    // (a file larger when read than when the job planned its total): the
    // job's total grows by them, so that the completed count never passes it.
    std::atomic<qint64> mbr_unplanned_bytes{0};
    QString mbr_password;
    int mbr_chunk_size = DefaultChunkSize;

private:
    friend class zekArchiveTransaction;
    friend class zekArchiveSavepoint;

    // Adds the object's named connection to the file at path (with the driver's
    // connect options, when given) and opens it; false, with a diagnostic, when
    // it does not open.
    bool openConnection(const QString& path, const char* options = nullptr);
    // The object's connection, fetched by name (opened if it was closed).
    QSqlDatabase database() const;
    // Whether SQLite holds a transaction open on the connection.
    bool transactionIsOpen() const;
    // The journal SQLite keeps beside the archive.
    QString journalPath() const;
    // Whether the archive's journal would be played back by the next read:
    // it is there, and its header is not cleared.
    bool journalToPlayBack() const;
    // When settle looks, by a read, for a journal left to be played back.
    enum class ReadAfter { WhenEndedBySQLite, Always };
    LeftChange settle(ReadAfter readAfter);
    // W(mbr_password + FileFieldKey): the key string of every file field.
    QString fileFieldKey() const;
    // A text field's stored form enciphered with zekAES under key, and back.
    static QByteArray encipherField(const QString& text, const QString& key);
    static QString decipherField(const QByteArray& field, const QString& key);
    // decipherField under fileFieldKey(), with the cipher keyed once for it.
    QString readFileField(QByteArrayView field);
    // The file-field cipher, keyed for fileFieldKey() (again only when the
    // password changed).
    const zekAESFieldCipher& fieldCipher();
    // The statement prepared with SQLite's own calls on this connection and
    // kept for the next call; null (with lastFailure) when it cannot be.
    zekRawStatement* rawStatement(const char* statement);
    // W(counter + mbr_password + fileId + mbr_hash): the key string of one chunk.
    QString chunkKey(int counter, qint64 fileId) const;
    // The statement prepared on this connection, parsed once and kept for the
    // next call (forward only). A select that is not read to its end must be
    // finish()ed, or its read would stay open and hold other writers off.
    QSqlQuery& preparedQuery(const QString& statement);
    // Runs the prepared statement with bindName bound to fileId; null, with a
    // diagnostic, when it cannot be executed.
    QSqlQuery* execForFile(const QString& statement, const QString& bindName, qint64 fileId);
    // True when bzip2 left a chunk as it was instead of making a stream of it.
    bool bzip2KeptChunkAsItWas(const QByteArray& compressed) const;
    // The buffers of one chunk's three forms, kept for the object's life so
    // that a big file does not take fresh memory for every chunk.
    struct ChunkBuffers
    {
        QByteArray raw;
        QByteArray compressed;
        QByteArray enciphered;
    };
    // Compresses, enciphers and writes chunk counter of the file; false, with
    // lastFailure, when the chunk cannot be stored.
    bool storeChunk(const QByteArray& raw, int counter, qint64 fileId, const QByteArray* compressed = nullptr);
    // A completed store's end: the event, the status and the size read.
    void finishStore(qint64 fileId, qint64 storedBytes);
    // The date stored (column n) for a date that could not be.
    static constexpr uint UnknownTime = 0xFFFFFFFFu;
    // What the refresh reads of a stored version's row: its modification
    // date (n), the size stored (o), the second it was stored in (p) and
    // whether it was stored whole (q).
    struct StoredVersion
    {
        uint modified = 0;
        qint64 size = 0;
        uint archived = 0;
        bool whole = false;
    };
    // Whether the opened file is no longer what version fileId stored, by the
    // refresh's rule.
    // compared: the bytes found alike by a comparison of the contents (0 when
    // none was needed), which count as completed.
    bool changedSinceStored(qint64 fileId, const StoredVersion& stored, uint modifiedNow, SourceFile& source,
                            qint64& compared);
    // Whether the file's bytes are exactly those version fileId restores to;
    // compared: how many were found alike, each counted as completed.
    bool sameAsStored(qint64 fileId, SourceFile& source, qint64& compared);
    // A read of size bytes of a file the job counted as planned bytes: what
    // passes them is unplanned, and planned becomes size.
    void countRead(qint64& planned, qint64 size);
    // Restores the version's chunks in order and hands each chunk's bytes to
    // take; an extraction result (ExtractCannotWrite when take refused bytes).
    int restoreChunks(qint64 fileId, const StoredEntry& row, const std::function<bool(const char*, qint64)>& take);
    // Sets the row's size to the bytes a completed store actually read.
    void recordStoredSize(qint64 fileId, qint64 storedBytes);
    // Reads the source from its beginning into chunk rows of fileId:
    // LoadArchived with the bytes read in storedBytes, or LoadAborted.
    int storeChunksFrom(SourceFile& source, qint64 fileId, qint64& storedBytes);
    // Sets the row's modification date (n) to that of the version a store
    // read again after the file changed.
    void recordStoredModified(qint64 fileId, const SourceFile& source);
    // The first column of the file row that statement selects as an int; 0 without a row.
    int fileRowValue(const QString& statement, qint64 fileId);
    // deleteFile's statements and event, inside whatever transaction is open.
    bool retireVersion(qint64 fileId);
    // A type or cipher number stored as number + file id (columns k and l), read
    // back; -1 when the difference does not fit an int.
    static int storedNumberLessId(const QVariant& stored, qint64 fileId);
    // Why a statement failed: the file layer's refusal, else SQLite's words.
    QString failureText(const QSqlError& error) const;
    void recordFailure(const QSqlError& error);
    // Whether query's rows were read to their end; false, with the failure
    // recorded, when an error ended them early.
    bool readToEnd(QSqlQuery& query);
    // The failure of a statement: SQLite's result code and its words.
    void recordSqliteFailure(int code, const QString& words);
    // The text recordSqliteFailure records.
    QString sqliteFailureText(int code, const QString& words) const;
    int failureCode(const QSqlError& error) const;
    // SQLite's own handle of the object's connection; null when there is none.
    sqlite3* rawConnection() const;
    // A PRAGMA's single value; -1 when it cannot be read.
    qint64 pragmaValue(const QString& pragma);
    // Runs a statement; false, with a diagnostic, when it fails.
    bool execStatement(const QString& statement);
    // The same through preparedQuery, for a statement run again and again.
    bool runPrepared(const QString& statement);
    // Moves up to `pages` pages of the file's end into free pages and cuts the
    // file shorter, as one transaction.
    bool giveBackPages(qint64 pages);

    // One row of the event log, as insertEvent writes it.
    struct HeldEvent
    {
        QDateTime time;
        int event = 0;
        qint64 fileId = 0;
    };
    // Inserts one log row; false, with lastFailure, when the archive refused it.
    bool insertEvent(const HeldEvent& held);

    QString mbr_last_failure;
    QString mbr_open_refusal;
    bool mbr_opens_for_writing = false;
    QList<HeldEvent> mbr_held_events;
    // The path the connection was last opened on, for texts naming it.
    QString mbr_path;
    std::map<QString, std::unique_ptr<QSqlQuery>> mbr_prepared_queries;
    // fileFieldKey() for the password it was derived from.
    mutable QString mbr_field_key_password;
    mutable QString mbr_field_key;
    // The file-field cipher keyed once for mbr_field_key, the deflate stream
    // of the last GZip level used and the bzip2 work arrays of the last BZip2
    // level used; all made on first use.
    std::unique_ptr<zekAESFieldCipher> mbr_field_cipher;
    QString mbr_field_cipher_key;
    std::unique_ptr<zekDeflater> mbr_deflater;
    std::unique_ptr<zekBZIP2Compressor> mbr_bzip2_compressor;
    std::unique_ptr<zekInflater> mbr_inflater;
    // Extraction keeps a chunk's forms in the same buffers: deciphered into
    // compressed, restored into raw.
    ChunkBuffers mbr_chunk_buffers;
    // rawStatement's statements by their text (the same literal each time);
    // finalized before the connection closes.
    std::map<const char*, std::unique_ptr<zekRawStatement>> mbr_raw_statements;

    static int static_connection_counter;
};
