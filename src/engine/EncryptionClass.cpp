#include "engine/EncryptionClass.h"

#include "archive/SourceFile.h"
#include "archive/zekArchiveTransaction.h"
#include "archive/zekTarget.h"
#include "codec/compression/CompressionType.h"
#include "engine/DiskFlush.h"
#include "engine/SnapshotReader.h"
#include "engine/TakenPath.h"
#include "preferences/PreferencesModel.h"

#include <QFile>
#include <QFileInfo>


#include <deque>
#include <memory>
#include <optional>

namespace {

const QString ArchiveFileName = QStringLiteral("Archive.enc");
// When a batch is committed: a crash or an abort then loses at most a
// fraction of a second of work, and the rollback journal stays small.
constexpr int BatchFiles = 500;
constexpr qint64 BatchBytes = qint64(16) << 20;
constexpr qint64 BatchMilliseconds = 200;

} // namespace

EncryptionClass::StoreBatch::StoreBatch() = default;
EncryptionClass::StoreBatch::~StoreBatch() = default;

void EncryptionClass::StoreBatch::clear()
{
    transaction.reset(); // its destructor rolls back what was not committed
    storedPaths.clear();
    rows = 0;
    bytes = 0;
}

EncryptionClass::EncryptionClass(QObject* parent)
    : EngineClass(parent)
{
}

EncryptionClass::~EncryptionClass()
{
    stopAndWait();
}

void EncryptionClass::run()
{
    if (!mbr_temp_dir || !knowsStoreNumbers())
        return;

    if (mbr_authenticated) {
        if (reopenArchive())
            toExistingFile();
    } else {
        fromScratch();
    }
    mbr_archive.closeArchive();
}

