#include "engine/EncryptionClass.h"

#include "fs/SourceFile.h"
#include "archive/zekArchiveTransaction.h"
#include "archive/zekTarget.h"
#include "archive/ArchiveFileLayer.h"
#include "codec/compression/CompressionType.h"
#include "fs/NewArchiveFile.h"
#include "engine/SnapshotReader.h"
#include "preferences/PreferencesModel.h"

#include <QDir>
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
    closeJobArchive();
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
    const bool changedWhileRead = oneChunk && snapshot->outcome == SnapshotReader::Snapshot::Changed;

    // What the file is now decides, on the descriptor it is read from: a file
    // grown past a chunk since the walk is read here like any larger one.
    SourceFile source;
    SourceFile::Outcome opened = SourceFile::Outcome::Opened;
    QString unreadable; // why the file cannot be read, in the system's words, or why it was not read whole
    if (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::Missing) {
        opened = SourceFile::Outcome::Missing;
        unreadable = snapshot->reason;
    } else if (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::NotPlain) {
        opened = SourceFile::Outcome::NotAFile;
        unreadable = snapshot->reason;
    } else if (oneChunk && snapshot->outcome == SnapshotReader::Snapshot::CannotRead) {
        opened = SourceFile::Outcome::CannotOpen;
        unreadable = snapshot->reason;
    } else if (changedWhileRead) {
        unreadable = snapshot->reason;
    } else if (!snapshotTaken) {
        source = SourceFile::open(sourcePath, mbr_resolve_symlinks);
        opened = source.outcome();
        unreadable = opened == SourceFile::Outcome::NotAFile ? source.notAFileText() : source.reason();
    }

    // Gone since the walk listed it, something else than a file put in its
    // place, or written to whenever it was read: nothing to describe in a
    // row, but the user is told it was not stored. A file the walk's facts
    // still describe keeps a row as a record.
    if (opened == SourceFile::Outcome::Missing && !info.exists()) {
        mbr_errors.append(tr("Failed to copy file\n %1: could not read it (%2).").arg(sourcePath, unreadable));
        ++mbr_steps_done;
        return true;
    }
    if (opened == SourceFile::Outcome::NotAFile || changedWhileRead) {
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
        mbr_errors.append(reason.isEmpty()
                              ? tr("Failed to write attributes for file\n %1.").arg(sourcePath)
                              : tr("Failed to write attributes for file\n %1: %2.").arg(sourcePath, reason));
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
                                                      snapshot->isCompressed ? &snapshot->compressed : nullptr,
                                                      info.size())
                           : mbr_archive.loadSource(source, id, info.size());

    const bool stored = loaded == LoadArchived && recordStoredTypes(id) && store->release();
    if (!stored) {
        const QString reason = mbr_archive.lastFailure();
        store->rollback();
        if (!batch.transaction->isOpenInArchive())
            batchLost(batch, reason);
        // A store cut short by the user's abort is no failure of the file.
        if (loaded == LoadAborted && mbr_archive.mbr_cancel.load())
            return false;
        if (loaded == LoadSourceChanged)
            mbr_errors.append(tr("%1 was not stored: %2.").arg(sourcePath, reason));
        else // the archive's reason: a full disk, a read error, a refused statement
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
    else
        mbr_files_stored += int(batch.storedPaths.size());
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
    if (mbr_targets.isEmpty()) {
        mbr_errors.append(tr("Nothing was archived: no file or folder was given."));
        return nullptr;
    }
    auto walk = std::make_unique<zekTarget>(mbr_targets, mbr_resolve_symlinks);
    reportUnreadable(walk->mbr_unreadable_folders);
    reportUndecodable(walk->mbr_undecodable_names);
    if (walk->mbr_item_count == 0) {
        reportNothingToArchive(walk->mbr_left_out);
        return nullptr;
    }
    mbr_step_count = 2 * walk->mbr_item_count;
    mbr_total_bytes = walk->mbr_total_size;
    return walk;
}

bool EncryptionClass::storeAll(zekTarget& walk, bool addingToOpenArchive)
{
    const qsizetype unreadableReported = walk.mbr_unreadable_folders.size();
    const qsizetype undecodableReported = walk.mbr_undecodable_names.size();
    // Files of one chunk at most are read (and GZip-compressed) ahead of their
    // store on the reader's threads; larger ones are read when their turn comes.
    const bool gzip = mbr_archive.mbr_compression_type == CompGZip;
    SnapshotReader reader(mbr_archive.mbr_chunk_size, gzip ? int(mbr_archive.mbr_compression_strength) : -2,
                          mbr_resolve_symlinks, mbr_archive.mbr_cancel,
                          [this](const QString& path) { emit smallFileRead(path); });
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
            // The walk corrects its totals as it meets files added or removed
            // since it counted them; the progress follows.
            mbr_step_count = 2 * walk.mbr_item_count;
            mbr_total_bytes = walk.mbr_total_size;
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
    // Folders locked, and names that are not UTF-8 made, after the walk counted them.
    if (going) {
        reportUnreadable(walk.mbr_unreadable_folders.mid(unreadableReported));
        reportUndecodable(walk.mbr_undecodable_names.mid(undecodableReported));
    }
    return going;
}

