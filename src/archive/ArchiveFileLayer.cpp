#include "archive/ArchiveFileLayer.h"

#include "archive/ArchiveOpenGuard.h"
#include "archive/JournalFile.h"
#include "archive/RollbackJournal.h"
#include "archive/SqliteLayer.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LayerName = "quorvex-archive";

struct Refusal
{
    QByteArray file;
    QString what;
};

thread_local Refusal lastRefusal;

// The journal, on the descriptor its checks were made on.
struct JournalHandle
{
    sqlite3_file base;
    int fd;
    // Made by this open: the folder is synced at the first sync, so that
    // its name outlives a crash, as SQLite's own layer does.
    bool syncFolder;
    char* path;
};

JournalHandle* handleOf(sqlite3_file* file)
{
    return reinterpret_cast<JournalHandle*>(file);
}

int journalClose(sqlite3_file* file)
{
    JournalHandle* handle = handleOf(file);
    if (handle->fd >= 0)
        ::close(handle->fd);
    handle->fd = -1;
    sqlite3_free(handle->path);
    handle->path = nullptr;
    return SQLITE_OK;
}

int journalRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    auto* out = static_cast<char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t got = ::pread(handleOf(file)->fd, out + done, size_t(amount - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return SQLITE_IOERR_READ;
        }
        if (got == 0)
            break;
        done += int(got);
    }
    if (done < amount) {
        // SQLite relies on the rest being zero on a short read.
        std::memset(out + done, 0, size_t(amount - done));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int journalWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    const auto* in = static_cast<const char*>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t put = ::pwrite(handleOf(file)->fd, in + done, size_t(amount - done), off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        }
        if (put == 0)
            return SQLITE_FULL;
        done += int(put);
    }
    return SQLITE_OK;
}

int journalTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return ::ftruncate(handleOf(file)->fd, off_t(size)) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int journalSync(sqlite3_file* file, int)
{
    JournalHandle* handle = handleOf(file);
    if (::fsync(handle->fd) != 0)
        return SQLITE_IOERR_FSYNC;
    if (handle->syncFolder) {
        JournalFile::syncFolderOf(handle->path);
        handle->syncFolder = false;
    }
    return SQLITE_OK;
}

int journalFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    struct stat info {};
    if (::fstat(handleOf(file)->fd, &info) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = info.st_size;
    return SQLITE_OK;
}

// SQLite locks the database, never its journal.
int journalLock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int journalCheckReservedLock(sqlite3_file*, int* result)
{
    *result = 0;
    return SQLITE_OK;
}

int journalFileControl(sqlite3_file*, int, void*)
{
    return SQLITE_NOTFOUND;
}

int journalSectorSize(sqlite3_file*)
{
    return 4096;
}

int journalDeviceCharacteristics(sqlite3_file*)
{
    return 0;
}

