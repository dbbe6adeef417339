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
// changes anew; in a batch they share one transaction, and so do the log
// events of the files. The batch is let go often enough that a program waiting
// to write gets in well within its wait for the lock.
class ReadBatch
{
public:
    explicit ReadBatch(zekArchive& archive) : mbr_archive(archive) { begin(); }
    ~ReadBatch() { end(); }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

    // True when the batch was renewed: what was read before belongs to the
    // transaction that ended.
    bool renewWhenOld()
    {
        if (!mbr_age.hasExpired(LongestBatchMilliseconds))
            return false;
        end();
        begin();
        return true;
    }
    void end()
    {
        if (mbr_transaction)
            (void)mbr_transaction->commit();
        mbr_transaction.reset();
    }

private:
    static constexpr qint64 LongestBatchMilliseconds = 200;

    void begin()
    {
        mbr_transaction.emplace(mbr_archive);
        mbr_age.start();
    }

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

QString DecryptionClass::storedFileName(qint64 id)
{
    QString basePath, fileName, folderPath;
    mbr_archive.fetchPathInformation(id, basePath, fileName, folderPath);
    return fileName;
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
                              .arg(mbr_archive.lastFailure()));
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
        paths.append(entry.folderPath + QLatin1Char('/') + entry.fileName);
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
    return Outcome::Placed;
}

DecryptionClass::Outcome DecryptionClass::handOverEntry(qint64 id, const zekArchive::StoredEntry& entry,
                                                        std::shared_ptr<const SharedFolder> folder,
                                                        const QString& folderPath, ExtractionWriter& writer)
{
    QByteArray bytes;
    const int result = mbr_archive.extractTo(bytes, id, entry);
    if (const std::optional<Outcome> done = afterRestore(result, entry.fileName))
        return *done;
    writer.hand({std::move(folder), folderPath, entry.fileName, creationModeBits(entry.permissions), std::move(bytes)});
    return Outcome::Placed;
}

void DecryptionClass::settleWriterFailures(ExtractionWriter& writer, qsizetype from)
{
    if (mbr_status == 2)
        writer.abort();
    writer.finish();
    const QList<ExtractionWriter::Failure> failures = writer.takeFailures();
    if (failures.isEmpty())
        return;
    const QStringList later = mbr_errors.mid(from);
    mbr_errors.resize(from);
    for (const ExtractionWriter::Failure& failure : failures)
        mbr_errors.append(destinationFailure(failure.name, failure.reason));
    mbr_errors.append(later);
}

