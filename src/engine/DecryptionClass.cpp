#include "engine/DecryptionClass.h"

#include "codec/encryption/EncryptionType.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString ExtractFileName = QStringLiteral("Archive.file");

// Something is there, a dangling symbolic link included.
bool entryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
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

void DecryptionClass::setTargetList(QList<int> ids)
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

void DecryptionClass::run()
{
    if (!mbr_temp_dir)
        return;
    if (!reopenArchive()) {
        mbr_archive.closeArchive();
        return;
    }

    bool wholeArchive = false;
    if (mbr_target_ids.isEmpty()) {
        mbr_archive.assembleTotalExtractionList(mbr_target_ids);
        wholeArchive = true;
    }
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

    QString output = destination;
    if (wholeArchive) {
        output = destination + QLatin1Char('/') + mbr_archive_name;
        for (int n = 1; entryExists(output); ++n)
            output = destination + QLatin1Char('/') + mbr_archive_name + QLatin1Char('_') + QString::number(n);
    }
    mbr_output_folder = output;

    const QString extracted = mbr_temp_dir->absolutePath() + QLatin1Char('/') + ExtractFileName;
    const QString damaged =
        tr("Failed to extract file. Archive may be damaged. Check your permission settings and try again.");

    for (const int id : std::as_const(mbr_target_ids)) {
        QString basePath, fileName, folderPath;
        mbr_archive.fetchPathInformation(id, basePath, fileName, folderPath);
        emit setFile(fileName);
        if (mbr_status == 2)
            break;

        emit setStatus(tr("UnArchiving"));
        ++mbr_steps_done;
        if (mbr_archive.extractTo(extracted, id) != ExtractOk)
            mbr_errors.append(damaged);
        if (!QFile::exists(extracted)) {
            mbr_errors.append(damaged);
            continue;
        }

        emit setStatus(tr("Copying"));
        ++mbr_steps_done;
        if (mbr_status == 2)
            break;

        const QString folder = entryFolder(output, basePath, folderPath, fileName);
        if (folder.isEmpty()) {
            QFile::remove(extracted);
            continue;
        }

        QString target = folder + QLatin1Char('/') + fileName;
        while (entryExists(target)) {
            const QFileInfo taken(target);
            target = taken.path() + QLatin1Char('/') + taken.baseName() + QStringLiteral("_1.")
                     + taken.completeSuffix();
        }

        if (!QFile::copy(extracted, target))
            mbr_errors.append(tr("Failed to extract %1").arg(fileName));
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
    if (!mbr_temp_dir || !knowsStoreNumbers())
        return;
    if (!reopenArchive()) {
        mbr_archive.closeArchive();
        return;
    }

    if (mbr_target_ids.isEmpty())
        mbr_archive.assembleTotalExtractionList(mbr_target_ids);
    mbr_step_count = int(mbr_target_ids.size());
    mbr_total_bytes = mbr_archive.getTotalSize(mbr_target_ids);

    // An empty cipher list makes the archive encipher with AES.
    const int cipher = mbr_encryption_types.isEmpty() ? int(EncAES) : mbr_encryption_types.first();
    for (const int id : std::as_const(mbr_target_ids)) {
        emit setStatus(QStringLiteral("Refreshing Archive"));
        ++mbr_steps_done;
        const int newId = mbr_archive.refreshFile(id);
        if (mbr_status == 2)
            break;
        if (newId != 0)
            mbr_archive.updateEncryptionCompressionType(mbr_compression_type, cipher, newId);
    }
    mbr_archive.closeArchive();
}

DeleteClass::DeleteClass(QObject* parent)
    : DecryptionClass(parent)
{
}

DeleteClass::~DeleteClass() = default;

void DeleteClass::run()
{
    if (!mbr_temp_dir)
        return;
    if (!reopenArchive()) {
        mbr_archive.closeArchive();
        return;
    }

    if (!mbr_target_ids.isEmpty()) {
        mbr_step_count = int(mbr_target_ids.size());
        mbr_total_bytes = mbr_archive.getTotalSize(mbr_target_ids);
        for (const int id : std::as_const(mbr_target_ids)) {
            emit setStatus(tr("Deleting File(s)"));
            ++mbr_steps_done;
            mbr_archive.deleteFile(id);
            if (mbr_status == 2)
                break;
        }
    }
    mbr_archive.closeArchive();
}
