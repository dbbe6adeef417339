#pragma once

#include "codec/compression/zekRestoreLimit.h"
#include "codec/compression/zekVirtualCompression.h"

#include <memory>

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

// qCompress's chunk form from one deflate stream set up once and reset for
// every chunk: the same bytes as qCompress at the same level, without the
// set-up (and the fresh state memory) that qCompress pays for each call.
class zekDeflater
{
public:
    explicit zekDeflater(int level);
    ~zekDeflater();
    zekDeflater(const zekDeflater&) = delete;
    zekDeflater& operator=(const zekDeflater&) = delete;

    int level() const { return mbr_level; }
    // output = qCompress(input, level), written into output's own buffer.
    void compress(const QByteArray& input, QByteArray& output);

private:
    struct Stream;
    std::unique_ptr<Stream> mbr_stream;
    int mbr_level;
};

// zekGZIP::decompressBuffer with a limit, from one inflate stream set up once
// and reset for every chunk: the same result, without the set-up (and the
// fresh window memory) of every call.
class zekInflater
{
public:
    zekInflater();
    ~zekInflater();
    zekInflater(const zekInflater&) = delete;
    zekInflater& operator=(const zekInflater&) = delete;

    // Restores into output's own buffer, which keeps its capacity.
    [[nodiscard]] zekRestoreResult restore(const QByteArray& input, QByteArray& output, const zekRestoreLimit& limit);

private:
    struct Stream;
    std::unique_ptr<Stream> mbr_stream;
};
