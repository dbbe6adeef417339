#pragma once

#include "codec/compression/zekRestoreLimit.h"

#include <QByteArray>

#include <algorithm>
#include <limits>

// One pass of a streaming decompressor over a buffer in memory. The output
// area starts at a first guess and doubles, but never holds more than one byte
// past the limit (that byte tells an exact fit from too much). The library is
// handed at most StepBytes of input and of output per call, so a stop request
// is seen every few milliseconds however large the buffer is.
namespace RestorePass {

inline constexpr qsizetype StepBytes = qsizetype(1) << 20;
inline constexpr qsizetype SmallestArea = 4096;
// A first guess is only a hint (a GZip chunk's length field may claim 4 GiB),
// so the first area never exceeds this; doubling takes it further when needed.
inline constexpr qsizetype LargestFirstArea = qsizetype(4) << 20;

// What one call of the library did with the windows it was given.
struct Window
{
    const char* in = nullptr;
    unsigned int inLeft = 0;
    char* out = nullptr;
    unsigned int outLeft = 0;
};

enum class Step { Going, Ended, Broken };

enum class Outcome { Restored, Broken, TooLarge, Stopped };

// Runs step (Step(Window&)) until the stream ends. Restored leaves the data in
// output; every other outcome leaves output's content undefined (settle()
// empties it). The restoring happens in output's own buffer, so a buffer kept
// from chunk to chunk takes no fresh memory once it has room for a chunk.
template <class StepFunction>
Outcome run(const char* data, qsizetype size, qint64 firstGuess, const zekRestoreLimit& limit, QByteArray& output,
            StepFunction step)
{
    // The area never grows past a quarter of the address range; a limit at or
    // beyond that (up to INT64_MAX) is no bound in practice, and its + 1 would overflow.
    constexpr qint64 LargestArea = std::numeric_limits<qsizetype>::max() / 4;
    const qint64 bound = limit.maxBytes < 0 || limit.maxBytes >= LargestArea ? LargestArea : limit.maxBytes + 1;
    const qint64 firstArea = std::clamp<qint64>(firstGuess, SmallestArea, LargestFirstArea);
    // Input that lies in output's own buffer is restored elsewhere first.
    if (size > 0 && !output.isEmpty() && data >= output.constData() && data < output.constData() + output.size()) {
        QByteArray apart;
        const Outcome outcome = run(data, size, firstGuess, limit, apart, step);
        output = apart;
        return outcome;
    }
    QByteArray& area = output;
    area.resize(qsizetype(std::min(firstArea, bound)));
    qsizetype fed = 0;
    qsizetype written = 0;
    for (;;) {
        if (limit.stopRequested())
            return Outcome::Stopped;
        if (written == area.size()) {
            if (limit.exceededBy(written))
                return Outcome::TooLarge;
            area.resize(qsizetype(std::min<qint64>(qint64(area.size()) * 2, bound)));
        }

        Window window;
        window.in = data + fed;
        window.inLeft = unsigned(std::min(size - fed, StepBytes));
        window.out = area.data() + written;
        window.outLeft = unsigned(std::min(area.size() - written, StepBytes));
        const unsigned int inGiven = window.inLeft;
        const unsigned int outGiven = window.outLeft;
        const Step result = step(window);
        fed += inGiven - window.inLeft;
        written += outGiven - window.outLeft;

        if (limit.exceededBy(written))
            return Outcome::TooLarge;
        if (result == Step::Ended) {
            area.truncate(written);
            return Outcome::Restored;
        }
        // Output room left over with all input taken: the stream was cut short.
        const bool starved = window.outLeft != 0 && fed == size;
        const bool stuck = window.inLeft == inGiven && window.outLeft == outGiven;
        if (result == Step::Broken || starved || stuck)
            return Outcome::Broken;
    }
}

// The result a compressor reports for an outcome; every result but Restored
// leaves the output empty.
inline zekRestoreResult settle(Outcome outcome, QByteArray& output)
{
    switch (outcome) {
    case Outcome::Restored:
        return zekRestoreResult::Restored;
    case Outcome::Broken:
        output.clear();
        return zekRestoreResult::Damaged;
    case Outcome::Stopped:
        output.clear();
        return zekRestoreResult::Stopped;
    case Outcome::TooLarge:
        break;
    }
    output.clear();
    return zekRestoreResult::TooLarge;
}

// Input handed back as it was given, within the limit: copied into output's
// own buffer, so that neither buffer shares the other's and a buffer kept for
// the next chunk stays its own.
inline zekRestoreResult keepAsGiven(const QByteArray& input, QByteArray& output, const zekRestoreLimit& limit)
{
    if (limit.exceededBy(input.size())) {
        output.clear();
        return zekRestoreResult::TooLarge;
    }
    if (&input != &output) {
        output.resize(input.size());
        std::copy_n(input.constData(), input.size(), output.data());
    }
    return zekRestoreResult::KeptAsGiven;
}

} // namespace RestorePass
