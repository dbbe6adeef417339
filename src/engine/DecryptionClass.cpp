#include "engine/DecryptionClass.h"

#include "archive/zekArchiveTransaction.h"
#include "fs/ExtractedFile.h"
#include "engine/ExtractionFolders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <optional>

namespace {

// Every flag QFileDevice::Permissions has (owner, user, group and other bits).
constexpr int AllPermissionFlags = 0x7777;
constexpr QFileDevice::Permissions ModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                              | QFileDevice::ReadOther | QFileDevice::WriteOther
                                              | QFileDevice::ExeOther;
// What a new file gets when its row has no bits to restore, before the umask.
constexpr QFileDevice::Permissions DefaultModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                     | QFileDevice::ReadOther | QFileDevice::WriteOther;
constexpr QFileDevice::Permissions OwnerOnlyModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Rows keep the source's QFileDevice::Permissions. One with bits no flag has
// (a damaged row) gives nothing to restore. A row without a single mode bit is
// a file nobody was given access to: it comes back for its owner alone, never
// open to everyone. Set-id and sticky bits are never set: the stored flags
// cannot carry them.
QFileDevice::Permissions creationModeBits(int stored)
{
    if (stored < 0 || (stored & ~AllPermissionFlags) != 0)
        return DefaultModeBits;
    const QFileDevice::Permissions bits = QFileDevice::Permissions::fromInt(stored) & ModeBits;
    return bits ? bits : OwnerOnlyModeBits;
}

// Files up to this size are held in memory and made on the writer thread.
constexpr qint64 SmallFileBytes = 256 * 1024;

// An extraction reads a few rows for every file. Taken one statement at a
// time, each read takes and drops the archive's lock and checks the file for
// changes anew; in a batch they share one transaction. The batch is let go
// often enough that a program waiting to write gets in well within its wait
// for the lock.
class ReadBatch
{
public:
    explicit ReadBatch(zekArchive& archive) : mbr_archive(archive) { begin(); }
    ~ReadBatch() { end(); }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

    bool isOld() const { return mbr_age.hasExpired(LongestBatchMilliseconds); }
    void begin()
    {
        mbr_transaction.emplace(mbr_archive);
        mbr_age.start();
    }
    void end()
    {
        if (mbr_transaction)
            (void)mbr_transaction->commit();
        mbr_transaction.reset();
    }

private:
    static constexpr qint64 LongestBatchMilliseconds = 200;

    zekArchive& mbr_archive;
    std::optional<zekArchiveTransaction> mbr_transaction;
    QElapsedTimer mbr_age;
};

// The folders of an extraction that could not be made, each with the files
// that were to go into it, in the order they failed.
class UnmadeFolders
{
public:
    struct Folder
    {
        QString path;
        QString reason;
        QStringList files;
    };

    void record(const QString& path, const QString& reason, const QString& file)
    {
        mbr_index.insert(path, mbr_folders.size());
        mbr_folders.append({path, reason, {file}});
    }
    // Adds file to the failure of the folder it goes into, or of one above it.
    bool add(const QString& output, const QStringList& parts, const QString& file)
    {
        if (mbr_folders.isEmpty())
            return false;
        QString folder = output;
        for (qsizetype level = 0; level <= parts.size(); ++level) {
            if (level > 0)
                folder += QLatin1Char('/') + parts.at(level - 1);
            const auto found = mbr_index.constFind(folder);
            if (found != mbr_index.cend()) {
                mbr_folders[found.value()].files.append(file);
                return true;
            }
        }
        return false;
    }
    const QList<Folder>& folders() const { return mbr_folders; }

private:
    QList<Folder> mbr_folders;
    QHash<QString, qsizetype> mbr_index;
};

// The rows of the files to extract, read a few dozen at a time ahead of the
// file in hand. A row read in an earlier batch of reads is read again, so that
// a file's status always comes from the transaction that reads its chunks.
class StoredEntries
{
public:
    StoredEntries(zekArchive& archive, const QList<qint64>& ids) : mbr_archive(archive), mbr_ids(ids) {}

