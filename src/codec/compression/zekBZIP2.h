#pragma once

#include "codec/compression/zekRestoreLimit.h"
#include "codec/compression/zekVirtualCompression.h"

#include <memory>

// The chunk form is a bzip2 stream, or the data itself when bzip2 refused it.
class zekBZIP2 : public zekVirtualCompression
{
public:
    zekBZIP2() = default;

    void setCompLevel(int level) override;
    int doCompress(QString inputPath, QString outputPath) override;
    int doDecompress(QString inputPath, QString outputPath) override;
    QByteArray compressBuffer(QByteArray& input) override;
    QByteArray decompressBuffer(QByteArray& input) override;
    virtual ~zekBZIP2();

    static void compressBuffer(QByteArray& input, QByteArray& output, int level);
    static void decompressBuffer(QByteArray& input, QByteArray& output);
    // The same, restoring no more than the limit allows and stopping on its request.
    [[nodiscard]] static zekRestoreResult decompressBuffer(const QByteArray& input, QByteArray& output,
                                                           const zekRestoreLimit& limit);
    // True when input begins as a bzip2 stream does: header and first magic.
    [[nodiscard]] static bool beginsAsStream(const QByteArray& input);

    int mbr_level = 9;
};

// zekBZIP2::compressBuffer from work arrays kept between chunks: the same bytes
// at the same level, without the fresh memory (7.6 MB at level 9, faulted in
// page by page) that the library takes and gives back for every stream.
class zekBZIP2Compressor
{
public:
    explicit zekBZIP2Compressor(int level);
    ~zekBZIP2Compressor();
    zekBZIP2Compressor(const zekBZIP2Compressor&) = delete;
    zekBZIP2Compressor& operator=(const zekBZIP2Compressor&) = delete;

    int level() const { return mbr_level; }
    // zekBZIP2::compressBuffer(input, output, level), written into output's own buffer.
    void compress(const QByteArray& input, QByteArray& output);

private:
    class KeptBlocks;
    std::unique_ptr<KeptBlocks> mbr_blocks;
    int mbr_level;
};
