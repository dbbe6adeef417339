#pragma once

#include <QFile>

// A file whose writes go straight to the system, each one whole. QFile reports
// a write the system cut short (a disk that fills up) without the system's
// reason; this one writes on until all is written or the system says why not,
// and its errorString() then gives the system's words. Open it Unbuffered.
class WholeWriteFile : public QFile
{
public:
    using QFile::QFile;

protected:
    qint64 writeData(const char* data, qint64 length) override;
};