const sqlite3_io_methods JournalMethods = {
    1,
    journalClose,
    journalRead,
    journalWrite,
    journalTruncate,
    journalSync,
    journalFileSize,
    journalLock,
    journalLock,
    journalCheckReservedLock,
    journalFileControl,
    journalSectorSize,
    journalDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The archive itself: the default layer's file, seen through this one only
// so that the journal's open can find it and read what it says (its size and
// header) through SQLite's own handle.
struct DatabaseFile
{
    SqliteLayer::LayeredFile layered;
    const char* name;
    // The file as it was when opened, for isOpenHere.
    dev_t device;
    ino_t inode;
};

constexpr int RealFileOffset = SqliteLayer::realOffsetAfter(int(std::max(sizeof(DatabaseFile), sizeof(JournalHandle))));

std::mutex& openDatabasesLock()
{
    static std::mutex lock;
    return lock;
}

// Keyed by the name SQLite gave the database's open; its journal's name
// leads back to that same text (sqlite3_filename_database).
std::unordered_map<const char*, sqlite3_file*>& openDatabases()
{
    static std::unordered_map<const char*, sqlite3_file*> files;
    return files;
}

// Every archive file a connection of this process has open, by device and inode.
std::multiset<std::pair<dev_t, ino_t>>& openFiles()
{
    static std::multiset<std::pair<dev_t, ino_t>> files;
    return files;
}

DatabaseFile* databaseOf(sqlite3_file* file)
{
    return reinterpret_cast<DatabaseFile*>(file);
}

int databaseClose(sqlite3_file* file)
{
    {
        const std::lock_guard<std::mutex> guard(openDatabasesLock());
        openDatabases().erase(databaseOf(file)->name);
        const auto held = openFiles().find({databaseOf(file)->device, databaseOf(file)->inode});
        if (held != openFiles().end())
            openFiles().erase(held);
    }
    return SqliteLayer::realOf(file)->pMethods->xClose(SqliteLayer::realOf(file));
}

// Version 1: archives never use a write-ahead log (no shared memory) and
// are not memory-mapped.
const sqlite3_io_methods DatabaseMethods = {
    1,
    databaseClose,
    SqliteLayer::read,
    SqliteLayer::write,
    SqliteLayer::truncate,
    SqliteLayer::sync,
    SqliteLayer::fileSize,
    SqliteLayer::lock,
    SqliteLayer::unlock,
    SqliteLayer::checkReservedLock,
    SqliteLayer::fileControl,
    SqliteLayer::sectorSize,
    SqliteLayer::deviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int refuse(const char* file, const QString& what)
{
    ArchiveFileLayer::recordRefusal(QByteArray(file), what);
    return SQLITE_CANTOPEN;
}

int openJournal(const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    const char* databaseName = sqlite3_filename_database(name);
    struct stat archive {};
    if (!JournalFile::statDatabase(databaseName, archive))
        return SQLITE_CANTOPEN;

    const bool create = (flags & SQLITE_OPEN_CREATE) != 0;
    const bool write = (flags & SQLITE_OPEN_READWRITE) != 0;
    const JournalFile::Access access =
        create ? JournalFile::Access::Create : write ? JournalFile::Access::Write : JournalFile::Access::Read;
    const JournalFile::Opened opened = JournalFile::open(name, access, archive);
    if (!opened.refusal.isEmpty())
        return refuse(name, opened.refusal);
    if (opened.fd < 0)
        return SQLITE_CANTOPEN;

    // Opened to be played back (under the database's exclusive lock, so
    // neither file changes while it is read): only a sound journal is.
    if (access == JournalFile::Access::Write) {
        sqlite3_file* database = nullptr;
        {
            const std::lock_guard<std::mutex> guard(openDatabasesLock());
            const auto found = openDatabases().find(databaseName);
            if (found != openDatabases().end())
                database = found->second;
        }
        if (database == nullptr) {
            ::close(opened.fd);
            return SQLITE_CANTOPEN;
        }
        RollbackJournal::Plan plan;
        const QString damage = RollbackJournal::read(opened.fd, RollbackJournal::factsOf(database), plan);
        if (!damage.isEmpty()) {
            ::close(opened.fd);
            return refuse(name, ArchiveFileLayer::tr("a damaged journal: %1").arg(damage));
        }
    }

    JournalHandle* handle = handleOf(file);
    handle->fd = opened.fd;
    handle->syncFolder = opened.created;
    handle->path = sqlite3_mprintf("%s", name);
    handle->base.pMethods = &JournalMethods;
    if (outFlags)
        *outFlags = flags;
    return SQLITE_OK;
}

int layerOpen(sqlite3_vfs* layer, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    file->pMethods = nullptr;
    // Archives never use a write-ahead log; one beside an archive is someone else's.
    if (flags & SQLITE_OPEN_WAL)
        return refuse(name, ArchiveFileLayer::tr("a write-ahead log, which Quor Vex archives never have"));
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && name != nullptr)
        return openJournal(name, file, flags, outFlags);
    if (!(flags & SQLITE_OPEN_MAIN_DB) || name == nullptr)
        return SqliteLayer::below(layer)->xOpen(SqliteLayer::below(layer), name, file, flags, outFlags);

    DatabaseFile* database = databaseOf(file);
    sqlite3_file* real = SqliteLayer::placeReal(file, RealFileOffset);
    database->name = name;
    const int opened = SqliteLayer::below(layer)->xOpen(SqliteLayer::below(layer), name, real, flags, outFlags);
    if (opened != SQLITE_OK)
        return opened;
    struct stat info {};
    const bool known = ::stat(name, &info) == 0;
    database->device = known ? info.st_dev : 0;
    database->inode = known ? info.st_ino : 0;
    {
        const std::lock_guard<std::mutex> guard(openDatabasesLock());
        openDatabases()[name] = real;
        openFiles().insert({database->device, database->inode});
    }
    file->pMethods = &DatabaseMethods;
    return SQLITE_OK;
}

void registerLayer()
{
    static std::once_flag once;
    static sqlite3_vfs layer{};
    std::call_once(once, [] { SqliteLayer::registerOverDefault(layer, LayerName, RealFileOffset, layerOpen); });
}

} // namespace

QString ArchiveFileLayer::uriFor(const QString& path)
{
    registerLayer();
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(QStringLiteral("vfs=") + QLatin1String(LayerName));
    return QString::fromLatin1(uri.toEncoded());
}

void ArchiveFileLayer::recordRefusal(const QByteArray& file, const QString& what)
{
    lastRefusal = {file, what};
}

void ArchiveFileLayer::clearRefusal()
{
    lastRefusal = {};
}

bool ArchiveFileLayer::hasRefusal()
{
    return !lastRefusal.what.isEmpty();
}

QString ArchiveFileLayer::takeRefusal(const QString& archivePath)
{
    if (!hasRefusal())
        return QString();
    const QString text =
        ArchiveOpenGuard::besideRefusal(archivePath, QFile::decodeName(lastRefusal.file), lastRefusal.what);
    clearRefusal();
    return text;
}

bool ArchiveFileLayer::isOpenHere(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const std::lock_guard<std::mutex> guard(openDatabasesLock());
    return openFiles().count({info.st_dev, info.st_ino}) > 0;
}

bool ArchiveFileLayer::journalBesideIsUsable(const QString& path)
{
    const QByteArray database = QFile::encodeName(ArchiveOpenGuard::sqlitePath(path));
    const QByteArray journal = database + "-journal";
    struct stat archive {};
    if (!JournalFile::statDatabase(database.constData(), archive))
        return true;
    const JournalFile::Opened opened = JournalFile::open(journal.constData(), JournalFile::Access::Read, archive);
    if (opened.fd >= 0)
        ::close(opened.fd);
    if (opened.refusal.isEmpty())
        return true;
    recordRefusal(journal, opened.refusal);
    return false;
}