    zekArchive::StoredEntry at(qsizetype index)
    {
        if (index < mbr_first || index >= mbr_first + mbr_entries.size()) {
            mbr_first = index;
            mbr_entries = mbr_archive.fetchStoredEntries(mbr_ids.mid(index, zekArchive::StoredEntriesPerRead));
        }
        return mbr_entries.at(index - mbr_first);
    }
    void forget() { mbr_entries.clear(); }

private:
    zekArchive& mbr_archive;
    const QList<qint64>& mbr_ids;
    qsizetype mbr_first = 0;
    QList<zekArchive::StoredEntry> mbr_entries;
};

// The descriptor the writer's files share: one duplicate for a run of files
// handed over one after the other into the same folder, taken anew when the
// job reached another folder (or opened its folders again) in between.
class WriterFolder
{
public:
    // The folder for the file at index, which goes into the folder open as
    // folderFd; null when no duplicate could be made.
    std::shared_ptr<const Folder> forFile(qsizetype index, int folderFd, bool reopened)
    {
        if (index != mbr_last_index + 1 || folderFd != mbr_source || reopened || !mbr_folder
            || !mbr_folder->isOpen()) {
            mbr_folder = std::make_shared<const Folder>(Folder::duplicateOf(folderFd));
            mbr_source = folderFd;
        }
        if (!mbr_folder->isOpen())
            return nullptr;
        mbr_last_index = index;
        return mbr_folder;
    }

private:
    std::shared_ptr<const Folder> mbr_folder;
    qsizetype mbr_last_index = -2;
    int mbr_source = -1;
};

} // namespace

DecryptionClass::DecryptionClass(QObject* parent)
    : EngineClass(parent)
{
}

DecryptionClass::~DecryptionClass()
{
    stopAndWait();
}

void DecryptionClass::setTargetList(QList<qint64> ids)
{
    mbr_target_ids = ids;
}

// Stored names and folder paths come from the archive, which may be hostile:
// an entry that would climb out of the output folder is refused. (The folders
// are then made one level at a time, never through a symbolic link.)
bool DecryptionClass::storedSubFolder(const zekArchive::StoredEntry& entry, QStringList& parts)
{
    const QString& fileName = entry.fileName;
    const auto refuse = [&](const QString& why) {
        mbr_errors.append(tr("Refused to extract \"%1\": %2").arg(fileName, why));
        return false;
    };

    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')))
        return refuse(tr("its stored name is not a plain file name."));

    parts.clear();
    const QString& basePath = entry.basePath;
    const QString& folderPath = entry.folderPath;
    if (!basePath.isEmpty() && folderPath.length() > basePath.length()) {
        const QString subFolder = folderPath.right(folderPath.length() - basePath.length());
        parts = subFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        if (parts.contains(QStringLiteral("..")))
            return refuse(tr("its stored folder leads outside the output folder."));
    }
    return true;
}

QString DecryptionClass::storedPathOf(const zekArchive::StoredEntry& entry)
{
    return entry.folderPath + QLatin1Char('/') + entry.fileName;
}

void DecryptionClass::compactArchive()
{
    if (mbr_status == 2)
        return;
    if (mbr_archive.pendingCompaction() == zekArchive::Compaction::Rewrite)
        emit setStatus(tr("Compacting Archive (rewriting it once; this may take a while)"));
    if (!mbr_archive.compactArchive())
        mbr_errors.append(tr("The archive could not be made smaller: %1. Its free space is given back at the "
                             "next Delete or Freshen.")
                              .arg(failureClause()));
}

