#include "archive/ArchiveFileLayer.h"

#include "archive/ArchiveOpenGuard.h"
#include "archive/JournalFile.h"
#include "archive/OpenArchiveFiles.h"
#include "archive/RollbackJournal.h"
#include "archive/SqliteLayer.h"
#include "fs/DiskFlush.h"
#include "fs/FileIo.h"
#include "fs/SqliteSideFiles.h"
#include "fs/SourceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LayerName = "quorvex-archive";
// The URI parameter giving the descriptor a job holds the new archive on.
const char* const HeldParameter = "held";

struct Refusal
{
    QByteArray file;
    QString what;
    // The archive's own file, not one beside it.
    bool itself = false;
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

std::mutex& closedJournalsLock()
{
    static std::mutex lock;
    return lock;
}

// SQLite closes a journal before it deletes it by name: the descriptor is
// kept, by the journal's name, until the delete (or the archive's close), so
// that the delete acts on that very file.
std::map<std::string, int>& closedJournals()
{
    static std::map<std::string, int> journals;
    return journals;
}

void keepClosedJournal(const char* path, int fd)
{
    const std::lock_guard<std::mutex> guard(closedJournalsLock());
    const auto [entry, added] = closedJournals().emplace(path, fd);
    if (!added) {
        ::close(entry->second);
        entry->second = fd;
    }
}

int takeClosedJournal(const char* path)
{
    const std::lock_guard<std::mutex> guard(closedJournalsLock());
    const auto found = closedJournals().find(path);
    if (found == closedJournals().end())
        return -1;
    const int fd = found->second;
    closedJournals().erase(found);
    return fd;
}

thread_local QStringList journalsLeft;

int journalClose(sqlite3_file* file)
{
    JournalHandle* handle = handleOf(file);
    if (handle->fd >= 0)
        keepClosedJournal(handle->path, handle->fd);
    handle->fd = -1;
    sqlite3_free(handle->path);
    handle->path = nullptr;
    return SQLITE_OK;
}

int journalRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    const qint64 done = FileIo::readFullAt(handleOf(file)->fd, buffer, amount, offset);
    if (done < 0)
        return SQLITE_IOERR_READ;
    if (done < amount) {
        // SQLite relies on the rest being zero on a short read.
        std::memset(static_cast<char*>(buffer) + done, 0, size_t(amount - done));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int journalWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (FileIo::writeWholeAt(handleOf(file)->fd, buffer, amount, offset))
        return SQLITE_OK;
    return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int journalTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return ::ftruncate(handleOf(file)->fd, off_t(size)) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int journalSync(sqlite3_file* file, int)
{
    JournalHandle* handle = handleOf(file);
    if (!DiskFlush::descriptor(handle->fd))
        return SQLITE_IOERR_FSYNC;
    if (handle->syncFolder) {
        // A folder that cannot be opened is passed over, as SQLite's own
        // layer does; one that cannot be synced fails the sync.
        if (!DiskFlush::folderHolding(QByteArray(handle->path)) && errno != EACCES && errno != EPERM)
            return SQLITE_IOERR_DIR_FSYNC;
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
    // The file as it was when opened, for ArchiveOpenGuard::isOpenHere.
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

DatabaseFile* databaseOf(sqlite3_file* file)
{
    return reinterpret_cast<DatabaseFile*>(file);
}

int databaseClose(sqlite3_file* file)
{
    DatabaseFile* database = databaseOf(file);
    {
        const std::lock_guard<std::mutex> guard(openDatabasesLock());
        openDatabases().erase(database->name);
    }
    // A journal SQLite closed and never deleted (its transaction did not end).
    const int journal = takeClosedJournal(sqlite3_filename_journal(database->name));
    if (journal >= 0)
        ::close(journal);
    const int closed = SqliteLayer::close(file);
    // Once SQLite's own close has given up this connection's locks.
    OpenArchiveFiles::closed(database->device, database->inode);
    return closed;
}

const sqlite3_io_methods DatabaseMethods = [] {
    sqlite3_io_methods methods = SqliteLayer::passThroughMethods();
    methods.xClose = databaseClose;
    return methods;
}();

// The file a job holds for the database SQLite names name, when uriFor said
// it is one; a descriptor no longer held is no file at all.
std::optional<OpenArchiveFiles::Held> heldFor(const char* name)
{
    const sqlite3_int64 fd = sqlite3_uri_int64(name, HeldParameter, -1);
    if (fd < 0)
        return std::nullopt;
    return OpenArchiveFiles::heldOn(int(fd)).value_or(OpenArchiveFiles::Held{});
}

bool nameLeadsTo(const char* name, const OpenArchiveFiles::Held& held)
{
    struct stat info {};
    return ::lstat(name, &info) == 0 && info.st_dev == held.device && info.st_ino == held.inode;
}

// Whether real, just opened by name, is the held file. A lock SQLite takes
// through real is seen from the held descriptor only when both are one file:
// an open file description's lock conflicts even with this process's own
// record locks. Nothing but SQLite's own handle touches real, so no lock of
// another connection is dropped. A system without such locks has the name
// looked at again instead.
bool isOpenOn(sqlite3_file* real, const char* name, const OpenArchiveFiles::Held& held)
{
    struct stat info {};
    if (held.fd < 0 || ::fstat(held.fd, &info) != 0 || info.st_dev != held.device || info.st_ino != held.inode)
        return false;
    if (real->pMethods->xLock(real, SQLITE_LOCK_SHARED) != SQLITE_OK)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // SQLite's lock bytes: the pending byte, the reserved byte and the shared range.
    probe.l_start = 0x40000000;
    probe.l_len = 512;
    const bool asked = ::fcntl(held.fd, F_OFD_GETLK, &probe) == 0;
    const bool same = asked ? probe.l_type != F_UNLCK : errno == EINVAL && nameLeadsTo(name, held);
    real->pMethods->xUnlock(real, SQLITE_LOCK_NONE);
    return same;
}

// The default layer looks at every file it opens on the descriptor it then
// uses (its fstat, before it takes the file's locks); while a DescriptorLook
// lives, the last such look of its thread is kept.
sqlite3_syscall_ptr defaultFstat = nullptr;
thread_local std::optional<struct stat>* lookTaker = nullptr;

int fstatSeen(int fd, struct stat* info)
{
    const int result = reinterpret_cast<int (*)(int, struct stat*)>(defaultFstat)(fd, info);
    if (result == 0 && lookTaker != nullptr)
        *lookTaker = *info;
    return result;
}

void watchDefaultLooks()
{
    sqlite3_vfs* lower = sqlite3_vfs_find(nullptr);
    if (lower == nullptr || lower->iVersion < 3 || lower->xGetSystemCall == nullptr)
        return;
    defaultFstat = lower->xGetSystemCall(lower, "fstat");
    if (defaultFstat != nullptr
        && lower->xSetSystemCall(lower, "fstat", reinterpret_cast<sqlite3_syscall_ptr>(fstatSeen)) != SQLITE_OK)
        defaultFstat = nullptr;
}

class DescriptorLook
{
public:
    DescriptorLook() { lookTaker = &mbr_seen; }
    ~DescriptorLook() { lookTaker = nullptr; }
    DescriptorLook(const DescriptorLook&) = delete;
    DescriptorLook& operator=(const DescriptorLook&) = delete;
    std::optional<struct stat> taken() const { return mbr_seen; }

private:
    std::optional<struct stat> mbr_seen;
};

std::function<void(const QString&)>& beforeHeldOpen()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

int refuse(const char* file, const QString& what)
{
    ArchiveFileLayer::recordRefusal(QByteArray(file), what);
    return SQLITE_CANTOPEN;
}

int openJournal(const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    const char* databaseName = sqlite3_filename_database(name);
    struct stat archive {};
    // A new archive's bits and owner are those of the job's file, whatever
    // stands at its name.
    const std::optional<OpenArchiveFiles::Held> held = heldFor(databaseName);
    if (held ? held->fd < 0 || ::fstat(held->fd, &archive) != 0 : !JournalFile::statDatabase(databaseName, archive))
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
    const std::optional<OpenArchiveFiles::Held> held = heldFor(name);
    const auto refuseHeld = [&] {
        lastRefusal = {QByteArray(name),
                       ArchiveFileLayer::tr("\"%1\", the file it was being built in, was moved or replaced")
                           .arg(QFile::decodeName(held->path.isEmpty() ? QByteArray(name) : held->path)),
                       true};
        return SQLITE_CANTOPEN;
    };
    if (held) {
        if (beforeHeldOpen())
            beforeHeldOpen()(QFile::decodeName(name));
        // The job made the file: nothing is to be made at a name it left.
        flags &= ~SQLITE_OPEN_CREATE;
    }
    DescriptorLook look;
    const int opened = SqliteLayer::below(layer)->xOpen(SqliteLayer::below(layer), name, real, flags, outFlags);
    const std::optional<struct stat> openedFile = look.taken();
    if (opened != SQLITE_OK)
        return held && !nameLeadsTo(name, *held) ? refuseHeld() : opened;
    // The default layer opens by name, never through a link: a new archive
    // is used only when that open found the job's own file.
    if (held && !isOpenOn(real, name, *held)) {
        real->pMethods->xClose(real);
        return refuseHeld();
    }
    if (held) {
        database->device = held->device;
        database->inode = held->inode;
    } else {
        // The file SQLite's descriptor is open on, whatever stands at the
        // name by now; looked at by name only should the default layer not
        // have looked at its descriptor.
        struct stat info {};
        if (openedFile)
            info = *openedFile;
        const bool known = openedFile || ::stat(name, &info) == 0;
        database->device = known ? info.st_dev : 0;
        database->inode = known ? info.st_ino : 0;
    }
    {
        const std::lock_guard<std::mutex> guard(openDatabasesLock());
        openDatabases()[name] = real;
    }
    OpenArchiveFiles::opened(database->device, database->inode);
    file->pMethods = &DatabaseMethods;
    return SQLITE_OK;
}

// SQLite deletes a journal it is done with by name; one it closed here is
// cleared and unnamed through its own descriptor instead. A commit is done
// once its journal is harmless, whatever became of the name.
int layerDelete(sqlite3_vfs* layer, const char* name, int syncDir)
{
    const int journal = takeClosedJournal(name);
    if (journal < 0)
        return SqliteLayer::below(layer)->xDelete(SqliteLayer::below(layer), name, syncDir);
    const JournalFile::Retired retired = JournalFile::retire(name, journal, syncDir != 0);
    ::close(journal);
    if (!retired.harmless)
        return SQLITE_IOERR_DELETE;
    if (!retired.left.isEmpty())
        journalsLeft.append(ArchiveFileLayer::tr("The journal \"%1\" could not be removed (%2); it holds nothing "
                                                 "that would be played back.")
                                .arg(QFile::decodeName(name), retired.left));
    // As for a new journal's folder (see journalSync).
    if (retired.folderError != 0 && retired.folderError != EACCES && retired.folderError != EPERM)
        return SQLITE_IOERR_DIR_FSYNC;
    return SQLITE_OK;
}

// What no job reads as a source: an archive of this process, which grows
// with every chunk stored while it is read, and the files SQLite keeps beside one.
QString sourceRefusal(const QByteArray& path, const struct stat& status)
{
    if (OpenArchiveFiles::isArchive(status.st_dev, status.st_ino))
        return ArchiveFileLayer::tr("the archive being written");
    for (const char* suffix : SqliteSideFiles::Suffixes) {
        struct stat archive {};
        if (path.endsWith(suffix) && ::stat(path.chopped(qsizetype(std::strlen(suffix))).constData(), &archive) == 0
            && OpenArchiveFiles::isArchive(archive.st_dev, archive.st_ino))
            return ArchiveFileLayer::tr("part of the archive being written");
    }
    return QString();
}

const SourceFile::Fence ArchiveSources{sourceRefusal, OpenArchiveFiles::closeOrKeep};

void registerLayer()
{
    static std::once_flag once;
    static sqlite3_vfs layer{};
    std::call_once(once, [] {
        SqliteLayer::registerOverDefault(layer, LayerName, RealFileOffset, layerOpen, nullptr, layerDelete);
        watchDefaultLooks();
        SourceFile::setFence(&ArchiveSources);
    });
}

} // namespace

QString ArchiveFileLayer::uriFor(const QString& path)
{
    registerLayer();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QUrl uri = QUrl::fromLocalFile(absolute);
    QString query = QStringLiteral("vfs=") + QLatin1String(LayerName);
    // SQLite resolves links in the name it opens: the held file is found by
    // its descriptor, not by that name.
    if (const std::optional<OpenArchiveFiles::Held> held = OpenArchiveFiles::heldAt(QFile::encodeName(absolute)))
        query += QLatin1Char('&') + QLatin1String(HeldParameter) + QLatin1Char('=') + QString::number(held->fd);
    uri.setQuery(query);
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
    const QString text = lastRefusal.itself ? lastRefusal.what
                                : ArchiveOpenGuard::besideRefusal(archivePath, QFile::decodeName(lastRefusal.file),
                                                                  lastRefusal.what);
    clearRefusal();
    return text;
}

ArchiveFileLayer::HeldFile::HeldFile(const QString& path, int fd)
    : mbr_path(QFile::encodeName(QFileInfo(path).absoluteFilePath()))
{
    mbr_held = OpenArchiveFiles::hold(mbr_path, fd);
}

ArchiveFileLayer::HeldFile::~HeldFile()
{
    if (mbr_held)
        OpenArchiveFiles::release(mbr_path);
}

bool ArchiveFileLayer::isHeld(const QString& path)
{
    return OpenArchiveFiles::heldAt(QFile::encodeName(QFileInfo(path).absoluteFilePath())).has_value();
}

QStringList ArchiveFileLayer::takeJournalsLeft()
{
    return std::exchange(journalsLeft, QStringList());
}

void ArchiveFileLayer::setBeforeHeldOpenForTesting(std::function<void(const QString& path)> hook)
{
    beforeHeldOpen() = std::move(hook);
}

bool ArchiveFileLayer::journalBesideIsUsable(const QString& path)
{
    const QByteArray database = QFile::encodeName(ArchiveOpenGuard::sqlitePath(path));
    const QByteArray journal = database + "-journal";
    struct stat archive {};
    // Beside an empty archive SQLite never reads a journal (see RollbackJournal::read).
    if (!JournalFile::statDatabase(database.constData(), archive) || archive.st_size == 0)
        return true;
    const JournalFile::Opened opened = JournalFile::open(journal.constData(), JournalFile::Access::Read, archive);
    if (opened.fd >= 0)
        ::close(opened.fd);
    if (opened.refusal.isEmpty())
        return true;
    recordRefusal(journal, opened.refusal);
    return false;
}
