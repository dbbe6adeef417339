#include "codec/compression/zekBZIP2.h"

#include "codec/compression/RestorePass.h"

#include <QFile>

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWorkFactor = 30;
constexpr size_t kFilePiece = 1048576;

FILE* openFile(const QString& path, const char* mode)
{
    return std::fopen(QFile::encodeName(path).constData(), mode);
}

// bzip2 takes its source as char* but only reads it; going through constData()
// spares a shared chunk the copy that data() would make.
char* sourceOf(const QByteArray& input)
{
    return const_cast<char*>(input.constData());
}

// bzip2 asks for 1 % + 600 bytes of room; 10 % + 600 leaves enough for random
// data, so bzip2 only fails when it refuses the call itself (a level outside
// 1..9, no memory). 0 when the room does not fit bzip2's unsigned count.
unsigned int roomFor(const QByteArray& input)
{
    const double room = double(input.size()) * 1.1 + 600;
    return room >= double(UINT_MAX) ? 0u : static_cast<unsigned int>(room);
}

} // namespace

zekBZIP2::~zekBZIP2() = default;

void zekBZIP2::setCompLevel(int level)
{
    mbr_level = std::clamp(level, 0, 9);
}

QByteArray zekBZIP2::compressBuffer(QByteArray& input)
{
    QByteArray output;
    compressBuffer(input, output, mbr_level);
    return output;
}

QByteArray zekBZIP2::decompressBuffer(QByteArray& input)
{
    QByteArray output;
    decompressBuffer(input, output);
    return output;
}

// When bzip2 refuses the call the data is kept as it is.
void zekBZIP2::compressBuffer(QByteArray& input, QByteArray& output, int level)
{
    unsigned int capacity = roomFor(input);
    if (capacity == 0) {
        output = input;
        return;
    }
    QByteArray area(qsizetype(capacity), Qt::Uninitialized);
    const int result = BZ2_bzBuffToBuffCompress(area.data(), &capacity, sourceOf(input),
                                                static_cast<unsigned int>(input.size()), level, 0, kWorkFactor);
    if (result == BZ_OK) {
        area.truncate(qsizetype(capacity));
        output = area;
    } else {
        output = input;
    }
}

void zekBZIP2::decompressBuffer(QByteArray& input, QByteArray& output)
{
    (void)decompressBuffer(input, output, zekRestoreLimit());
}

// Input that is not a bzip2 stream comes back as it was given: that is how a
// chunk the compressor left as it was is read back. Input that begins as one
// and does not restore (a bad check, a bad block, cut short) is damage. Bytes
// after the end of the stream (the cipher form's zero byte) are ignored. One
// pass over the stream: the library's buffer call has to start again from the
// beginning whenever its output area turns out too small.
zekRestoreResult zekBZIP2::decompressBuffer(const QByteArray& input, QByteArray& output,
                                            const zekRestoreLimit& limit)
{
    bz_stream stream{};
    // small 0: the library's normal decoder, about twice as fast as its
    // low-memory one for the same bytes; it holds 3.6 MB while a chunk restores.
    RestorePass::Outcome outcome = RestorePass::Outcome::Broken;
    if (BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK) {
        auto step = [&stream](RestorePass::Window& window) {
            stream.next_in = const_cast<char*>(window.in);
            stream.avail_in = window.inLeft;
            stream.next_out = window.out;
            stream.avail_out = window.outLeft;
            const int result = BZ2_bzDecompress(&stream);
            window.inLeft = stream.avail_in;
            window.outLeft = stream.avail_out;
            if (result == BZ_STREAM_END)
                return RestorePass::Step::Ended;
            return result == BZ_OK ? RestorePass::Step::Going : RestorePass::Step::Broken;
        };
        outcome = RestorePass::run(input.constData(), input.size(), 2 * qint64(input.size()), limit, output, step);
        BZ2_bzDecompressEnd(&stream);
    }

    if (outcome == RestorePass::Outcome::Broken && !beginsAsStream(input))
        return RestorePass::keepAsGiven(input, output, limit);
    return RestorePass::settle(outcome, output);
}

// The stream header ("BZh" and the block size digit) followed by the magic of
// a first block or of the end of an empty stream: 80 bits that data kept as it
// was begins with only when it is itself bzip2 data (or once in 2^80 by
// chance). The compressor keeps data as it was only when bzip2 refuses the call
// (a level outside 1..9, which the settings never give, or no memory).
bool zekBZIP2::beginsAsStream(const QByteArray& input)
{
    static const QByteArray BlockMagic = QByteArray::fromHex("314159265359");
    static const QByteArray EndMagic = QByteArray::fromHex("177245385090");
    if (input.size() < 10 || !input.startsWith("BZh") || input.at(3) < '1' || input.at(3) > '9')
        return false;
    const QByteArrayView magic = QByteArrayView(input).sliced(4, 6);
    return magic == BlockMagic || magic == EndMagic;
}