// A refusal from the file layer is a whole sentence already.
QString DecryptionClass::failureClause() const
{
    QString reason = mbr_archive.lastFailure();
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

// A version left "in progress" by a store that never ended, or whose source
// could not be read or copied, has no whole content: it is never written out.
QStringList DecryptionClass::dropIncompleteVersions()
{
    QStringList paths;
    QList<qint64> kept;
    StoredEntries entries(mbr_archive, mbr_target_ids);
    for (qsizetype i = 0; i < mbr_target_ids.size(); ++i) {
        const zekArchive::StoredEntry entry = entries.at(i);
        const int status = entry.found ? entry.status : 0;
        if (status != StatusInProgress && status != StatusUnreadable && status != StatusCopyFailed) {
            kept.append(mbr_target_ids.at(i));
            continue;
        }
        paths.append(storedPathOf(entry));
    }
    mbr_target_ids = kept;
    return paths;
}

// The one text of a destination or output folder that could not be made: no
// file had been extracted yet, and none is.
QString DecryptionClass::nothingExtracted(const ExtractionFolders& folders) const
{
    return tr("Could not make the folder %1 (%2). Nothing was extracted.")
        .arg(folders.failedFolder(), folders.failureReason());
}

QString DecryptionClass::extractionFailure(const QString& fileName, int result) const
{
    switch (result) {
    case ExtractCannotWrite:
        return destinationFailure(fileName, mbr_archive.lastFailure());
    case ExtractChunkQueryFailed:
    case ExtractFileQueryFailed:
        return tr("Failed to extract %1: the archive could not be read (%2).").arg(fileName, mbr_archive.lastFailure());
    default:
        return tr("Failed to extract %1: its data in the archive is damaged.").arg(fileName);
    }
}

QString DecryptionClass::destinationFailure(const QString& fileName, const QString& reason) const
{
    return tr("Failed to extract %1: could not write it to the destination (%2).").arg(fileName, reason);
}

// What one run keeps from file to file. Small files are made on the writer
// thread while the next ones are read and deciphered here; every other file
// waits until the writer is done, so that names are taken, and failures
// reported, in the order of the files.
struct DecryptionClass::ExtractionRun
{
    ExtractionRun(zekArchive& archive, const QList<qint64>& ids) : batch(archive), entries(archive, ids) {}

    ReadBatch batch;
    StoredEntries entries;
    QString destination;
    bool wholeArchive = false;
    // A whole archive's folder is taken for its first file, and given up again
    // while no file has been extracted into it. The destination too is opened
    // (and made) only for a first file.
    ExtractionFolders folders;
    UnmadeFolders unmade;
    // Versions deleted or replaced by another program since the list was read.
    QList<std::pair<qint64, QString>> deletedMeanwhile;
    // Files whose rows could not be read (another program held the archive,
    // say), named once the job is through, and why.
    QList<qint64> unread;
    QString unreadReason;
    ExtractionWriter writer;
    WriterFolder writerFolder;
};

std::optional<DecryptionClass::Outcome> DecryptionClass::afterRestore(int result, const QString& fileName)
{
    if (result == ExtractCancelled)
        return Outcome::Stopped;
    if (result != ExtractOk) {
        mbr_errors.append(extractionFailure(fileName, result));
        return Outcome::Failed;
    }

    emit setStatus(tr("Copying"));
    ++mbr_steps_done;
    if (mbr_status == 2)
        return Outcome::Stopped;
    return std::nullopt;
}

DecryptionClass::Outcome DecryptionClass::extractEntry(qint64 id, const zekArchive::StoredEntry& entry, int folderFd,
                                                       const QString& folderPath)
{
    // Never more open than the stored file was, nor than the umask allows.
    ExtractedFile file(folderFd, folderPath, entry.fileName, creationModeBits(entry.permissions));
    if (!file.isOpen()) {
        mbr_errors.append(destinationFailure(entry.fileName, file.errorString()));
        return Outcome::Failed;
    }
    const int result = mbr_archive.extractTo(file.device(), id, entry);
    if (const std::optional<Outcome> done = afterRestore(result, entry.fileName))
        return *done;
    if (!file.place()) {
        mbr_errors.append(destinationFailure(entry.fileName, file.errorString()));
        return Outcome::Failed;
    }
    mbr_archive.holdEvent(EventFileExtracted, id);
    return Outcome::Placed;
}

DecryptionClass::Outcome DecryptionClass::handOverEntry(qint64 id, const zekArchive::StoredEntry& entry,
                                                        std::shared_ptr<const Folder> folder,
                                                        const QString& folderPath, ExtractionWriter& writer)
{
    QByteArray bytes;
    const int result = mbr_archive.extractTo(bytes, id, entry);
    if (const std::optional<Outcome> done = afterRestore(result, entry.fileName))
        return *done;
    writer.hand({id, std::move(folder), folderPath, entry.fileName, creationModeBits(entry.permissions),
                 std::move(bytes)});
    return Outcome::Placed;
}

void DecryptionClass::holdWriterEvents(ExtractionWriter& writer)
{
    for (const qint64 id : writer.takePlaced())
        mbr_archive.holdEvent(EventFileExtracted, id);
}

void DecryptionClass::settleWriterFailures(ExtractionWriter& writer, qsizetype from)
{
    if (mbr_status == 2)
        writer.abort();
    writer.finish();
    holdWriterEvents(writer);
    const QList<ExtractionWriter::Failure> failures = writer.takeFailures();
    if (failures.isEmpty())
        return;
    const QStringList later = mbr_errors.mid(from);
    mbr_errors.resize(from);
    for (const ExtractionWriter::Failure& failure : failures)
        mbr_errors.append(destinationFailure(failure.name, failure.reason));
    mbr_errors.append(later);
}

bool DecryptionClass::listWholeArchive(const QString& partly, const QString& nothing)
{
    if (mbr_archive.assembleTotalExtractionList(mbr_target_ids))
        return true;
    mbr_errors.append(mbr_archive.listingFailure() + QLatin1Char(' ')
                      + (mbr_target_ids.isEmpty() ? nothing : partly));
    return false;
}

bool DecryptionClass::listTargets()
{
    bool wholeArchive = false;
    if (mbr_target_ids.isEmpty()) {
        (void)listWholeArchive(tr("Only the files that could be listed were extracted."),
                               tr("Nothing was extracted."));
        wholeArchive = true;
    }
    const QStringList incomplete = dropIncompleteVersions();
    if (!incomplete.isEmpty())
        mbr_errors.append(tr("These files were never stored whole, and were not extracted:\n%1")
                              .arg(incomplete.join(QLatin1Char('\n'))));
    mbr_step_count = 2 * int(mbr_target_ids.size());
    mbr_total_bytes = mbr_archive.getTotalSize(mbr_target_ids);
    return wholeArchive;
}

// With no folder chosen, extract next to the archive, never from the root.
QString DecryptionClass::destinationFolder() const
{
    if (mbr_destination.isEmpty() && !mbr_archive_path.isEmpty())
        return QFileInfo(mbr_archive_path).absolutePath();
    return mbr_destination;
}

// The held events are written between two batches, where the job holds no
// lock of the archive: inside a batch, another program's wish to write would
// refuse the job's write at once rather than let it wait.
void DecryptionClass::renewBatchWhenOld(ExtractionRun& run)
{
    if (!run.batch.isOld())
        return;
    run.batch.end();
    holdWriterEvents(run.writer);
    writeHeldEvents(false);
    run.batch.begin();
    run.entries.forget();
}

bool DecryptionClass::openOutputFolder(ExtractionRun& run)
{
    ExtractionFolders& folders = run.folders;
    if (!folders.isDestinationOpen() && !folders.openDestination(run.destination)) {
        mbr_errors.append(nothingExtracted(folders));
        return false;
    }
    if (folders.hasOutput())
        return true;
    if (!run.wholeArchive) {
        folders.useDestinationAsOutput();
        return true;
    }
    if (folders.takeOutputFolder(mbr_archive_name))
        return true;
    mbr_errors.append(nothingExtracted(folders));
    return false;
}

// A folder that could not be made is tried once: the files that go into it
// are named under its one failure. Nothing of a file that did not extract
// whole stays behind, not even the folders made for it.
DecryptionClass::Outcome DecryptionClass::placeTarget(ExtractionRun& run, qsizetype index,
                                                      const zekArchive::StoredEntry& entry, const QStringList& parts,
                                                      const QString& storedPath)
{
    ExtractionFolders& folders = run.folders;
    if (run.unmade.add(folders.outputPath(), parts, storedPath))
        return Outcome::Failed;
    const int folderFd = folders.reach(parts);
    if (folderFd < 0) {
        if (folders.failure() == ExtractionFolders::Failure::Link)
            mbr_errors.append(tr("Refused to extract \"%1\": %2")
                                  .arg(entry.fileName, tr("%1 is a symbolic link.").arg(folders.failedFolder())));
        else
            run.unmade.record(folders.failedFolder(), folders.failureReason(), storedPath);
        folders.removeFoldersMadeByLastReach();
        return Outcome::Failed;
    }

    const qint64 id = mbr_target_ids.at(index);
    // A file that needs no new folder, in an output folder that is kept.
    const bool small = entry.storedSize <= SmallFileBytes && !mbr_output_folder.isEmpty()
                       && !folders.lastReachMadeFolders();
    std::shared_ptr<const Folder> shared =
        small ? run.writerFolder.forFile(index, folderFd, folders.lastReachOpenedFolders()) : nullptr;
    Outcome outcome = Outcome::Failed;
    if (shared) {
        outcome = handOverEntry(id, entry, std::move(shared), folders.reachedPath(), run.writer);
    } else {
        run.writer.finish();
        holdWriterEvents(run.writer);
        outcome = extractEntry(id, entry, folderFd, folders.reachedPath());
    }
    if (outcome != Outcome::Placed)
        folders.removeFoldersMadeByLastReach();
    return outcome;
}

bool DecryptionClass::extractTarget(ExtractionRun& run, qsizetype index)
{
    renewBatchWhenOld(run);
    const zekArchive::StoredEntry entry = run.entries.at(index);
    emit setFile(entry.fileName);
    if (mbr_status == 2)
        return false;

    emit setStatus(tr("UnArchiving"));
    ++mbr_steps_done;
    if (entry.readFailed) {
        if (run.unread.isEmpty())
            run.unreadReason = mbr_archive.lastFailure();
        run.unread.append(mbr_target_ids.at(index));
        return true;
    }
    if (!entry.found) {
        mbr_errors.append(extractionFailure(entry.fileName, ExtractNoRecord));
        return true;
    }
    // Another program deleted or refreshed the version since the list was
    // made: its chunks are gone, which is no damage.
    const QString storedPath = storedPathOf(entry);
    if (entry.status == StatusDeleted) {
        run.deletedMeanwhile.append({mbr_target_ids.at(index), storedPath});
        return true;
    }
    QStringList parts;
    if (!storedSubFolder(entry, parts))
        return true;
    if (!openOutputFolder(run))
        return false;

    const Outcome outcome = placeTarget(run, index, entry, parts, storedPath);
    if (outcome == Outcome::Placed)
        mbr_output_folder = run.folders.outputPath();
    else if (mbr_output_folder.isEmpty())
        run.folders.giveBackEmptyOutputFolder();
    return outcome != Outcome::Stopped && mbr_status != 2;
}

void DecryptionClass::reportGatheredFailures(const ExtractionRun& run)
{
    for (const UnmadeFolders::Folder& folder : run.unmade.folders())
        mbr_errors.append(tr("Could not make the folder %1 (%2). These files were not extracted:\n%3")
                              .arg(folder.path, folder.reason, folder.files.join(QLatin1Char('\n'))));
    if (!run.deletedMeanwhile.isEmpty()) {
        // A refresh retires the version it replaces; the new one is a later row.
        qint64 oldest = run.deletedMeanwhile.first().first;
        for (const auto& retired : run.deletedMeanwhile)
            oldest = std::min(oldest, retired.first);
        const QHash<QString, qint64> stored = mbr_archive.newestStoredVersions(oldest);
        QStringList deleted;
        QStringList replaced;
        for (const auto& [id, path] : run.deletedMeanwhile)
            (stored.value(path, 0) > id ? replaced : deleted).append(path);
        if (!deleted.isEmpty())
            mbr_errors.append(tr("These files were deleted from the archive since the list was read, and were not "
                                 "extracted:\n%1")
                                  .arg(deleted.join(QLatin1Char('\n'))));
        if (!replaced.isEmpty())
            mbr_errors.append(tr("These files were replaced in the archive by a newer version since the list was "
                                 "read, and were not extracted; the newer version is stored, and is listed when the "
                                 "archive is listed again:\n%1")
                                  .arg(replaced.join(QLatin1Char('\n'))));
    }
    if (!run.unread.isEmpty())
        mbr_errors.append(tr("These files could not be read from the archive, and were not extracted (%1):\n%2")
                              .arg(run.unreadReason, storedPaths(run.unread).join(QLatin1Char('\n'))));
}

QStringList DecryptionClass::storedPaths(const QList<qint64>& ids)
{
    const QList<zekArchive::StoredEntry> entries = mbr_archive.fetchStoredEntries(ids);
    QStringList paths;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const zekArchive::StoredEntry& entry = entries.at(i);
        paths.append(entry.found ? storedPathOf(entry)
                                 : tr("the file numbered %1 in the archive (its name could not be read either)")
                                       .arg(ids.at(i)));
    }
    return paths;
}

