#pragma once

#include <QtGlobal>

#include <atomic>

// Bounds on restoring one compressed buffer: at most maxBytes of output (a
// negative value sets no bound) and, when stop is given, a stop request that is
// looked at between steps of the output, so a large buffer can be abandoned
// while it restores.
struct zekRestoreLimit
{
    qint64 maxBytes = -1;
    const std::atomic<bool>* stop = nullptr;

    [[nodiscard]] bool exceededBy(qint64 size) const { return maxBytes >= 0 && size > maxBytes; }
    [[nodiscard]] bool stopRequested() const { return stop && stop->load(); }
};

enum class zekRestoreResult {
    Restored,    // the input was a whole stream; the output holds what it restores to
    KeptAsGiven, // the input is not the compressor's form at all (a chunk stored as
                 // it was); the output is a copy of it
    Damaged,     // the input is the compressor's form but does not restore (a bad
                 // check, a bad block, cut short); the output is empty
    TooLarge,    // the input restores to more than the limit; the output is empty
    Stopped      // a stop request ended the restoring; the output is empty
};