// The file forms write a plain bzip2 file at block size 9; mbr_level is not used.
int zekBZIP2::doCompress(QString inputPath, QString outputPath)
{
    // The input is opened first so that an unreadable input leaves no empty output behind.
    FILE* in = openFile(inputPath, "rb");
    if (!in)
        return 0;
    FILE* out = openFile(outputPath, "wb");
    if (!out) {
        std::fclose(in);
        return 0;
    }

    int error = BZ_OK;
    BZFILE* stream = BZ2_bzWriteOpen(&error, out, 9, 0, kWorkFactor);
    bool ok = error == BZ_OK;
    if (ok) {
        std::vector<char> piece(kFilePiece);
        for (;;) {
            const size_t got = std::fread(piece.data(), 1, piece.size(), in);
            if (got > 0) {
                BZ2_bzWrite(&error, stream, piece.data(), int(got));
                if (error != BZ_OK) {
                    ok = false;
                    break;
                }
            }
            if (got < piece.size()) {
                ok = !std::ferror(in);
                break;
            }
        }
        // Closing flushes the stream; an I/O error there is a failure too.
        BZ2_bzWriteClose(&error, stream, ok ? 0 : 1, nullptr, nullptr);
        ok = ok && error == BZ_OK;
    }
    std::fclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    return ok ? 1 : 0;
}

int zekBZIP2::doDecompress(QString inputPath, QString outputPath)
{
    FILE* in = openFile(inputPath, "rb");
    if (!in)
        return 0;
    FILE* out = openFile(outputPath, "wb");
    if (!out) {
        std::fclose(in);
        return 0;
    }

    int error = BZ_OK;
    BZFILE* stream = BZ2_bzReadOpen(&error, in, 0, 0, nullptr, 0);
    bool ok = false;
    if (error == BZ_OK) {
        std::vector<char> piece(kFilePiece);
        for (;;) {
            const int got = BZ2_bzRead(&error, stream, piece.data(), int(piece.size()));
            if (error != BZ_OK && error != BZ_STREAM_END)
                break; // damaged or cut short: what was written stays
            if (got > 0 && std::fwrite(piece.data(), 1, size_t(got), out) != size_t(got))
                break;
            if (error == BZ_STREAM_END) {
                ok = true;
                break;
            }
        }
        int closeError = BZ_OK;
        BZ2_bzReadClose(&closeError, stream);
    }
    std::fclose(in);
    if (std::fclose(out) != 0)
        ok = false;
    return ok ? 1 : 0;
}

// The blocks bzip2 asks for through its allocation hooks, kept when it gives
// them back: the next stream at the same level asks for the same sizes and is
// handed the same blocks, already mapped.
class zekBZIP2Compressor::KeptBlocks
{
public:
    KeptBlocks() = default;
    ~KeptBlocks()
    {
        for (const Block& block : mbr_blocks)
            std::free(block.memory);
    }
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    void attachTo(bz_stream& stream)
    {
        stream.bzalloc = &KeptBlocks::take;
        stream.bzfree = &KeptBlocks::giveBack;
        stream.opaque = this;
    }

private:
    struct Block
    {
        void* memory;
        size_t size;
        bool taken;
    };

    // The smallest free block that holds the request, or a new one.
    static void* take(void* opaque, int items, int size)
    {
        auto* self = static_cast<KeptBlocks*>(opaque);
        const size_t wanted = size_t(items) * size_t(size);
        Block* best = nullptr;
        for (Block& block : self->mbr_blocks) {
            if (!block.taken && block.size >= wanted && (!best || block.size < best->size))
                best = &block;
        }
        if (!best) {
            void* memory = std::malloc(wanted);
            if (!memory)
                return nullptr;
            self->mbr_blocks.push_back({memory, wanted, false});
            best = &self->mbr_blocks.back();
        }
        best->taken = true;
        return best->memory;
    }

    static void giveBack(void* opaque, void* memory)
    {
        auto* self = static_cast<KeptBlocks*>(opaque);
        for (Block& block : self->mbr_blocks) {
            if (block.memory == memory) {
                block.taken = false;
                return;
            }
        }
    }

    std::vector<Block> mbr_blocks;
};

zekBZIP2Compressor::zekBZIP2Compressor(int level)
    : mbr_blocks(std::make_unique<KeptBlocks>())
    , mbr_level(level)
{
}

zekBZIP2Compressor::~zekBZIP2Compressor() = default;

// BZ2_bzBuffToBuffCompress's steps (set up, one finishing call into room
// enough, end) with the kept blocks, so its bytes and its refusals are the same.
void zekBZIP2Compressor::compress(const QByteArray& input, QByteArray& output)
{
    const unsigned int capacity = roomFor(input);
    bz_stream stream{};
    mbr_blocks->attachTo(stream);
    if (capacity == 0 || &input == &output || BZ2_bzCompressInit(&stream, mbr_level, 0, kWorkFactor) != BZ_OK) {
        QByteArray source = input;
        zekBZIP2::compressBuffer(source, output, mbr_level);
        return;
    }
    output.resize(qsizetype(capacity));
    stream.next_in = sourceOf(input);
    stream.avail_in = static_cast<unsigned int>(input.size());
    stream.next_out = output.data();
    stream.avail_out = capacity;
    const int result = BZ2_bzCompress(&stream, BZ_FINISH);
    BZ2_bzCompressEnd(&stream);
    if (result == BZ_STREAM_END)
        output.resize(qsizetype(capacity - stream.avail_out));
    else
        output = input;
}
