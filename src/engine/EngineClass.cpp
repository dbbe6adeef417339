#include "engine/EngineClass.h"

#include "archive/ArchiveFileLayer.h"
#include "archive/ArchiveOpenGuard.h"
#include "codec/compression/CompressionType.h"
#include "codec/encryption/EncryptionType.h"
#include "codec/encryption/zekCipherTable.h"
#include "engine/JobTempFolders.h"
#include "engine/MessagePrompt.h"
#include "engine/PlatformPaths.h"
#include "preferences/PreferencesModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <algorithm>

int power(int base, int exponent)
{
    int result = 1;
    for (int i = 1; i <= exponent; ++i)
        result *= base;
    return result;
}

EngineClass::EngineClass(QObject* parent)
    : QThread(parent)
{
    mbr_status = 0;
    mbr_authenticated = false;
    mbr_total_bytes = 0;
    mbr_temp_dir = nullptr;
    getUniqueTempDirectory();
    mbr_compression_type = 1;
    mbr_compression_strength = 9;
    mbr_password.clear();
    mbr_resolve_symlinks = true;
    mbr_encryption_types = QList<int>{0};
    mbr_destination.clear();
    mbr_preferences = nullptr;
    // A file read again from its beginning sends the bar back by what its
    // first read had done: the step says why.
    connect(
        &mbr_archive, &zekArchive::readingAgain, this,
        [this](qint64 fileId) {
            emit setStatus(tr("Reading %1 again: it changed while it was being read").arg(storedFileName(fileId)));
        },
        Qt::DirectConnection);
}

QString EngineClass::storedFileName(qint64 id)
{
    QString basePath, fileName, folderPath;
    mbr_archive.fetchPathInformation(id, basePath, fileName, folderPath);
    return fileName;
}

EngineClass::~EngineClass()
{
    stopAndWait();
    deleteTempDirectory();
}

// Qt 6 aborts the program when a running QThread is destroyed. Owners stop and
// wait first; the jobs' destructors call this too, while their run() still exists.
void EngineClass::stopAndWait()
{
    if (isRunning()) {
        cancelOperation();
        wait();
    }
}

void EngineClass::run()
{
}

void EngineClass::getUniqueTempDirectory()
{
    // Jobs that were killed left their folders, plain copies of the user's
    // files among them: those go before this job takes its own.
    const JobTempFolders folders;
    folders.removeAbandoned();

    const QString path = folders.makeFolder(mbr_temp_lock);
    if (path.isEmpty()) {
        mbr_status = 2;
        MessagePrompt::critical(nullptr, tr("Quorvex"), tr("Unable to create temporary files. Aborting."));
        return;
    }
    mbr_temp_dir = new QDir(path);
}

void EngineClass::deleteTempDirectory()
{
    if (!mbr_temp_dir)
        return;
    const QString path = mbr_temp_dir->absolutePath();
    deleteFiles(path);
    deleteDirectories(path);
    delete mbr_temp_dir;
    mbr_temp_dir = nullptr;
    // Released only now: until the folder is gone it belongs to this job.
    mbr_temp_lock.reset();
}

// Sub-folders reached through a symbolic link are never entered: removing
// "the folder's files" must not reach the files a link points at.
static QStringList realSubFolders(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
}

// Only the job's own folder and what lies below it are ever emptied.
bool EngineClass::isInTempDirectory(const QString& path) const
{
    if (!mbr_temp_dir)
        return false;
    const QString own = QDir::cleanPath(mbr_temp_dir->absolutePath());
    const QString asked = QDir::cleanPath(QDir(path).absolutePath());
    return asked == own || asked.startsWith(own + QLatin1Char('/'));
}

void EngineClass::deleteFiles(const QString& path)
{
    if (!isInTempDirectory(path))
        return;

    QDir dir(path);
    const QStringList files = dir.entryList(QStringList{QStringLiteral("*")}, QDir::Files);
    for (const QString& name : files)
        dir.remove(name);

    // A link to a folder is removed as a link, never followed.
    const QStringList linkedFolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : linkedFolders) {
        if (QFileInfo(dir.filePath(name)).isSymLink())
            QFile::remove(dir.filePath(name));
    }

    for (const QString& name : realSubFolders(path))
        deleteFiles(path + QDir::separator() + name);
}

void EngineClass::deleteDirectories(const QString& path)
{
    if (!isInTempDirectory(path))
        return;

    for (const QString& name : realSubFolders(path))
        deleteDirectories(path + QDir::separator() + name);
    QDir().rmdir(path);
}

