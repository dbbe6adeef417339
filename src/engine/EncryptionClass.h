#pragma once

#include "archive/zekTarget.h"
#include "engine/EngineClass.h"
#include "engine/SnapshotReader.h"

#include <QElapsedTimer>
#include <QStringList>

#include <memory>

class NewArchiveFile;
class zekArchiveTransaction;

// Stores the dropped paths: in a new archive saved in the destination folder
// (fromScratch), or in the archive opened by authenticate (toExistingFile).
class EncryptionClass : public EngineClass
{
    Q_OBJECT

public:
    explicit EncryptionClass(QObject* parent = nullptr);
    ~EncryptionClass() override;

    void run() override;
    bool writesToArchive() const override { return true; }
    void fromScratch();
    void toExistingFile();

    // Where fromScratch saved the new archive; empty when it saved nothing.
    QString savedArchivePath() const { return mbr_saved_path; }

signals:
    // On a read-ahead thread, after a file of one chunk is read and before
    // it is checked for a change: a place to act between the read and its
    // check (as zekArchive::chunkStored is between two chunks).
    void smallFileRead(QString arg_path);

private:
    // Walks mbr_targets and plans the steps and bytes (naming the folders it could
    // not read and the names it cannot hold); null, with a text that says why,
    // when nothing is to be stored.
    std::unique_ptr<zekTarget> walkTargets();
    // The files stored since the last commit share one transaction: each
    // file's row, chunks, status and recorded types reach the archive with the
    // batch's commit or not at all. A batch is committed once it is a few
    // hundred files, megabytes or milliseconds old, before and after a file
    // of more than one chunk (which is a batch of its own, as every file once
    // was), and when the loop ends for any reason.
    struct StoreBatch
    {
        StoreBatch();
        ~StoreBatch();
        // Ends the batch: a transaction still open is rolled back.
        void clear();
        std::unique_ptr<zekArchiveTransaction> transaction;
        // The files whose store the commit completes, for the failure texts
        // when it does not.
        QStringList storedPaths;
        // Rows the commit keeps: stored files and failure records.
        int rows = 0;
        qint64 bytes = 0;
        QElapsedTimer age;
    };
    // Stores one (base path, file) pair of the walk; false when the loop must stop.
    // snapshot: the file read ahead when it fits in one chunk, else null.
    bool storeItem(const QString& basePath, QFileInfo& info, bool addingToOpenArchive, StoreBatch& batch,
                   SnapshotReader::Snapshot* snapshot);
    // Stores every item the walk hands out; false when a stop request ended the loop.
    bool storeAll(zekTarget& walk, bool addingToOpenArchive);
    // One failure text naming folders the walk could not read.
    void reportUnreadable(const QStringList& folders);
    // One failure text naming files and folders whose names are not valid UTF-8.
    void reportUndecodable(const QStringList& names);
    // The one text of a job whose paths hold nothing to store: why each was left out.
    void reportNothingToArchive(const QList<zekTarget::LeftOut>& leftOut);
    // Commits the batch and begins none; a refused commit makes each of its
    // files a failed one, named with the archive's reason.
    void commitBatch(StoreBatch& batch);
    // The batch's files, which the archive undid with the failed statement of
    // another file: each is named with that reason.
    void batchLost(StoreBatch& batch, const QString& reason);
    QString archiveBaseName() const;
    QString pickDestinationFolder();
    static QString fallbackFolder();
    // Makes the archive in file and stores every item of the walk in it;
    // false when nothing is to be saved (a failed creation, a stop request).
    bool buildArchive(NewArchiveFile& file, zekTarget& walk);
    void saveArchive(NewArchiveFile& file, const QString& folder, const QString& baseName);
    // Removes the hidden file of an archive that was not saved, or says it is left.
    void removeUnfinished(NewArchiveFile& file);
    // Gives the finished archive its name in folder, never replacing anything;
    // its path, or empty with a failure text.
    QString placeArchive(NewArchiveFile& file, const QString& folder, const QString& baseName);
    // Hands the saved archive to the mail program; when that fails, keeps the
    // archive in the fallback folder and says so.
    void mailOrKeep(NewArchiveFile& file, const QString& baseName);

    QString mbr_saved_path;
    // Files whose store was committed; a new archive without one is not saved.
    int mbr_files_stored = 0;
};