void DecryptionClass::extractTargets(ExtractionRun& run)
{
    mbr_output_folder = run.wholeArchive ? QString() : run.destination;
    for (qsizetype index = 0; index < mbr_target_ids.size(); ++index) {
        const qsizetype failuresBefore = mbr_errors.size();
        const bool goOn = extractTarget(run, index);
        // A failure of this file comes after those of the files still with
        // the writer.
        if (mbr_errors.size() > failuresBefore)
            settleWriterFailures(run.writer, failuresBefore);
        if (!goOn)
            break;
    }
    settleWriterFailures(run.writer, mbr_errors.size());
    // The reports read the archive anew, outside the last batch of reads.
    run.batch.end();
    reportGatheredFailures(run);
}

void DecryptionClass::run()
{
    if (!mbr_temp_dir || !reopenArchive())
        return;
    {
        ExtractionRun run(mbr_archive, mbr_target_ids);
        run.wholeArchive = listTargets();
        run.destination = destinationFolder();
        if (!run.destination.isEmpty())
            extractTargets(run);
    }
    // After the last batch of reads, as the job's last try.
    closeJobArchive();
}

FreshenClass::FreshenClass(QObject* parent)
    : DecryptionClass(parent)
{
}

FreshenClass::~FreshenClass() = default;

