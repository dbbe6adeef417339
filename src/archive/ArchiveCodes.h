#pragma once

// Code sets and result codes shared by the archive's operations and the jobs.
// FileStatus and LogEvent values are stored in archives; never renumber them.

enum FileStatus {
    StatusArchived = 6,
    StatusInProgress = 7,
    StatusUnreadable = 9,
    StatusCopyFailed = 10,
    StatusDeleted = 11
};

enum LogEvent {
    EventFileArchived = 0,
    EventFileExtracted = 1,
    EventPasswordAccepted = 2,
    EventPasswordRejected = 3,
    EventFileRefreshed = 4,
    EventFileDeleted = 5
};

enum CreateArchiveResult {
    CreateFileExists = 0,
    CreateOk = 1,
    CreateCannotDelete = 2,
    CreateCannotOpen = 3
};

enum OpenArchiveResult {
    OpenOk = 1,
    OpenMissing = 4,
    OpenFailed = 9
};

enum LoadFileResult {
    LoadNoFileId = 3,
    LoadArchived = 6,
    LoadAborted = 8,
    LoadUnreadable = 9,
    // The file changed while it was read, and again while it was read once
    // more: nothing of it is to be kept.
    LoadSourceChanged = 10
};

enum ExtractResult {
    ExtractChunkQueryFailed = 0,
    ExtractOk = 1,
    ExtractCannotWrite = 3,
    ExtractNoRecord = 4,
    ExtractCancelled = 8,
    ExtractFileQueryFailed = 9,
    // A chunk restored to fewer bytes than it held when stored (damaged archive).
    ExtractDamagedChunk = 10
};

inline constexpr int ArchiveSchemaVersion = 1;
// Header column h: NULL in archives of builds before it, which never read it,
// so a mark there changes nothing for them. Otherwise an integer whose bits
// each say something about how every chunk of the archive was written (column
// h is declared TEXT, so SQLite keeps the number as its decimal text).
// This bit: every BZip2 chunk is a bzip2 stream (none is kept as it was), so
// one that is not is damage.
inline constexpr int HeaderMarkBZip2ChunksAreStreams = 1;
// What archives this build creates carry in column h.
inline constexpr int HeaderMarks = HeaderMarkBZip2ChunksAreStreams;
inline constexpr int DefaultChunkSize = 1048576;
// Chunks hold at most 2^20 bytes: a longer raw length comes from a damaged or
// hostile archive, and restoring up to it would let one chunk fill the memory.
inline constexpr long long LargestChunkSize = 1048576;