bool EncryptionClass::storeItem(const QString& basePath, QFileInfo& info, bool addingToOpenArchive,
                                StoreBatch& batch, SnapshotReader::Snapshot* snapshot)
{
    // An abort ends the job before another file is begun: no row, no read.
    if (mbr_status == 2)
        return false;

    const QString sourcePath = info.absoluteFilePath();
    // A file of one chunk at most comes read (snapshot) and shares the
    // batch's transaction; a larger one is read in its turn, chunk by chunk
    // straight into the archive, in a transaction of its own.
    const bool oneChunk = snapshot != nullptr;
    if (!oneChunk)
        commitBatch(batch);

    emit setFile(addingToOpenArchive ? basePath : info.fileName());

    // A stop request by now (a snapshot may have been read before it) ends
    // the job before this file is opened.
    if (mbr_archive.mbr_cancel.load() || (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::Stopped))
        return false;
    const bool snapshotTaken = oneChunk && snapshot->outcome == SnapshotReader::Snapshot::Taken;

    // What the file is now decides, on the descriptor it is read from: a file
    // grown past a chunk since the walk is read here like any larger one.
    SourceFile source;
    SourceFile::Outcome opened = SourceFile::Outcome::Opened;
    QString unreadable; // the system's words when the file cannot be read
    if (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::Missing) {
        opened = SourceFile::Outcome::Missing;
        unreadable = snapshot->reason;
    } else if (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::NotPlain) {
        opened = SourceFile::Outcome::NotAFile;
        unreadable = snapshot->reason;
    } else if (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::CannotRead) {
        opened = SourceFile::Outcome::CannotOpen;
        unreadable = snapshot->reason;
    } else if (!snapshotTaken) {
        source = SourceFile::open(sourcePath, mbr_resolve_symlinks);
        opened = source.outcome();
        unreadable = opened == SourceFile::Outcome::NotAFile ? source.notAFileText() : source.reason();
    }

    // Gone since the walk listed it, or something else than a file put in its
    // place: nothing to describe in a row, but the user is told it was not
    // stored. A file the walk's facts still describe keeps a row as a record.
    if (opened == SourceFile::Outcome::Missing && !info.exists()) {
        mbr_errors.append(tr("Failed to copy file\n %1: could not read it (%2).").arg(sourcePath, unreadable));
        ++mbr_steps_done;
        return true;
    }
    if (opened == SourceFile::Outcome::NotAFile) {
        mbr_errors.append(tr("%1 was not stored: %2.").arg(sourcePath, unreadable));
        ++mbr_steps_done;
        return true;
    }

    if (!batch.transaction) {
        batch.transaction = std::make_unique<zekArchiveTransaction>(mbr_archive);
        batch.age.start();
    }
    // This file's writes are undone alone when its store fails or is stopped;
    // a source that could not be read keeps its row as a record of the failure.
    std::optional<zekArchiveSavepoint> store;
    if (batch.transaction->isActive())
        store.emplace(mbr_archive);
    std::optional<zekArchive::FileFacts> facts;
    if (snapshotTaken && snapshot->hasFacts)
        facts = snapshot->facts;
    else if (source.isOpen())
        facts = zekArchive::readFileFacts(info, source);
    const qint64 id = store && store->isActive()
                          ? mbr_archive.writeFileAttributes(info, basePath, facts ? &*facts : nullptr)
                          : 0;
    if (id == 0) {
        const QString reason = mbr_archive.lastFailure();
        store.reset();
        if (!batch.transaction->isActive())
            batch.clear();
        else if (!batch.transaction->isOpenInArchive())
            batchLost(batch, reason);
        mbr_errors.append(tr("Failed to write attributes for file\n %1.").arg(sourcePath));
        return true;
    }

    emit setStatus(tr("Copying..."));
    ++mbr_steps_done;
    if (opened == SourceFile::Outcome::CannotOpen || opened == SourceFile::Outcome::Missing) {
        mbr_errors.append(tr("Failed to copy file\n %1: could not read it (%2).").arg(sourcePath, unreadable));
        mbr_archive.writeFileStatus(id, StatusCopyFailed);
        if (store->release())
            ++batch.rows;
        return true;
    }

    emit setStatus(tr("Archiving"));
    const int loaded = snapshotTaken
                           ? mbr_archive.loadSnapshot(snapshot->bytes, id,
                                                      snapshot->isCompressed ? &snapshot->compressed : nullptr)
                           : mbr_archive.loadSource(source, id);

    const bool stored = loaded == LoadArchived && recordStoredTypes(id) && store->release();
    if (!stored) {
        const QString reason = mbr_archive.lastFailure();
        store->rollback();
        if (!batch.transaction->isOpenInArchive())
            batchLost(batch, reason);
        // A store cut short by the user's abort is no failure of the file.
        if (loaded == LoadAborted && mbr_archive.mbr_cancel.load())
            return false;
        // The archive's reason: a full disk, a read error, a refused statement.
        mbr_errors.append(tr("Failed to archive file\n %1: %2.").arg(sourcePath, reason));
        return true;
    }
    batch.storedPaths.append(sourcePath);
    ++batch.rows;
    batch.bytes += snapshotTaken ? snapshot->bytes.size() : info.size();
    if (!oneChunk)
        commitBatch(batch);

    if (mbr_status == 2)
        return false;
    ++mbr_steps_done;
    return true;
}

void EncryptionClass::commitBatch(StoreBatch& batch)
{
    if (!batch.transaction)
        return;
    // A batch that keeps nothing (its one file was stopped or failed) is
    // rolled back, which leaves the archive's file exactly as it was.
    if (batch.rows > 0 && !batch.transaction->commit())
        batchLost(batch, mbr_archive.lastFailure());
    batch.clear();
}

void EncryptionClass::batchLost(StoreBatch& batch, const QString& reason)
{
    for (const QString& path : std::as_const(batch.storedPaths))
        mbr_errors.append(tr("Failed to archive file\n %1: %2.").arg(path, reason));
    // Nothing of the batch is left to commit; the next file begins a new one.
    batch.clear();
}

std::unique_ptr<zekTarget> EncryptionClass::walkTargets()
{
    if (mbr_targets.isEmpty())
        return nullptr;
    auto walk = std::make_unique<zekTarget>(mbr_targets, mbr_resolve_symlinks);
    reportUnreadable(walk->mbr_unreadable_folders);
    if (walk->mbr_item_count == 0)
        return nullptr;
    mbr_step_count = 2 * walk->mbr_item_count;
    mbr_total_bytes = walk->mbr_total_size;
    return walk;
}