void FreshenClass::run()
{
    if (!mbr_temp_dir || !knowsStoreNumbers() || !reopenArchive())
        return;

    if (mbr_target_ids.isEmpty())
        (void)listWholeArchive(tr("Only the files that could be listed were refreshed."),
                               tr("Nothing was refreshed."));
    mbr_step_count = int(mbr_target_ids.size());
    mbr_total_bytes = mbr_archive.getTotalSize(mbr_target_ids);

    bool replaced = false;
    for (const qint64 id : std::as_const(mbr_target_ids)) {
        emit setStatus(QStringLiteral("Refreshing Archive"));
        ++mbr_steps_done;
        replaced = refreshVersion(id) || replaced;
        if (mbr_status == 2)
            break;
    }
    if (replaced)
        compactArchive();
    closeJobArchive();
}

// The new version, its recorded types and the removal of the old version
// commit together: an abort or a failure at any moment leaves the old version
// whole, and a refresh that went through leaves a new version that reads back.
bool FreshenClass::refreshVersion(qint64 id)
{
    zekArchiveTransaction refresh(mbr_archive);
    bool ok = refresh.isActive();
    const qint64 newId = ok ? mbr_archive.refreshFile(id, &ok, mbr_resolve_symlinks) : 0;
    if (ok && newId == 0)
        return false; // unchanged, or nothing left to refresh from
    if (ok && recordStoredTypes(newId) && refresh.commit())
        return true;

    const QString reason = mbr_archive.lastFailure();
    refresh.rollback();
    if (mbr_archive.mbr_cancel.load())
        return false; // the user's abort, no failure of the file
    // Every folder may hold a file of that name: the folder it was stored from says which.
    QString basePath, fileName, folderPath;
    mbr_archive.fetchPathInformation(id, basePath, fileName, folderPath);
    const QString storedPath = QDir::cleanPath(folderPath + QLatin1Char('/') + fileName);
    // The refresh is undone whole: the version stored before stays.
    mbr_errors.append(
        tr("Failed to refresh %1: %2. The version already in the archive is kept.").arg(storedPath, reason));
    return false;
}

