#include "codec/compression/zekGZIP.h"

#include "codec/compression/RestorePass.h"

#include <QFile>
#include <QtEndian>

#include <crypto++/files.h>
#include <crypto++/gzip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

namespace {

std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

zekGZIP::~zekGZIP() = default;

void zekGZIP::setCompLevel(int level)
{
    mbr_level = std::clamp(level, 0, 9);
}

QByteArray zekGZIP::compressBuffer(QByteArray& input)
{
    QByteArray output;
    compressBuffer(input, output, mbr_level);
    return output;
}

QByteArray zekGZIP::decompressBuffer(QByteArray& input)
{
    QByteArray output;
    decompressBuffer(input, output);
    return output;
}

void zekGZIP::compressBuffer(QByteArray& input, QByteArray& output, int level)
{
    output = qCompress(input, level);
}

void zekGZIP::decompressBuffer(QByteArray& input, QByteArray& output)
{
    (void)decompressBuffer(input, output, zekRestoreLimit());
}

// What qUncompress gives, with a bound: qUncompress sizes its first area from
// the 4-byte length (up to 4 GiB, whatever the stream holds) and keeps doubling
// it. The length is only a first guess here too; the zlib stream decides, and
// whatever follows its end (the cipher form's zero byte) is ignored. Nothing
// ever stores a GZip chunk other than in this form, so anything that does not
// restore is damage, and restores to an empty buffer.
zekRestoreResult zekGZIP::decompressBuffer(const QByteArray& input, QByteArray& output, const zekRestoreLimit& limit)
{
    zekInflater inflater;
    return inflater.restore(input, output, limit);
}

// The file forms write the gzip file format (not the chunk form) and do not use
// mbr_level. Every library error, including a damaged input, ends as 0.
int zekGZIP::doCompress(QString inputPath, QString outputPath)
{
    try {
        std::ifstream input(localPath(inputPath), std::ios::binary);
        if (!input)
            return 0;
        CryptoPP::FileSource source(input, false);
        source.Attach(new CryptoPP::Gzip(new CryptoPP::FileSink(localPath(outputPath).c_str(), true),
                                         CryptoPP::Gzip::DEFAULT_DEFLATE_LEVEL, CryptoPP::Gzip::DEFAULT_LOG2_WINDOW_SIZE,
                                         true));
        source.PumpAll();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int zekGZIP::doDecompress(QString inputPath, QString outputPath)
{
    try {
        std::ifstream input(localPath(inputPath), std::ios::binary);
        if (!input)
            return 0;
        CryptoPP::FileSource source(input, false);
        source.Attach(new CryptoPP::Gunzip(new CryptoPP::FileSink(localPath(outputPath).c_str(), true)));
        source.PumpAll();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

struct zekDeflater::Stream
{
    z_stream zlib{};
    bool ready = false;
};

zekDeflater::zekDeflater(int level)
    : mbr_stream(std::make_unique<Stream>())
    , mbr_level(level)
{
    // qCompress takes an unknown level as zlib's default.
    const int zlibLevel = level < -1 || level > 9 ? Z_DEFAULT_COMPRESSION : level;
    mbr_stream->ready = deflateInit(&mbr_stream->zlib, zlibLevel) == Z_OK;
}

zekDeflater::~zekDeflater()
{
    if (mbr_stream->ready)
        deflateEnd(&mbr_stream->zlib);
}

void zekDeflater::compress(const QByteArray& input, QByteArray& output)
{
    constexpr qsizetype LengthBytes = 4;
    // qCompress's form of an empty input: the length alone.
    if (input.isEmpty()) {
        output = QByteArray(LengthBytes, '\0');
        return;
    }
    z_stream& zlib = mbr_stream->zlib;
    // A stored (level 0) stream cuts its blocks to the room qCompress happens
    // to give each deflate call, so only qCompress itself makes its bytes.
    // Any other level writes the same stream whatever room it is given. An
    // input too long for the length field is left to qCompress too.
    if (!mbr_stream->ready || mbr_level == 0 || quint64(input.size()) > 0xFFFFFFFFu
        || deflateReset(&zlib) != Z_OK) {
        output = qCompress(input, mbr_level);
        return;
    }
    // deflateBound holds the whole stream, so one Z_FINISH call writes it.
    const uLong bound = deflateBound(&zlib, uLong(input.size()));
    output.resize(LengthBytes + qsizetype(bound));
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    zlib.avail_in = uInt(input.size());
    zlib.next_out = reinterpret_cast<Bytef*>(output.data() + LengthBytes);
    zlib.avail_out = uInt(bound);
    if (deflate(&zlib, Z_FINISH) != Z_STREAM_END) {
        output = qCompress(input, mbr_level);
        return;
    }
    output.resize(LengthBytes + qsizetype(zlib.total_out));
    qToBigEndian<quint32>(quint32(input.size()), output.data());
}

struct zekInflater::Stream
{
    z_stream zlib{};
    bool ready = false;
};

zekInflater::zekInflater()
    : mbr_stream(std::make_unique<Stream>())
{
    mbr_stream->ready = inflateInit(&mbr_stream->zlib) == Z_OK;
}

zekInflater::~zekInflater()
{
    if (mbr_stream->ready)
        inflateEnd(&mbr_stream->zlib);
}

zekRestoreResult zekInflater::restore(const QByteArray& input, QByteArray& output, const zekRestoreLimit& limit)
{
    constexpr qsizetype LengthBytes = 4;
    z_stream& zlib = mbr_stream->zlib;
    RestorePass::Outcome outcome = RestorePass::Outcome::Broken;
    if (input.size() > LengthBytes && mbr_stream->ready && inflateReset(&zlib) == Z_OK) {
        const qint64 claimed = qFromBigEndian<quint32>(input.constData());
        auto step = [&zlib](RestorePass::Window& window) {
            // zlib only reads its input; its header leaves the pointer non-const.
            zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(window.in));
            zlib.avail_in = window.inLeft;
            zlib.next_out = reinterpret_cast<Bytef*>(window.out);
            zlib.avail_out = window.outLeft;
            const int result = inflate(&zlib, Z_NO_FLUSH);
            window.inLeft = zlib.avail_in;
            window.outLeft = zlib.avail_out;
            if (result == Z_STREAM_END)
                return RestorePass::Step::Ended;
            return result == Z_OK || result == Z_BUF_ERROR ? RestorePass::Step::Going : RestorePass::Step::Broken;
        };
        outcome = RestorePass::run(input.constData() + LengthBytes, input.size() - LengthBytes, claimed, limit,
                                   output, step);
    }
    return RestorePass::settle(outcome, output);
}