void EncryptionClass::reportUnreadable(const QStringList& folders)
{
    if (!folders.isEmpty())
        mbr_errors.append(tr("These folders could not be read, and nothing in them was stored:\n%1")
                              .arg(folders.join(QLatin1Char('\n'))));
}

void EncryptionClass::reportUndecodable(const QStringList& names)
{
    if (!names.isEmpty())
        mbr_errors.append(tr("These files and folders were not stored, nor anything in those folders: their names "
                             "are not valid UTF-8 (each byte that does not fit is shown as \\xHH). Rename them to "
                             "store them:\n%1")
                              .arg(names.join(QLatin1Char('\n'))));
}

void EncryptionClass::reportNothingToArchive(const QList<zekTarget::LeftOut>& leftOut)
{
    QStringList reasons;
    for (const zekTarget::LeftOut& input : leftOut) {
        const QString path = QDir::toNativeSeparators(QDir::cleanPath(input.path));
        switch (input.why) {
        case zekPassedInTarget::Emptiness::Missing: reasons << tr("%1 no longer exists").arg(path); break;
        case zekPassedInTarget::Emptiness::LinkNotResolved: reasons << tr("%1 is a link").arg(path); break;
        case zekPassedInTarget::Emptiness::NamedPipe: reasons << tr("%1 is a named pipe, not a file").arg(path); break;
        case zekPassedInTarget::Emptiness::NotAFile:
            reasons << tr("%1 is neither a file nor a folder").arg(path);
            break;
        case zekPassedInTarget::Emptiness::EmptyFile: reasons << tr("%1 is empty").arg(path); break;
        case zekPassedInTarget::Emptiness::Unreadable: reasons << tr("%1 could not be read").arg(path); break;
        case zekPassedInTarget::Emptiness::NoFiles:
            reasons << tr("%1 holds no file to store (hidden files are left out)").arg(path);
            break;
        case zekPassedInTarget::Emptiness::OnlyEmptyFiles: reasons << tr("%1 holds only empty files").arg(path); break;
        case zekPassedInTarget::Emptiness::HasFiles: break;
        }
    }
    mbr_errors.append(tr("Nothing was archived: %1.").arg(reasons.join(QStringLiteral("; "))));
}

void EncryptionClass::fromScratch()
{
    const std::unique_ptr<zekTarget> walk = walkTargets();
    if (!walk)
        return;

    const QString baseName = archiveBaseName();
    const QString folder = pickDestinationFolder();
    // Where the archive is to live is known now: it is built there, under a
    // hidden name, and only named once whole, so every byte is written once
    // and the temporary folder need not hold it. The mail hand-off (and a job
    // that saves nothing) builds it in the job's own folder instead.
    const bool inPlace = !mbr_email && !folder.isEmpty();
    NewArchiveFile file;
    const QString buildFolder = inPlace ? folder : mbr_temp_dir->absolutePath();
    if (!(inPlace ? file.createHidden(buildFolder, baseName) : file.createNamed(buildFolder, ArchiveFileName))) {
        mbr_errors.append(tr("Failed to create the encrypted archive in %1: %2.").arg(buildFolder, file.errorString()));
        return;
    }
    bool built = false;
    {
        // SQLite opens files by name, and another user may put a file of
        // their own at this one: the archive is built only in the file made here.
        const ArchiveFileLayer::HeldFile held(file.path(), file.descriptor());
        if (!held.isHeld()) {
            mbr_errors.append(
                tr("Failed to create the encrypted archive in %1: %2.").arg(buildFolder, qt_error_string(errno)));
            return;
        }
        built = buildArchive(file, *walk);
        // Nothing more is written to the file once its connection is gone.
        mbr_archive.closeArchive();
    }
    // An archive of failure records alone would look like one that holds files.
    if (built && mbr_files_stored == 0)
        mbr_errors.append(tr("Nothing was archived: no file could be stored."));
    else if (built && !folder.isEmpty())
        saveArchive(file, folder, baseName);
    if (inPlace && mbr_saved_path.isEmpty())
        removeUnfinished(file);
}

