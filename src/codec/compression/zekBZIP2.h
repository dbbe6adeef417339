#pragma once

#include "codec/compression/zekRestoreLimit.h"
#include "codec/compression/zekVirtualCompression.h"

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