bool EncryptionClass::storeAll(zekTarget& walk, bool addingToOpenArchive)
{
    const qsizetype unreadableReported = walk.mbr_unreadable_folders.size();
    // Files of one chunk at most are read (and GZip-compressed) ahead of their
    // store on the reader's threads; larger ones are read when their turn comes.
    const bool gzip = mbr_archive.mbr_compression_type == CompGZip;
    SnapshotReader reader(mbr_archive.mbr_chunk_size, gzip ? int(mbr_archive.mbr_compression_strength) : -2,
                          mbr_resolve_symlinks, mbr_archive.mbr_cancel);
    struct WalkedFile
    {
        QString basePath;
        QFileInfo info;
        bool oneChunk = false;
    };
    std::deque<WalkedFile> walked;
    // walked's files before this index have been asked of the reader (or need no read ahead).
    std::size_t asked = 0;
    bool walking = true;
    StoreBatch batch;
    bool going = true;
    while (going) {
        while (walking && walked.size() <= std::size_t(SnapshotReader::MostFilesAhead)) {
            WalkedFile next;
            walking = walk.getNextItem(next.basePath, next.info);
            if (walking) {
                next.oneChunk = next.info.size() <= mbr_archive.mbr_chunk_size;
                walked.push_back(std::move(next));
            }
        }
        for (; asked < walked.size(); ++asked) {
            const WalkedFile& file = walked[asked];
            if (!file.oneChunk)
                continue;
            if (!reader.hasRoomFor(file.info.size()))
                break;
            reader.request(file.info.absoluteFilePath(), file.info.size());
        }
        if (walked.empty())
            break;

        WalkedFile file = std::move(walked.front());
        walked.pop_front();
        if (asked > 0)
            --asked;
        else if (file.oneChunk)
            reader.request(file.info.absoluteFilePath(), file.info.size());
        // Every file asked for is taken, in order, whatever its store does.
        std::optional<SnapshotReader::Snapshot> snapshot;
        if (file.oneChunk)
            snapshot = reader.take();
        going = storeItem(file.basePath, file.info, addingToOpenArchive, batch, snapshot ? &*snapshot : nullptr);
        if (batch.storedPaths.size() >= BatchFiles || batch.bytes >= BatchBytes
            || (batch.transaction && batch.age.hasExpired(BatchMilliseconds)))
            commitBatch(batch);
    }
    // What was stored before a stop request stays, as it always did.
    commitBatch(batch);
    if (going) // folders locked after the walk counted them
        reportUnreadable(walk.mbr_unreadable_folders.mid(unreadableReported));
    return going;
}

void EncryptionClass::reportUnreadable(const QStringList& folders)
{
    if (!folders.isEmpty())
        mbr_errors.append(tr("These folders could not be read, and nothing in them was stored:\n%1")
                              .arg(folders.join(QLatin1Char('\n'))));
}

void EncryptionClass::fromScratch()
{
    const std::unique_ptr<zekTarget> walk = walkTargets();
    if (!walk)
        return;

    const QString archivePath = mbr_temp_dir->filePath(ArchiveFileName);
    const QString macAddress = mbr_preferences ? mbr_preferences->mbr_mac_address : QString();
    // The archive is built in the job's private folder and only its finished
    // copy is kept, so waiting for the disk after every statement protects
    // nothing; saveCopy flushes the saved copy instead.
    const int created = mbr_archive.createArchive(archivePath, mbr_password, macAddress, mbr_logging,
                                                  mbr_resolve_symlinks, zekArchive::DiskSync::Off);
    if (created != CreateOk) {
        mbr_errors.append(tr("Failed to create the encrypted archive. Returned code is ") + QString::number(created));
        return;
    }
    if (mbr_status == 2)
        return;

    if (!storeAll(*walk, false))
        return;

    const QString baseName = archiveBaseName();
    const QString folder = pickDestinationFolder();
    if (folder.isEmpty())
        return;
    saveArchive(folder, baseName);
}

QString EncryptionClass::archiveBaseName() const
{
    if (mbr_targets.size() != 1)
        return QStringLiteral("QuorvexArchive");

    // Taken from the path's text, so a path removed while the job ran still
    // names the archive instead of leaving the hidden name ".enc".
    const QFileInfo info(mbr_targets.first());
    QString name = info.completeBaseName();
    if (name.isEmpty())
        name = info.dir().dirName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("/"))
        name = QStringLiteral("QuorvexArchive");
    return name;
}

