/*
 * Helpers shared by engine tests that build preferences, create archives with EncryptionClass,
 * prepare DecryptionClass jobs, and inspect the results. makeArchive and extractJob configure a
 * job from a PreferencesModel the caller keeps alive. actOn, and the onStatus, onFile and
 * cancelOnStatus helpers built on it, attach actions to a job's status and file signals.
 * idsByName, storedTypes and listing each open an archive with zekArchive, read it, and close it.
 * snapshot and filesBelow turn a folder tree into a map from relative path to content for direct
 * comparison.
 */
#include "JobHarness.h"

#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <atomic>

namespace JobHarness {

// Turns off saving on exit, passphrase storage and logging, and gives the other settings fixed
// values so each test starts from the same preferences.
std::unique_ptr<PreferencesModel> makePreferences(const QString& destination, int destinationPreference)
{
    auto prefs = std::make_unique<PreferencesModel>();
    prefs->mbr_save_on_exit = false;
    prefs->mbr_compression_type = 1;
    prefs->mbr_compression_strength = 1;
    prefs->mbr_chunk = 8;
    prefs->mbr_encryption_types = {5, 1, 10, 14, 7, 2, 12, 13, 9};
    prefs->mbr_passphrase.clear();
    prefs->mbr_store_passphrase = false;
    prefs->mbr_destination_preference = destinationPreference;
    prefs->mbr_specific_location = destination;
    prefs->mbr_logging = false;
    prefs->mbr_mac_address = QStringLiteral("00:16:3e:00:00:01");
    return prefs;
}

// Appends every setStatus and setFile text in emission order; the log is the connection context,
// so the connections end when it is destroyed.
SignalLog::SignalLog(EngineClass& job)
{
    connect(&job, &EngineClass::setStatus, this, [this](const QString& text) { statuses.append(text); });
    connect(&job, &EngineClass::setFile, this, [this](const QString& text) { files.append(text); });
}

namespace {

// The counter sits in a shared_ptr because the lambda is copied into the connection, and it counts
// only emissions equal to text; with occurrence 2 the second match fires the action and a third
// does not, while an occurrence below 1 never fires. DirectConnection runs the action on the
// emitting thread before the emit returns.
template<typename Signal>
void actOn(EngineClass& job, Signal signal, const QString& text, int occurrence, std::function<void()> action)
{
    auto seen = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &job, signal, &job,
        [seen, text, occurrence, action](const QString& emitted) {
            if (emitted == text && ++*seen == occurrence)
                action();
        },
        Qt::DirectConnection);
}

} // namespace

// The job is both captured and the connection context, so the connection ends with the job.
void cancelOnStatus(EngineClass& job, const QString& text, int occurrence)
{
    onStatus(job, text, occurrence, [&job] { job.cancelOperation(); });
}

void onFile(EngineClass& job, const QString& text, std::function<void()> action)
{
    actOn(job, &EngineClass::setFile, text, 1, std::move(action));
}

void onStatus(EngineClass& job, const QString& text, int occurrence, std::function<void()> action)
{
    actOn(job, &EngineClass::setStatus, text, occurrence, std::move(action));
}

// Without caller preferences, own holds preferences aimed at folder and keeps them alive until the
// job is finished with them; an empty string signals a failed run.
QString makeArchive(const QStringList& paths, const QString& folder, const QString& password,
                    PreferencesModel* prefs)
{
    std::unique_ptr<PreferencesModel> own;
    if (!prefs) {
        own = makePreferences(folder);
        prefs = own.get();
    }
    EncryptionClass job;
    job.setPreferences(prefs);
    job.mbr_targets = paths;
    job.mbr_password = password;
    job.mbr_destination = folder;
    if (!runJob(job))
        return QString();
    return job.savedArchivePath();
}

