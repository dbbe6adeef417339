#include "archive/HotJournalView.h"

#include "archive/ArchiveFileLayer.h"
#include "archive/JournalFile.h"
#include "archive/RollbackJournal.h"

#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LayerName = "quorvex-rolled-back";

bool readAt(int fd, void* buffer, qint64 size, qint64 offset)
{
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, out, size_t(size), off_t(offset));
        if (got <= 0)
            return false;
        out += got;
        size -= got;
        offset += got;
    }
    return true;
}

// The journal as its rollback would apply it, on the descriptor it was checked on.
struct Rollback
{
    int journal = -1;
    RollbackJournal::Plan plan;
    bool restores = false;
    qint64 size = 0;

    ~Rollback()
    {
        if (journal >= 0)
            ::close(journal);
    }

    // False when the journal may not be used (another user's, a link, a
    // pipe) or is damaged; the refusal is recorded for the caller. No
    // journal at all shows the file as it is.
    bool load(const char* databasePath, const char* journalPath, sqlite3_file* database)
    {
        struct stat archive {};
        if (!JournalFile::statDatabase(databasePath, archive))
            return false;
        const RollbackJournal::DatabaseFacts facts = RollbackJournal::factsOf(database);
        JournalFile::Opened opened = JournalFile::open(journalPath, JournalFile::Access::Read, archive);
        if (!opened.refusal.isEmpty()) {
            ArchiveFileLayer::recordRefusal(journalPath, opened.refusal);
            return false;
        }
        if (opened.fd < 0)
            return opened.missing;
        journal = opened.fd;
        const QString damage = RollbackJournal::read(journal, facts, plan);
        if (!damage.isEmpty()) {
            ArchiveFileLayer::recordRefusal(journalPath, ArchiveFileLayer::tr("a damaged journal: %1").arg(damage));
            return false;
        }
        restores = plan.restores;
        size = plan.size;
        return true;
    }

    int read(sqlite3_file* file, unsigned char* out, int amount, qint64 offset) const
    {
        const qint64 pageSize = plan.pageSize;
        while (amount > 0) {
            if (offset >= size) {
                std::memset(out, 0, size_t(amount));
                return SQLITE_IOERR_SHORT_READ;
            }
            const qint64 inPage = offset % pageSize;
            const int part = int(std::min({qint64(amount), pageSize - inPage, size - offset}));
            const auto saved = plan.pages.constFind(quint32(offset / pageSize + 1));
            if (saved != plan.pages.constEnd()) {
                if (!readAt(journal, out, part, *saved + inPage))
                    return SQLITE_IOERR_READ;
            } else {
                // Past the file's end the rollback would have grown it with zero bytes, as this read gives.
                const int result = file->pMethods->xRead(file, out, part, offset);
                if (result != SQLITE_OK && result != SQLITE_IOERR_SHORT_READ)
                    return result;
            }
            out += part;
            amount -= part;
            offset += part;
        }
        return SQLITE_OK;
    }
};

// Every file the layer opens: the database gets its rollback, any other file
// (SQLite's own temporary files) is passed straight through.
struct ViewFile
{
    sqlite3_file base;
    sqlite3_file* real;
    Rollback* rollback;
};

constexpr int RealFileOffset = int((sizeof(ViewFile) + 7) / 8 * 8);

sqlite3_vfs& layer();

sqlite3_vfs* lower()
{
    return static_cast<sqlite3_vfs*>(layer().pAppData);
}

ViewFile* viewOf(sqlite3_file* file)
{
    return reinterpret_cast<ViewFile*>(file);
}

sqlite3_file* realOf(sqlite3_file* file)
{
    return viewOf(file)->real;
}

int viewClose(sqlite3_file* file)
{
    const int result = realOf(file)->pMethods->xClose(realOf(file));
    delete viewOf(file)->rollback;
    viewOf(file)->rollback = nullptr;
    return result;
}

int viewRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    const Rollback* rollback = viewOf(file)->rollback;
    if (rollback && rollback->restores)
        return rollback->read(realOf(file), static_cast<unsigned char*>(buffer), amount, offset);
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int viewWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (viewOf(file)->rollback)
        return SQLITE_READONLY;
    return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}

int viewTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    if (viewOf(file)->rollback)
        return SQLITE_READONLY;
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int viewSync(sqlite3_file* file, int flags)
{
    if (viewOf(file)->rollback)
        return SQLITE_OK;
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int viewFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    const Rollback* rollback = viewOf(file)->rollback;
    if (rollback && rollback->restores) {
        *size = rollback->size;
        return SQLITE_OK;
    }
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int viewLock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xLock(realOf(file), level);
}

int viewUnlock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xUnlock(realOf(file), level);
}

int viewCheckReservedLock(sqlite3_file* file, int* result)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), result);
}

int viewFileControl(sqlite3_file* file, int op, void* arg)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}

int viewSectorSize(sqlite3_file* file)
{
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}

int viewDeviceCharacteristics(sqlite3_file* file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

// Version 1: no shared memory (no WAL) and no memory mapping, so every page
// SQLite reads comes through viewRead.
const sqlite3_io_methods ViewMethods = {
    1,
    viewClose,
    viewRead,
    viewWrite,
    viewTruncate,
    viewSync,
    viewFileSize,
    viewLock,
    viewUnlock,
    viewCheckReservedLock,
    viewFileControl,
    viewSectorSize,
    viewDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int layerOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    ViewFile* view = viewOf(file);
    view->base.pMethods = nullptr;
    view->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealFileOffset);
    view->rollback = nullptr;
    const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (database)
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;

    const int opened = lower()->xOpen(lower(), name, view->real, flags, outFlags);
    if (opened != SQLITE_OK)
        return opened;
    if (database) {
        auto rollback = std::make_unique<Rollback>();
        if (!rollback->load(name, sqlite3_filename_journal(name), view->real)) {
            view->real->pMethods->xClose(view->real);
            return SQLITE_CANTOPEN;
        }
        view->rollback = rollback.release();
    }
    view->base.pMethods = &ViewMethods;
    return SQLITE_OK;
}

// The journal is the view's to read: for SQLite there is none, so it neither
// tries to roll it back nor asks for leave to.
int layerAccess(sqlite3_vfs*, const char* name, int flags, int* result)
{
    static const char JournalSuffix[] = "-journal";
    const size_t length = std::strlen(name);
    const size_t suffixLength = sizeof JournalSuffix - 1;
    if (length > suffixLength && std::strcmp(name + length - suffixLength, JournalSuffix) == 0) {
        *result = 0;
        return SQLITE_OK;
    }
    return lower()->xAccess(lower(), name, flags, result);
}

int layerDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return lower()->xDelete(lower(), name, syncDir);
}

int layerFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return lower()->xFullPathname(lower(), name, size, out);
}

int layerRandomness(sqlite3_vfs*, int size, char* out)
{
    return lower()->xRandomness(lower(), size, out);
}

int layerSleep(sqlite3_vfs*, int microseconds)
{
    return lower()->xSleep(lower(), microseconds);
}

int layerCurrentTime(sqlite3_vfs*, double* now)
{
    return lower()->xCurrentTime(lower(), now);
}

int layerGetLastError(sqlite3_vfs*, int size, char* out)
{
    return lower()->xGetLastError ? lower()->xGetLastError(lower(), size, out) : 0;
}

sqlite3_vfs& layer()
{
    static sqlite3_vfs vfs{};
    return vfs;
}

void registerLayer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& vfs = layer();
        vfs.iVersion = 1;
        vfs.szOsFile = RealFileOffset + below->szOsFile;
        vfs.mxPathname = below->mxPathname;
        vfs.zName = LayerName;
        vfs.pAppData = below;
        vfs.xOpen = layerOpen;
        vfs.xDelete = layerDelete;
        vfs.xAccess = layerAccess;
        vfs.xFullPathname = layerFullPathname;
        vfs.xRandomness = layerRandomness;
        vfs.xSleep = layerSleep;
        vfs.xCurrentTime = layerCurrentTime;
        vfs.xGetLastError = layerGetLastError;
        sqlite3_vfs_register(&vfs, 0);
    });
}

} // namespace

namespace HotJournalView {

QString uriFor(const QString& path)
{
    registerLayer();
    QUrl uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    uri.setQuery(QStringLiteral("vfs=") + QLatin1String(LayerName));
    return QString::fromLatin1(uri.toEncoded());
}

} // namespace HotJournalView