bool EngineClass::setPreferences(PreferencesModel* prefs)
{
    mbr_step_count = 0;
    mbr_steps_done = 0;
    mbr_preferences = prefs;

    mbr_compression_type = prefs->mbr_compression_type;
    mbr_compression_strength = prefs->mbr_compression_strength;
    mbr_password = prefs->mbr_passphrase;
    mbr_logging = prefs->mbr_logging;

    // The store reads back exponents of 8 to 20 only, but the model's setter
    // takes any value; doubling past 20 would overflow, so it gives the largest chunk.
    const int chunk = power(2, std::min(prefs->mbr_chunk, int(ChunkExponentMax)));
    mbr_chunk_size = chunk;
    mbr_archive.mbr_chunk_size = chunk;

    QList<int> types = prefs->mbr_encryption_types;
    QString passphrase = prefs->mbr_passphrase;
    mbr_archive.setEncryption(types, passphrase);
    mbr_archive.setCompression(uint(prefs->mbr_compression_type), uint(prefs->mbr_compression_strength));

    mbr_email = prefs->mbr_destination_preference == DestEmail;
    mbr_resolve_symlinks = true;
    mbr_same_location = prefs->mbr_destination_preference == DestSameLocation;
    mbr_encryption_types = prefs->mbr_encryption_types;

    switch (prefs->mbr_destination_preference) {
    case DestDesktop:
        mbr_destination = QDir::homePath() + QDir::separator() + QStringLiteral("Desktop");
        break;
    case DestPrompt:
        mbr_destination.clear();
        break;
    default:
        mbr_destination = prefs->mbr_specific_location;
        break;
    }
    return true;
}

// Chunks stored under a number this build does not know hold nothing, and the
// job would still end as if all went well. The job's own values are recorded
// with every file; the archive's are the ones its chunks are stored under.
bool EngineClass::knowsStoreNumbers()
{
    QList<int> unknownCiphers;
    for (const int type : mbr_encryption_types + mbr_archive.mbr_encryption_types) {
        if (!zekCipherTable::isKnown(type) && !unknownCiphers.contains(type))
            unknownCiphers.append(type);
    }
    QList<qint64> unknownCompressions;
    for (const qint64 type : {qint64(mbr_compression_type), qint64(mbr_archive.mbr_compression_type)}) {
        if (!isKnownCompressionType(type) && !unknownCompressions.contains(type))
            unknownCompressions.append(type);
    }

    for (const int type : std::as_const(unknownCiphers))
        mbr_errors.append(tr("The cipher number %1 is unknown: nothing was stored.").arg(type));
    for (const qint64 type : std::as_const(unknownCompressions))
        mbr_errors.append(tr("The compression type %1 is unknown: nothing was stored.").arg(type));
    if (unknownCiphers.isEmpty() && unknownCompressions.isEmpty())
        return true;
    mbr_status = 2;
    return false;
}

QString EngineClass::openFailure(const QString& path) const
{
    const QString refusal = mbr_archive.openRefusal();
    return refusal.isEmpty() ? tr("Failed Opening Archiving\n%1").arg(path) : refusal;
}

bool EngineClass::authenticate(QString path, QString password)
{
    if (!QFileInfo::exists(path)) {
        mbr_errors.append(tr("Archive doesn't exist"));
        return false;
    }
    mbr_archive_name = QFileInfo(path).completeBaseName();

    const QString macAddress = mbr_preferences ? mbr_preferences->mbr_mac_address : QString();
    mbr_archive.setOpensForWriting(writesToArchive());
    const int result =
        mbr_archive.openExistingArchive(path, password, macAddress, zekArchive::PasswordEvent::WrittenOrHeld);
    if (result == OpenOk) {
        mbr_authenticated = true;
        mbr_archive_path = path;
        // The job works on the archive over a connection of its own thread.
        mbr_archive.closeArchive();
        return true;
    }
    mbr_errors.append(openFailure(path));
    return false;
}

bool EngineClass::reopenArchive()
{
    if (!mbr_authenticated)
        return true;
    if (mbr_archive.reopenConnection(mbr_archive_path)) {
        writeHeldEvents(false);
        return true;
    }
    mbr_archive.closeArchive();
    mbr_errors.append(openFailure(mbr_archive_path));
    mbr_status = 2;
    return false;
}

void EngineClass::writeHeldEvents(bool lastTry)
{
    if (!mbr_archive.hasHeldEvents() || (mbr_events_deferred && !lastTry))
        return;
    if (mbr_archive.writeHeldEvents())
        return;
    mbr_events_deferred = true;
    if (!lastTry)
        return;
    // A job that only reads may run on an archive no job may write to: what
    // SQLite says then ("unable to open database file") tells nothing.
    const QString unwritable = mbr_archive_path.isEmpty() ? QString() : ArchiveOpenGuard::writeRefusal(mbr_archive_path);
    if (!unwritable.isEmpty())
        mbr_errors.append(tr("The event log of the archive could not be written. %1").arg(unwritable));
    else
        mbr_errors.append(mbr_archive.eventsNotWrittenText());
    mbr_archive.dropHeldEvents();
}