// Returns nullptr when the password does not authenticate against the archive, so callers must
// check before running.
std::unique_ptr<DecryptionClass> extractJob(PreferencesModel* prefs, const QString& archivePath,
                                            const QString& password, const QString& dest, const QList<qint64>& ids)
{
    auto job = std::make_unique<DecryptionClass>();
    job->setPreferences(prefs);
    job->mbr_password = password;
    job->mbr_destination = dest;
    if (!job->authenticate(archivePath, password))
        return nullptr;
    job->setTargetList(ids);
    return job;
}

// Keyed by bare file name: entries with the same name in different folders overwrite each other,
// the last id listed winning. An archive that fails to open gives an empty map.
QMap<QString, qint64> idsByName(const QString& archivePath, const QString& password)
{
    QMap<QString, qint64> ids;
    zekArchive archive;
    if (archive.openExistingArchive(archivePath, password, QString()) != OpenOk)
        return ids;
    QList<qint64> list;
    archive.assembleTotalExtractionList(list);
    for (const qint64 id : std::as_const(list)) {
        QString base, name, folder;
        archive.fetchPathInformation(id, base, name, folder);
        ids.insert(name, id);
    }
    archive.closeArchive();
    return ids;
}

// An archive that fails to open yields a default-constructed StoredTypes.
StoredTypes storedTypes(const QString& archivePath, const QString& password, qint64 id)
{
    StoredTypes types;
    zekArchive archive;
    if (archive.openExistingArchive(archivePath, password, QString()) != OpenOk)
        return types;
    archive.fetchEncryptionCompressionType(id, types.cipher, types.compression);
    archive.closeArchive();
    return types;
}

// The spies exist before fetchListOfArchivedFiles so they record each emission it makes; sorting
// makes the result independent of emission order, and stored and not-stored entries are told apart
// by the suffix.
QStringList listing(const QString& archivePath, const QString& password)
{
    zekArchive archive;
    if (archive.openExistingArchive(archivePath, password, QString()) != OpenOk)
        return {QStringLiteral("<not opened>")};
    QSignalSpy details(&archive, &zekArchive::archivedFileDetails);
    QSignalSpy notStored(&archive, &zekArchive::notStoredFileDetails);
    archive.fetchListOfArchivedFiles();
    archive.closeArchive();
    QStringList entries;
    for (const QList<QVariant>& row : std::as_const(details))
        entries.append(row.at(0).toString());
    for (const QList<QVariant>& row : std::as_const(notStored))
        entries.append(row.at(0).toString() + QStringLiteral(" (not stored)"));
    entries.sort();
    return entries;
}

// Symbolic links are tested first because isDir and isFile follow links; the Hidden and System
// flags bring in dot files and other special entries.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> entries;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = base.relativeFilePath(path);
        if (info.isSymLink())
            entries.insert(relative, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            entries.insert(relative, "<dir>");
        else if (!info.isFile())
            entries.insert(relative, "<special>"); // a FIFO would block the read
        else
            entries.insert(relative, readFile(path));
    }
    return entries;
}

// Keeps only regular files that are not links, re-checking each snapshot path on disk.
QMap<QString, QByteArray> filesBelow(const QString& root)
{
    QMap<QString, QByteArray> files;
    const QMap<QString, QByteArray> all = snapshot(root);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QFileInfo info(QDir(root).filePath(it.key()));
        if (!info.isSymLink() && info.isFile())
            files.insert(it.key(), it.value());
    }
    return files;
}

// Deterministic filler from a 66-character word list: i = 0 appends "archi" and a newline, i = 1
// appends the six characters starting at offset 7, " chunk". The last piece can overshoot, so the
// result is truncated to exactly size; zero or a negative size gives empty bytes.
QByteArray textBytes(int size)
{
    static const QByteArray words = "archive chunk cipher folder file version password refresh extract ";
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; bytes.size() < size; ++i) {
        bytes += words.mid((i * 7) % words.size(), 5 + i % 11);
        if (i % 13 == 0)
            bytes += '\n';
    }
    bytes.truncate(size);
    return bytes;
}

} // namespace JobHarness
