#include "engine/DecryptionClass.h"

#include "archive/zekArchiveTransaction.h"
#include "engine/TakenPath.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString ExtractFileName = QStringLiteral("Archive.file");

constexpr QFileDevice::Permissions ModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                              | QFileDevice::ReadOther | QFileDevice::WriteOther
                                              | QFileDevice::ExeOther;
// Every flag QFileDevice::Permissions has (owner, user, group and other bits).
constexpr int AllPermissionFlags = 0x7777;

// The kernel applies the umask when a file is created, so a probe made with
// every bit shows what the umask allows. Owner bits alone when no probe can be made.
QFileDevice::Permissions bitsTheUmaskAllows(const QString& folder)
{
    QFile probe(folder + QStringLiteral("/umask.probe"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly, ModeBits))
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions allowed = probe.permissions() & ModeBits;
    probe.remove();
    return allowed;
}

// Rows keep the source's QFileDevice::Permissions. A value of 0, or one with
// bits no flag has (an older or damaged row), gives nothing to restore.
QFileDevice::Permissions storedModeBits(int stored)
{
    if (stored <= 0 || (stored & ~AllPermissionFlags) != 0)
        return {};
    return QFileDevice::Permissions::fromInt(stored) & ModeBits;
}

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
// every folder between the output folder and the file is made here one level at
// a time, and an entry that would climb out of the output folder or pass
// through a symbolic link already inside it is refused.
QString DecryptionClass::entryFolder(const QString& output, const QString& basePath, const QString& folderPath,
                                     const QString& fileName)
{
    const auto refuse = [&](const QString& why) {
        mbr_errors.append(tr("Refused to extract \"%1\": %2").arg(fileName, why));
        return QString();
    };

    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")
        || fileName.contains(QLatin1Char('/')))
        return refuse(tr("its stored name is not a plain file name."));

    QStringList parts;
    if (!basePath.isEmpty() && folderPath.length() > basePath.length()) {
        const QString subFolder = folderPath.right(folderPath.length() - basePath.length());
        parts = subFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        if (parts.contains(QStringLiteral("..")))
            return refuse(tr("its stored folder leads outside the output folder."));
    }

    // The output folder itself is the user's choice (or new); only what lies
    // below it is checked. A failure to make it shows in the copy.
    QDir().mkpath(output);
    QString folder = output;
    for (const QString& part : parts) {
        folder += QLatin1Char('/') + part;
        const QFileInfo info(folder);
        if (info.isSymLink())
            return refuse(tr("%1 is a symbolic link.").arg(folder));
        if (!info.exists())
            QDir().mkdir(folder);
    }
    return folder;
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
    for (const qint64 id : std::as_const(mbr_target_ids)) {
        const int status = mbr_archive.fetchFileStatus(id);
        if (status != StatusInProgress && status != StatusUnreadable && status != StatusCopyFailed) {
            kept.append(id);
            continue;
        }
        QString basePath, fileName, folderPath;
        mbr_archive.fetchPathInformation(id, basePath, fileName, folderPath);
        paths.append(folderPath + QLatin1Char('/') + fileName);
    }
    mbr_target_ids = kept;
    return paths;
}

// mkdir fails when the name exists, so two extractions of one archive into one
// folder at once each take a folder of their own.
QString DecryptionClass::takeOutputFolder(const QString& destination)
{
    QDir().mkpath(destination);
    QString candidate = destination + QLatin1Char('/') + mbr_archive_name;
    for (int n = 1; !QDir().mkdir(candidate); ++n) {
        if (!isPathTaken(candidate))
            return QString(); // not taken, and still not made
        candidate = destination + QLatin1Char('/') + mbr_archive_name + QLatin1Char('_') + QString::number(n);
    }
    return candidate;
}

