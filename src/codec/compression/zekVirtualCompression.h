/*
 * Pure interface a compressor implements, working file to file (with an int status) or buffer to
 * buffer, at a settable level.
 */
#pragma once

#include <QByteArray>
#include <QString>

class zekVirtualCompression
{
public:
    virtual void setCompLevel(int level) = 0;
    virtual int doCompress(QString inputPath, QString outputPath) = 0;
    virtual int doDecompress(QString inputPath, QString outputPath) = 0;
    virtual QByteArray compressBuffer(QByteArray& input) = 0;
    virtual QByteArray decompressBuffer(QByteArray& input) = 0;
};
