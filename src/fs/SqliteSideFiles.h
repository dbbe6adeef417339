#pragma once

#include <array>

// The files SQLite keeps beside a database, named after it: the rollback
// journal, and the write-ahead log with its index.
namespace SqliteSideFiles {

inline constexpr std::array<const char*, 3> Suffixes{"-journal", "-wal", "-shm"};

// The longest suffix, in bytes: a database name that leaves less room than
// this in its folder's longest name cannot be written to.
inline constexpr int LongestSuffix = 8;

} // namespace SqliteSideFiles