DeleteClass::DeleteClass(QObject* parent)
    : DecryptionClass(parent)
{
}

DeleteClass::~DeleteClass() = default;

void DeleteClass::run()
{
    if (!mbr_temp_dir || !reopenArchive())
        return;

    if (!mbr_target_ids.isEmpty()) {
        mbr_step_count = int(mbr_target_ids.size());
        mbr_total_bytes = mbr_archive.getTotalSize(mbr_target_ids);
        bool deleted = false;
        QList<qint64> failed;
        QStringList reasons;
        for (const qint64 id : std::as_const(mbr_target_ids)) {
            emit setStatus(tr("Deleting File(s)"));
            ++mbr_steps_done;
            if (mbr_archive.deleteFile(id)) {
                deleted = true;
            } else {
                failed.append(id);
                reasons.append(failureClause());
            }
            if (mbr_status == 2)
                break;
        }
        // Named once the deletes are through: another program holding the
        // archive may keep even the names from being read until then.
        const QStringList paths = storedPaths(failed);
        for (qsizetype i = 0; i < failed.size(); ++i)
            mbr_errors.append(tr("Failed to delete %1 from the archive: %2.").arg(paths.at(i), reasons.at(i)));
        if (deleted)
            compactArchive();
    }
    closeJobArchive();
}
