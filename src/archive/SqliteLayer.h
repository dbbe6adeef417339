#pragma once

#include <sqlite3.h>

// What the file layers this program puts over SQLite's default one share. A
// file of such a layer begins with LayeredFile; the default layer's own file
// (real) lies behind the layer's struct in the block SQLite gives the open.
// The layer's sqlite3_vfs keeps the default one in pAppData.
namespace SqliteLayer {

struct LayeredFile
{
    sqlite3_file base;
    sqlite3_file* real;
};

// The offset of the real file in the block, behind a layer struct of ownSize bytes.
constexpr int realOffsetAfter(int ownSize)
{
    return (ownSize + 7) / 8 * 8;
}

sqlite3_vfs* below(sqlite3_vfs* layer);
sqlite3_file* realOf(sqlite3_file* file);
// Points the file's real member into its block, realOffset bytes in.
sqlite3_file* placeReal(sqlite3_file* file, int realOffset);

// File methods that only pass the call to the real file.
int close(sqlite3_file* file);
int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset);
int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset);
int truncate(sqlite3_file* file, sqlite3_int64 size);
int sync(sqlite3_file* file, int flags);
int fileSize(sqlite3_file* file, sqlite3_int64* size);
int lock(sqlite3_file* file, int level);
int unlock(sqlite3_file* file, int level);
int checkReservedLock(sqlite3_file* file, int* result);
int fileControl(sqlite3_file* file, int op, void* arg);
int sectorSize(sqlite3_file* file);
int deviceCharacteristics(sqlite3_file* file);

// The method table of a layered file that passes every call to its real
// file, for a layer to replace the methods it has its own of. Version 1:
// archives never use a write-ahead log (no shared memory) and are not
// memory-mapped, so every page SQLite reads or writes goes through xRead and
// xWrite.
constexpr sqlite3_io_methods passThroughMethods()
{
    return {
        1,
        close,
        read,
        write,
        truncate,
        sync,
        fileSize,
        lock,
        unlock,
        checkReservedLock,
        fileControl,
        sectorSize,
        deviceCharacteristics,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
}

// Fills vfs as a layer named name over the default one, whose files take
// realOffset bytes before the default layer's own, with open (and access and
// remove, when given) of its own and every other method passed through; then
// registers it, not as the default. Called once per layer.
void registerOverDefault(sqlite3_vfs& vfs, const char* name, int realOffset,
                         int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*),
                         int (*access)(sqlite3_vfs*, const char*, int, int*) = nullptr,
                         int (*remove)(sqlite3_vfs*, const char*, int) = nullptr);

} // namespace SqliteLayer