// The hidden file of an archive that was not saved goes now; one that cannot
// go is named, with the failure that ended the job when there was one.
void EncryptionClass::removeUnfinished(NewArchiveFile& file)
{
    const QString path = file.path();
    if (file.discard())
        return;
    const QString text = tr("The unfinished archive %1 could not be removed: %2.").arg(path, file.errorString());
    if (mbr_archive.mbr_cancel.load() || mbr_errors.isEmpty())
        mbr_errors.append(text);
    else
        mbr_errors.last() += QLatin1Char(' ') + text;
}

bool EncryptionClass::buildArchive(NewArchiveFile& file, zekTarget& walk)
{
    const QString macAddress = mbr_preferences ? mbr_preferences->mbr_mac_address : QString();
    // Nothing names the file until it is whole, so waiting for the disk after
    // every statement protects nothing; the finished file is flushed before
    // it is named instead.
    const int created = mbr_archive.createArchive(file.path(), mbr_password, macAddress, mbr_logging,
                                                  true, zekArchive::DiskSync::Off);
    if (created != CreateOk) {
        // SQLite words a full disk its own way, and a refused write not at all.
        QString reason = file.growthFailure();
        if (reason.isEmpty())
            reason = mbr_archive.lastFailure();
        if (reason.isEmpty())
            reason = tr("returned code %1").arg(created);
        mbr_errors.append(tr("Failed to create the encrypted archive in %1: %2.")
                              .arg(QFileInfo(file.path()).absolutePath(), reason));
        return false;
    }
    if (mbr_status == 2)
        return false;
    return storeAll(walk, false);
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

void EncryptionClass::saveArchive(NewArchiveFile& file, const QString& folder, const QString& baseName)
{
    if (mbr_status == 2)
        return;
    if (!file.isAtPath()) {
        // Moved, its whole content lies at whatever name it was moved to.
        mbr_errors.append(file.wasRemoved()
                              ? tr("The archive was deleted by an outside process before it could be saved. "
                                   "Operation failed.")
                              : tr("The unfinished archive %1 was moved or replaced by an outside process before "
                                   "it could be saved. Operation failed.")
                                    .arg(file.path()));
        return;
    }

    const QString target = placeArchive(file, folder, baseName);
    if (target.isEmpty())
        return;
    mbr_saved_path = target;

    if (mbr_email)
        mailOrKeep(file, baseName);
}

QString EncryptionClass::placeArchive(NewArchiveFile& file, const QString& folder, const QString& baseName)
{
    const QString target = file.place(folder, baseName);
    if (target.isEmpty())
        mbr_errors.append(tr("Could not save the archive to %1: %2.")
                              .arg(folder + QLatin1Char('/') + baseName + QStringLiteral(".enc"), file.errorString()));
    else if (!file.folderMovedFrom().isEmpty())
        mbr_errors.append(file.isWhereaboutsKnown()
                              ? tr("The folder %1 was moved or replaced while the archive was built. The archive "
                                   "was saved in the folder it was built in, as %2.")
                                    .arg(file.folderMovedFrom(), target)
                              : tr("The folder %1 was moved or replaced while the archive was built. The archive "
                                   "was saved in the folder it was built in, as %2, but where that folder is "
                                   "now cannot be told.")
                                    .arg(file.folderMovedFrom(), QFileInfo(target).fileName()));
    if (!target.isEmpty() && !file.secondName().isEmpty())
        mbr_errors.append(tr("The archive was saved as %1, but the name it was built under, %2, could not be "
                             "removed: %3. It is a second name of the same archive.")
                              .arg(target, file.secondName(), file.secondNameFailure()));
    if (!target.isEmpty() && !file.syncFailure().isEmpty())
        mbr_errors.append(tr("The archive was saved as %1, but its folder could not be synced to the disk: %2. "
                             "A crash of the system may still lose it.")
                              .arg(target, file.syncFailure()));
    return target;
}

// The mailed archive lies in the job's folder, which goes with the job: when
// the mail program does not take it, the archive is moved to where a new
// archive goes when its own place is missing, before anything is removed.
void EncryptionClass::mailOrKeep(NewArchiveFile& file, const QString& baseName)
{
    if (DropToEmail(mbr_saved_path) || mbr_mail_failure.isEmpty())
        return;

    const QString why = mbr_mail_failure;
    const qsizetype textsBefore = mbr_errors.size();
    const QString folder = fallbackFolder();
    const QString kept = folder.isEmpty() ? QString() : placeArchive(file, folder, baseName);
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
