// Feeds one chunk straight into the chunk pipeline's restore with the limits
// extraction uses, so the fuzzer reaches every form of a compressed chunk
// (the archive target's chunks are enciphered, and a mutated one seldom
// deciphers). The first byte picks the compression type, the next two the raw
// length the chunk row would claim; the rest is the deciphered chunk.

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"
#include "codec/compression/zekBZIP2.h"

#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "restore fuzz target: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t HeaderBytes = 3;
    if (size < HeaderBytes)
        return 0;
    const int compression = data[0] % 4; // 3 is a type no build knows
    const qint64 rawLength = qFromBigEndian<quint16>(data + 1);
    const QByteArray chunk(reinterpret_cast<const char*>(data + HeaderBytes), qsizetype(size - HeaderBytes));

    zekArchive archive;
    zekRestoreLimit limit;
    limit.maxBytes = rawLength + 1;
    limit.stop = &archive.mbr_cancel;
    QByteArray restored("stale");
    switch (archive.uncompressData(chunk, restored, compression, limit)) {
    case zekRestoreResult::Restored:
        if (compression == CompNone || restored.size() > limit.maxBytes)
            fail("a restored stream beyond its limit, or from no compressor");
        break;
    case zekRestoreResult::KeptAsGiven:
        if (restored != chunk || (compression != CompNone && compression != CompBZip2))
            fail("a chunk kept as given that is not the input, or from GZip");
        if (compression == CompBZip2 && zekBZIP2::beginsAsStream(chunk))
            fail("a chunk that begins as a bzip2 stream kept as given");
        break;
    case zekRestoreResult::Damaged:
    case zekRestoreResult::TooLarge:
    case zekRestoreResult::Stopped:
        if (!restored.isEmpty())
            fail("a refused chunk left output behind");
        break;
    }
    return 0;
}