// The folder the new archive is saved in; empty when it is not to be saved.
QString EncryptionClass::pickDestinationFolder()
{
    if (mbr_email) {
        mbr_destination = mbr_temp_dir->absolutePath() + QDir::separator();
    } else if (mbr_same_location) {
        const QFileInfo first(mbr_targets.first());
        mbr_destination = first.absolutePath();
        if (first.isDir()) {
            QDir above(first.path());
            above.cdUp();
            mbr_destination = above.absolutePath();
        }
    }
    if (mbr_destination.isEmpty())
        return QString();

    QDir folder(mbr_destination);
    if (folder.exists())
        return folder.absolutePath();

    const QString fallback = fallbackFolder();
    if (!fallback.isEmpty())
        return fallback;

    mbr_errors.append(tr("Could not save the archive to %1. Please check your settings and try again.")
                          .arg(mbr_destination));
    return QString();
}

// Where a new archive goes when its own place is missing: the home folder's
// Desktop, else the home folder itself; empty when neither exists.
QString EncryptionClass::fallbackFolder()
{
    QDir fallback = QDir::home();
    fallback.cd(QStringLiteral("Desktop"));
    return fallback.exists() ? fallback.absolutePath() : QString();
}

void EncryptionClass::saveArchive(const QString& folder, const QString& baseName)
{
    if (mbr_status == 2)
        return;

    const QString target = saveCopy(folder, baseName);
    if (target.isEmpty())
        return;
    mbr_saved_path = target;

    if (mbr_email)
        mailOrKeep(target, baseName);
}

QString EncryptionClass::saveCopy(const QString& folder, const QString& baseName)
{
    const QString stem = folder + QLatin1Char('/') + baseName;
    QString target = stem + QStringLiteral(".enc");

    // The archive never replaces anything, not even a dangling link.
    for (int i = 2; isPathTaken(target); ++i)
        target = stem + QLatin1Char('_') + QString::number(i) + QStringLiteral(".enc");

    const QString archivePath = mbr_temp_dir->filePath(ArchiveFileName);
    if (!QFile::exists(archivePath)) {
        mbr_errors.append(
            tr("The archive was deleted by an outside process before it could be saved. Operation failed."));
        return QString();
    }
    // A copy that did not reach the disk is removed: a crash must not leave a
    // damaged archive that looks saved.
    const bool copied = QFile::copy(archivePath, target);
    if (!copied || !DiskFlush::fileAndFolder(target)) {
        if (copied)
            QFile::remove(target);
        mbr_errors.append(tr("Could not save the archive to %1. Please check your settings and permissions.")
                              .arg(target));
        return QString();
    }
    return target;
}

// The mailed copy lies in the job's folder, which goes with the job: when the
// mail program does not take it, the archive is kept where a new archive goes
// when its own place is missing, before anything is removed.
void EncryptionClass::mailOrKeep(const QString& mailed, const QString& baseName)
{
    if (DropToEmail(mailed) || mbr_mail_failure.isEmpty())
        return;

    const QString why = mbr_mail_failure;
    const qsizetype textsBefore = mbr_errors.size();
    const QString folder = fallbackFolder();
    const QString kept = folder.isEmpty() ? QString() : saveCopy(folder, baseName);
    if (kept.isEmpty()) {
        // Said first, then why the archive could not be kept either.
        mbr_errors.insert(textsBefore, tr("The archive could not be handed to the mail program: %1.").arg(why));
        if (folder.isEmpty())
            mbr_errors.append(tr("Could not save the archive to %1. Please check your settings and try again.")
                                  .arg(QDir::homePath()));
        mbr_saved_path.clear();
        return;
    }
    mbr_saved_path = kept;
    mbr_errors.append(
        tr("The archive could not be handed to the mail program: %1. It was saved as %2 instead.").arg(why, kept));
}

void EncryptionClass::toExistingFile()
{
    const std::unique_ptr<zekTarget> walk = walkTargets();
    if (!walk)
        return;

    if (mbr_status == 2)
        return;

    storeAll(*walk, true);
}