void EngineClass::closeJobArchive()
{
    writeHeldEvents(true);
    const zekArchive::LeftChange change = mbr_archive.closeSettled();
    if (change.refused)
        mbr_errors.append(tr("The archive \"%1\" was left in the middle of a change that could not be undone. %2")
                              .arg(mbr_archive_path, change.reason));
    else if (!change.journal.isEmpty())
        mbr_errors.append(tr("The archive \"%1\" was left in the middle of a change that could not be undone now "
                             "(%2). Its journal \"%3\" holds what undoes the change, and is played back the next "
                             "time the archive is opened; until then, copy or move the archive only together with "
                             "that file.")
                              .arg(mbr_archive_path, change.reason, change.journal));
    // Every commit of the job may have left the same journal.
    QStringList left = ArchiveFileLayer::takeJournalsLeft();
    left.removeDuplicates();
    mbr_errors.append(left);
}

bool EngineClass::recordStoredTypes(qint64 fileId)
{
    // An empty cipher list makes the archive encipher with AES, so AES is what
    // the row records then.
    const int cipher = mbr_encryption_types.isEmpty() ? int(EncAES) : mbr_encryption_types.first();
    return mbr_archive.updateEncryptionCompressionType(mbr_compression_type, cipher, fileId) != 0;
}

void EngineClass::cancelOperation()
{
    mbr_status = 2;
    mbr_archive.mbr_cancel = true;
}

namespace {

// The outcomes utilities/mailfile gives as its exit code.
enum MailScriptExit {
    MailHandedOver = 0,
    MailOutboxFailed = 3,
    MailProgramMissing = 4,
    MailProgramFailed = 5,
};

} // namespace

QString EngineClass::mailScriptFailure(int exitCode)
{
    switch (exitCode) {
    case MailOutboxFailed:
        return tr("its copy for the mail program could not be made in the outbox folder");
    case MailProgramMissing:
        return tr("no mail program is installed");
    case MailProgramFailed:
        return tr("the mail program reported a failure");
    default:
        return tr("the mail script ended with code %1").arg(exitCode);
    }
}

bool EngineClass::DropToEmail(QString file)
{
    mbr_mail_failure.clear();
    const QString script = PlatformPaths::mailScript();
    if (!QFileInfo::exists(script))
        mbr_errors.append(tr("The Quorvex installation appears to be corrupted. Please reinstall."));

    // The archive's path goes over as an argument of its own, never through a
    // shell command line, so no character of it can change what runs.
    const QStringList arguments{script, file};
    const std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    process->start(PlatformPaths::mailScriptRunner(), arguments, QIODevice::ReadWrite);
    if (!process->waitForStarted(60000)) {
        mbr_status = 2;
        mbr_mail_failure = tr("the mail script could not be started");
        return false;
    }

    while (!process->waitForFinished(500)) {
        QCoreApplication::processEvents();
        if (process->state() == QProcess::NotRunning)
            break;
        if (mbr_status == 2) {
            process->kill();
            process->waitForFinished(5000);
            return false;
        }
    }

    // Only the script's exit code tells whether the mail program has the
    // archive; anything else leaves the caller to keep it some other way.
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == MailHandedOver) {
        process->readAll();
        return true;
    }
    mbr_mail_failure = process->exitStatus() == QProcess::NormalExit ? mailScriptFailure(process->exitCode())
                                                                     : tr("the mail script stopped unexpectedly");
    mbr_status = 2;
    return false;
}

bool EngineClass::copyFileToTemp(QString path)
{
    if (!mbr_temp_dir)
        return false;

    QFileInfo info(path);
    if (info.isSymLink())
        info.setFile(info.symLinkTarget());

    if (!info.exists()) {
        MessagePrompt::critical(nullptr, tr("Quor Vex"), tr("%1 Doesn't exist").arg(path));
        return false;
    }
    if (!QFile::copy(info.absoluteFilePath(), mbr_temp_dir->filePath(info.fileName()))) {
        MessagePrompt::critical(nullptr, tr("Quor Vex"), tr("Couldn't copy %1").arg(path));
        return false;
    }
    return true;
}

bool EngineClass::copyFolder(const QString& destination, const QString& source)
{
    QDir sourceDir(source);
    const QStringList files = sourceDir.entryList(QStringList{QStringLiteral("*")}, QDir::Files);
    for (const QString& name : files) {
        if (!QFile::copy(source + QDir::separator() + name, destination + QDir::separator() + name))
            mbr_errors.append(source + QDir::separator() + name);
    }

    const QStringList folders = sourceDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        QDir(destination).mkdir(name);
        copyFolder(destination + QDir::separator() + name, source + QDir::separator() + name);
    }
    return true;
}

bool EngineClass::copyFolderToTemp(QString path)
{
    if (!mbr_temp_dir)
        return false;
    mbr_errors.clear();

    QDir source(path);
    if (!source.exists()) {
        MessagePrompt::critical(nullptr, tr("Quor Vex"), tr("%1 does not exist").arg(path));
        return false;
    }
    const QString name = source.dirName();
    mbr_temp_dir->mkdir(name);
    copyFolder(mbr_temp_dir->filePath(name), path);
    if (!mbr_errors.isEmpty())
        MessagePrompt::critical(nullptr, tr("Quor Vex"), tr("Some Files or Folders were not able to be processed."));
    return true;
}
