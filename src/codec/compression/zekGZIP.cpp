#include "codec/compression/zekGZIP.h"

#include <QFile>

#include <crypto++/files.h>
#include <crypto++/gzip.h>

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

// qUncompress stops at the end of the zlib stream, so the zero byte that the
// cipher form leaves after a chunk does no harm.
void zekGZIP::decompressBuffer(QByteArray& input, QByteArray& output)
{
    output = qUncompress(input);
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