void DecryptionClass::run()
{
    if (!mbr_temp_dir || !reopenArchive())
        return;

    ReadBatch batch(mbr_archive);
    bool wholeArchive = false;
    if (mbr_target_ids.isEmpty()) {
        mbr_archive.assembleTotalExtractionList(mbr_target_ids);
        wholeArchive = true;
    }
    const QStringList incomplete = dropIncompleteVersions();
    if (!incomplete.isEmpty())
        mbr_errors.append(tr("These files were never stored whole, and were not extracted:\n%1")
                              .arg(incomplete.join(QLatin1Char('\n'))));
    mbr_step_count = 2 * int(mbr_target_ids.size());
    mbr_total_bytes = mbr_archive.getTotalSize(mbr_target_ids);

    // With no folder chosen, extract next to the archive, never from the root.
    QString destination = mbr_destination;
    if (destination.isEmpty() && !mbr_archive_path.isEmpty())
        destination = QFileInfo(mbr_archive_path).absolutePath();
    if (destination.isEmpty()) {
        batch.end();
        mbr_archive.closeArchive();
        return;
    }

    // A whole archive's folder is taken for its first file, and given up again
    // while no file has been extracted into it. The destination too is opened
    // (and made) only for a first file.
    ExtractionFolders folders;
    mbr_output_folder = wholeArchive ? QString() : destination;
    QStringList deletedMeanwhile;
    UnmadeFolders unmade;

    // Small files are made on a writer thread while the next ones are read and
    // deciphered here. Every other file waits until the writer is done, so that
    // names are taken, and failures reported, in the order of the files.
    ExtractionWriter writer;
    std::shared_ptr<const SharedFolder> writerFolder;
    qsizetype writerFolderIndex = -2;
    int writerFolderSource = -1;
    class SettleOnNewFailures
    {
    public:
        SettleOnNewFailures(DecryptionClass& job, ExtractionWriter& writer)
            : mbr_job(job), mbr_writer(writer), mbr_from(job.mbr_errors.size())
        {
        }
        ~SettleOnNewFailures()
        {
            if (mbr_job.mbr_errors.size() > mbr_from)
                mbr_job.settleWriterFailures(mbr_writer, mbr_from);
        }

    private:
        DecryptionClass& mbr_job;
        ExtractionWriter& mbr_writer;
        qsizetype mbr_from;
    };

    StoredEntries entries(mbr_archive, mbr_target_ids);
    for (qsizetype index = 0; index < mbr_target_ids.size(); ++index) {
        const SettleOnNewFailures settle(*this, writer);
        const qint64 id = mbr_target_ids.at(index);
        if (batch.renewWhenOld())
            entries.forget();
        const zekArchive::StoredEntry entry = entries.at(index);
        emit setFile(entry.fileName);
        if (mbr_status == 2)
            break;

        emit setStatus(tr("UnArchiving"));
        ++mbr_steps_done;
        if (!entry.found) {
            mbr_errors.append(
                extractionFailure(entry.fileName, entry.readFailed ? ExtractFileQueryFailed : ExtractNoRecord));
            continue;
        }
        // Another program deleted or refreshed the version since the list was
        // made: its chunks are gone, which is no damage.
        const QString storedPath = entry.folderPath + QLatin1Char('/') + entry.fileName;
        if (entry.status == StatusDeleted) {
            deletedMeanwhile.append(storedPath);
            continue;
        }
        QStringList parts;
        if (!storedSubFolder(entry, parts))
            continue;
        if (!folders.isDestinationOpen() && !folders.openDestination(destination)) {
            mbr_errors.append(nothingExtracted(folders));
            break;
        }
        if (!folders.hasOutput()) {
            if (!wholeArchive) {
                folders.useDestinationAsOutput();
            } else if (!folders.takeOutputFolder(mbr_archive_name)) {
                mbr_errors.append(nothingExtracted(folders));
                break;
            }
        }

        // A folder that could not be made is tried once: the files that go
        // into it are named under its one failure. Nothing of a file that did
        // not extract whole stays behind, not even the folders made for it.
        Outcome outcome = Outcome::Failed;
        const bool inUnmadeFolder = unmade.add(folders.outputPath(), parts, storedPath);
        const int folderFd = inUnmadeFolder ? -1 : folders.reach(parts);
        // A file that needs no new folder, in an output folder that is kept.
        const bool small = entry.storedSize <= SmallFileBytes && !mbr_output_folder.isEmpty()
                           && !folders.lastReachMadeFolders();
        if (folderFd >= 0 && small
            && (writerFolderIndex != index - 1 || writerFolderSource != folderFd || folders.lastReachOpenedFolders()
                || !writerFolder || writerFolder->fd() < 0)) {
            writerFolder = std::make_shared<const SharedFolder>(folderFd);
            writerFolderSource = folderFd;
        }
        if (folderFd >= 0 && small && writerFolder->isValid()) {
            writerFolderIndex = index;
            outcome = handOverEntry(id, entry, writerFolder, folders.reachedPath(), writer);
            if (outcome != Outcome::Placed)
                folders.removeFoldersMadeByLastReach();
        } else if (folderFd >= 0) {
            writer.finish();
            outcome = extractEntry(id, entry, folderFd, folders.reachedPath());
            if (outcome != Outcome::Placed)
                folders.removeFoldersMadeByLastReach();
        } else if (!inUnmadeFolder) {
            if (folders.failure() == ExtractionFolders::Failure::Link)
                mbr_errors.append(tr("Refused to extract \"%1\": %2")
                                      .arg(entry.fileName, tr("%1 is a symbolic link.").arg(folders.failedFolder())));
            else
                unmade.record(folders.failedFolder(), folders.failureReason(), storedPath);
            folders.removeFoldersMadeByLastReach();
        }
        if (outcome == Outcome::Placed)
            mbr_output_folder = folders.outputPath();
        else if (mbr_output_folder.isEmpty())
            folders.giveBackEmptyOutputFolder();
        if (outcome == Outcome::Stopped || mbr_status == 2)
            break;
    }
    settleWriterFailures(writer, mbr_errors.size());
    for (const UnmadeFolders::Folder& folder : unmade.folders())
        mbr_errors.append(tr("Could not make the folder %1 (%2). These files were not extracted:\n%3")
                              .arg(folder.path, folder.reason, folder.files.join(QLatin1Char('\n'))));
    if (!deletedMeanwhile.isEmpty())
        mbr_errors.append(tr("These files were deleted from the archive while it was being extracted, and were not "
                             "extracted:\n%1")
                              .arg(deletedMeanwhile.join(QLatin1Char('\n'))));
    batch.end();
    mbr_archive.closeArchive();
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
        mbr_archive.assembleTotalExtractionList(mbr_target_ids);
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
    mbr_archive.closeArchive();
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
    mbr_errors.append(tr("Failed to refresh %1: %2").arg(storedPath, reason));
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
        for (const qint64 id : std::as_const(mbr_target_ids)) {
            emit setStatus(tr("Deleting File(s)"));
            ++mbr_steps_done;
            if (mbr_archive.deleteFile(id))
                deleted = true;
            else
                mbr_errors.append(tr("Failed to delete %1 from the archive: %2")
                                      .arg(storedFileName(id), mbr_archive.lastFailure()));
            if (mbr_status == 2)
                break;
        }
        if (deleted)
            compactArchive();
    }
    mbr_archive.closeArchive();
}