QString DecryptionClass::extractionFailure(const QString& fileName, int result) const
{
    switch (result) {
    case ExtractCannotWrite:
        return tr("Failed to extract %1: could not write to the temporary folder (%2).")
            .arg(fileName, mbr_archive.lastFailure());
    case ExtractChunkQueryFailed:
    case ExtractFileQueryFailed:
        return tr("Failed to extract %1: the archive could not be read (%2).").arg(fileName, mbr_archive.lastFailure());
    default:
        return tr("Failed to extract %1: its data in the archive is damaged.").arg(fileName);
    }
}

void DecryptionClass::copyOut(const QString& extracted, const QString& output, qint64 id, const QString& basePath,
                              const QString& folderPath, const QString& fileName)
{
    const QString folder = entryFolder(output, basePath, folderPath, fileName);
    if (folder.isEmpty())
        return;

    QString target = folder + QLatin1Char('/') + fileName;
    while (isPathTaken(target)) {
        const QFileInfo taken(target);
        target = taken.path() + QLatin1Char('/') + taken.baseName() + QStringLiteral("_1.") + taken.completeSuffix();
    }

    // QFile::copy writes a temporary file beside the target and renames it into
    // place, so no cut-short file ever carries the real name.
    QFile copy(extracted);
    if (!copy.copy(target)) {
        mbr_errors.append(tr("Failed to extract %1: could not write it to the destination (%2).")
                              .arg(fileName, copy.errorString()));
        return;
    }
    // Never more open than the stored file was, nor than the umask allows; a
    // row without usable flags keeps what the copy gave.
    const QFileDevice::Permissions stored = storedModeBits(mbr_archive.fetchPermissions(id));
    if (stored)
        QFile::setPermissions(target, stored & mbr_umask_allows);
}

void DecryptionClass::run()
{
    if (!mbr_temp_dir || !reopenArchive())
        return;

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
        mbr_archive.closeArchive();
        return;
    }

    // A whole archive's folder is taken when its first file is copied out.
    QString output = wholeArchive ? QString() : destination;
    mbr_output_folder = output;
    mbr_umask_allows = bitsTheUmaskAllows(mbr_temp_dir->absolutePath());

    const QString extracted = mbr_temp_dir->absolutePath() + QLatin1Char('/') + ExtractFileName;
    for (const qint64 id : std::as_const(mbr_target_ids)) {
        QString basePath, fileName, folderPath;
        mbr_archive.fetchPathInformation(id, basePath, fileName, folderPath);
        emit setFile(fileName);
        if (mbr_status == 2)
            break;

        emit setStatus(tr("UnArchiving"));
        ++mbr_steps_done;
        const int result = mbr_archive.extractTo(extracted, id);
        if (result != ExtractOk) {
            // Nothing of a file that did not extract whole reaches the destination.
            QFile::remove(extracted);
            if (result == ExtractCancelled)
                break;
            mbr_errors.append(extractionFailure(fileName, result));
            continue;
        }

        emit setStatus(tr("Copying"));
        ++mbr_steps_done;
        if (mbr_status == 2)
            break;

        if (output.isEmpty()) {
            output = takeOutputFolder(destination);
            if (output.isEmpty()) {
                mbr_errors.append(tr("Could not make a folder for the extracted files in %1.").arg(destination));
                break;
            }
            mbr_output_folder = output;
        }
        copyOut(extracted, output, id, basePath, folderPath, fileName);
        QFile::remove(extracted);

        if (mbr_status == 2)
            break;
    }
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
    const qint64 newId = ok ? mbr_archive.refreshFile(id, &ok) : 0;
    if (ok && newId == 0)
        return false; // unchanged, or nothing left to refresh from
    if (ok && recordStoredTypes(newId) && refresh.commit())
        return true;

    const QString reason = mbr_archive.lastFailure();
    refresh.rollback();
    if (mbr_archive.mbr_cancel.load())
        return false; // the user's abort, no failure of the file
    mbr_errors.append(tr("Failed to refresh %1: %2").arg(storedFileName(id), reason));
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
