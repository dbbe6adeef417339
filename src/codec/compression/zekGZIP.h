#pragma once

#include "codec/compression/zekRestoreLimit.h"
#include "codec/compression/zekVirtualCompression.h"

// The chunk form is qCompress's: a 4-byte big-endian length, then a zlib stream.
class zekGZIP : public zekVirtualCompression
{
public:
    zekGZIP() = default;

    void setCompLevel(int level) override;
    int doCompress(QString inputPath, QString outputPath) override;
    int doDecompress(QString inputPath, QString outputPath) override;
    QByteArray compressBuffer(QByteArray& input) override;
    QByteArray decompressBuffer(QByteArray& input) override;
    virtual ~zekGZIP();

    static void compressBuffer(QByteArray& input, QByteArray& output, int level);
    static void decompressBuffer(QByteArray& input, QByteArray& output);
    // The same, restoring no more than the limit allows and stopping on its request.
    [[nodiscard]] static zekRestoreResult decompressBuffer(const QByteArray& input, QByteArray& output,
                                                           const zekRestoreLimit& limit);

    int mbr_level = 9;
};
