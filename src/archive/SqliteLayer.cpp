/*
 * Stacks a SQLite VFS over the default one. The lower VFS is kept in pAppData. Each file block
 * SQLite allocates starts with a LayeredFile and carries the lower VFS's own file realOffset bytes
 * further in. placeReal must point the header at that inner file before any forwarding method
 * runs, because realOf reads only that pointer. Every file method here passes straight down to the
 * real file. registerOverDefault fills in the VFS, taking the caller's open, access and delete and
 * passing all other calls to the lower VFS.
 */
#include "archive/SqliteLayer.h"

#include <algorithm>
#include <climits>

namespace SqliteLayer {

namespace {

int passDelete(sqlite3_vfs* layer, const char* name, int syncDir)
{
    return below(layer)->xDelete(below(layer), name, syncDir);
}

int passAccess(sqlite3_vfs* layer, const char* name, int flags, int* result)
{
    return below(layer)->xAccess(below(layer), name, flags, result);
}

int passFullPathname(sqlite3_vfs* layer, const char* name, int size, char* out)
{
    return below(layer)->xFullPathname(below(layer), name, size, out);
}

int passRandomness(sqlite3_vfs* layer, int size, char* out)
{
    return below(layer)->xRandomness(below(layer), size, out);
}

int passSleep(sqlite3_vfs* layer, int microseconds)
{
    return below(layer)->xSleep(below(layer), microseconds);
}

int passCurrentTime(sqlite3_vfs* layer, double* now)
{
    return below(layer)->xCurrentTime(below(layer), now);
}

// The lower VFS may leave xGetLastError unset; this layer then reports 0 rather than calling
// through a null pointer.
int passGetLastError(sqlite3_vfs* layer, int size, char* out)
{
    return below(layer)->xGetLastError ? below(layer)->xGetLastError(below(layer), size, out) : 0;
}

int passCurrentTimeInt64(sqlite3_vfs* layer, sqlite3_int64* now)
{
    return below(layer)->xCurrentTimeInt64(below(layer), now);
}

} // namespace

// pAppData is set by registerOverDefault to the VFS that was the default at registration time.
sqlite3_vfs* below(sqlite3_vfs* layer)
{
    return static_cast<sqlite3_vfs*>(layer->pAppData);
}

sqlite3_file* realOf(sqlite3_file* file)
{
    return reinterpret_cast<LayeredFile*>(file)->real;
}

// The real file sits inside the same block SQLite allocated: with realOffset 16 and a lower
// szOsFile of 100, the block is 116 bytes and the real file begins at byte 16.
sqlite3_file* placeReal(sqlite3_file* file, int realOffset)
{
    auto* layered = reinterpret_cast<LayeredFile*>(file);
    layered->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realOffset);
    return layered->real;
}

// These methods add nothing of their own; a layer that needs to differ puts its own method in
// place of one of them.
int close(sqlite3_file* file)
{
    return realOf(file)->pMethods->xClose(realOf(file));
}

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}

int truncate(sqlite3_file* file, sqlite3_int64 size)
{
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int sync(sqlite3_file* file, int flags)
{
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int lock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xLock(realOf(file), level);
}

int unlock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xUnlock(realOf(file), level);
}

int checkReservedLock(sqlite3_file* file, int* result)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), result);
}

int fileControl(sqlite3_file* file, int op, void* arg)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}

int sectorSize(sqlite3_file* file)
{
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}

int deviceCharacteristics(sqlite3_file* file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

void registerOverDefault(sqlite3_vfs& vfs, const char* name, int realOffset,
                         int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*),
                         int (*access)(sqlite3_vfs*, const char*, int, int*),
                         int (*remove)(sqlite3_vfs*, const char*, int))
{
    sqlite3_vfs* lower = sqlite3_vfs_find(nullptr);
    // Version 2 only when the lower VFS offers xCurrentTimeInt64; otherwise version 1, and that
    // entry is never set.
    vfs.iVersion = lower->iVersion >= 2 && lower->xCurrentTimeInt64 ? 2 : 1;
    // Room for the layer's own header ahead of the lower file, matching the offset placeReal uses.
    vfs.szOsFile = realOffset + lower->szOsFile;
    // As long a path as the system takes, not the default layer's 512 bytes:
    // an archive saved at a deep path opens again.
    vfs.mxPathname = std::max(lower->mxPathname, PATH_MAX);
    vfs.zName = name;
    vfs.pAppData = lower;
    vfs.xOpen = open;
    // A null remove or access falls back to passing the call down unchanged.
    vfs.xDelete = remove ? remove : passDelete;
    vfs.xAccess = access ? access : passAccess;
    vfs.xFullPathname = passFullPathname;
    vfs.xRandomness = passRandomness;
    vfs.xSleep = passSleep;
    vfs.xCurrentTime = passCurrentTime;
    vfs.xGetLastError = passGetLastError;
    if (vfs.iVersion >= 2)
        vfs.xCurrentTimeInt64 = passCurrentTimeInt64;
    // Registered without making it the default, so it serves only connections that name it.
    sqlite3_vfs_register(&vfs, 0);
}

} // namespace SqliteLayer
