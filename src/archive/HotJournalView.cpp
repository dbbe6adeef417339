#include "archive/HotJournalView.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QUrlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const LayerName = "quorvex-rolled-back";

// The rollback journal's form, as SQLite writes and reads it back.
const unsigned char JournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr qint64 JournalHeaderFields = 28;
constexpr quint32 AllRecords = 0xffffffff;
constexpr qint64 PendingByte = 0x40000000;

quint32 bigEndian32(const unsigned char* bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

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

bool isPowerOfTwoBetween(quint32 value, quint32 least, quint32 most)
{
    return value >= least && value <= most && (value & (value - 1)) == 0;
}

// What the rollback of the journal would put back: the size of the database
// and, for each page it restores, where the page's old bytes lie in the journal.
struct Rollback
{
    int journal = -1;
    qint64 pageSize = 0;
    qint64 size = 0;
    QHash<quint32, qint64> pages;
    bool restores = false;

    ~Rollback()
    {
        if (journal >= 0)
            ::close(journal);
    }

    // Reads the journal the way SQLite plays a hot journal back: header after
    // header, each record until the first that is cut short, names page 0 or
    // the lock page, or fails its checksum. The database page size is the
    // journal's, or the file's own when the journal gives none. False when
    // the journal cannot be read or its header is damaged (SQLite would not
    // open the database either).
    bool load(const char* journalPath, qint64 filePageSize)
    {
        journal = ::open(journalPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (journal < 0 || ::fstat(journal, &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        const qint64 journalSize = info.st_size;

        qint64 offset = 0;
        qint64 sector = 0;
        quint32 pagesBefore = 0;
        std::vector<unsigned char> record;
        for (;;) {
            if (sector > 0)
                offset = (offset + sector - 1) / sector * sector;
            unsigned char header[JournalHeaderFields];
            if (offset + JournalHeaderFields > journalSize || !readAt(journal, header, JournalHeaderFields, offset)
                || std::memcmp(header, JournalMagic, sizeof JournalMagic) != 0)
                return true;
            quint32 records = bigEndian32(header + 8);
            const quint32 checksumStart = bigEndian32(header + 12);
            if (sector == 0) {
                sector = bigEndian32(header + 20);
                pageSize = bigEndian32(header + 24) != 0 ? bigEndian32(header + 24) : filePageSize;
                if (!isPowerOfTwoBetween(quint32(sector), 32, 65536)
                    || !isPowerOfTwoBetween(quint32(pageSize), 512, 65536))
                    return false;
                if (offset + sector > journalSize)
                    return true;
                pagesBefore = bigEndian32(header + 16);
                size = qint64(pagesBefore) * pageSize;
                restores = true;
                record.resize(size_t(pageSize + 8));
            } else if (offset + sector > journalSize) {
                return true;
            }
            offset += sector;
            if (records == AllRecords)
                records = quint32((journalSize - sector) / (pageSize + 8));

            const quint32 lockPage = quint32(PendingByte / pageSize + 1);
            for (quint32 n = 0; n < records; ++n) {
                if (offset + pageSize + 8 > journalSize || !readAt(journal, record.data(), pageSize + 8, offset))
                    return true;
                const quint32 page = bigEndian32(record.data());
                const qint64 pageOffset = offset + 4;
                offset += pageSize + 8;
                if (page == 0 || page == lockPage)
                    return true;
                if (page > pagesBefore)
                    continue;
                // SQLite's sum: every 200th byte from the page's end, after the nonce.
                quint32 checksum = checksumStart;
                for (qint64 i = pageSize - 200; i > 0; i -= 200)
                    checksum += record[size_t(4 + i)];
                if (checksum != bigEndian32(record.data() + 4 + pageSize))
                    return true;
                pages.insert(page, pageOffset);
            }
        }
    }

    int read(sqlite3_file* file, unsigned char* out, int amount, qint64 offset) const
    {
        while (amount > 0) {
            if (offset >= size) {
                std::memset(out, 0, size_t(amount));
                return SQLITE_IOERR_SHORT_READ;
            }
            const qint64 inPage = offset % pageSize;
            const int part = int(std::min({qint64(amount), pageSize - inPage, size - offset}));
            const auto saved = pages.constFind(quint32(offset / pageSize + 1));
            if (saved != pages.constEnd()) {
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

// The page size the database file gives in its header (1 stands for 65536).
qint64 filePageSize(sqlite3_file* real)
{
    unsigned char header[100];
    if (real->pMethods->xRead(real, header, sizeof header, 0) != SQLITE_OK)
        return 0;
    const qint64 size = (qint64(header[16]) << 8) | header[17];
    return size == 1 ? 65536 : size;
}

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
        if (!rollback->load(sqlite3_filename_journal(name), filePageSize(view->real))) {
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
