// Peak resident memory of storing and extracting one large file with the
// default 1 MiB chunk. Run without arguments it measures a 64 MiB and a
// 512 MiB file, each in a process of its own so the peaks do not mix; with
// "--size N" it measures one file of N MiB. It measures; it checks nothing
// but that the file came back whole.
#include "archive/zekArchive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

double peakResidentMiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kibibytes on Linux
}

void printPeak(const char* when)
{
    out() << "peak RSS " << when << ": " << QString::number(peakResidentMiB(), 'f', 1) << " MiB" << Qt::endl;
}

// Blocks of 1 MiB, alternately word-like text and noise, written one block at a time.
bool generate(const QString& path, qint64 mebibytes)
{
    static const char* const words[] = {"archive ", "chunk ", "cipher ", "the ", "of ",
                                        "file\n", "Quor ", "Vex ", "and ", "1970, "};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    quint32 state = 0x12345678u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    QByteArray block;
    for (qint64 n = 0; n < mebibytes; ++n) {
        block.clear();
        block.reserve(1 << 20);
        if (n % 2 == 0) {
            while (block.size() < (1 << 20))
                block.append(words[next() % 10]);
            block.truncate(1 << 20);
        } else {
            block.resize(1 << 20);
            for (int i = 0; i < block.size(); ++i)
                block[i] = char(next() >> 24);
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

int measureOne(qint64 mebibytes)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString archivePath = dir.filePath(QStringLiteral("Archive.enc"));
    const QString extracted = dir.filePath(QStringLiteral("extracted.bin"));
    if (!generate(source, mebibytes)) {
        out() << "cannot write " << source << Qt::endl;
        return 2;
    }
    out() << "file: " << mebibytes << " MiB, chunk 1048576 bytes, BZip2 level 9, AES" << Qt::endl;
    printPeak("before store");

    zekArchive archive;
    if (archive.createArchive(archivePath, QStringLiteral("bench password"), QStringLiteral("00:00:00:00:00:00"),
                              false, true) != CreateOk) {
        out() << "cannot create " << archivePath << Qt::endl;
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    QFileInfo info(source);
    const qint64 id = archive.writeFileAttributes(info, QString());
    const int stored = archive.loadFile(source, id);
    archive.updateEncryptionCompressionType(int(archive.mbr_compression_type), 1, id);
    out() << "store: result " << stored << ", " << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s, archive "
          << QFileInfo(archivePath).size() / 1048576 << " MiB" << Qt::endl;
    printPeak("after store");

    timer.restart();
    const int result = archive.extractTo(extracted, id);
    out() << "extract: result " << result << ", " << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s"
          << Qt::endl;
    printPeak("after extract");

    const bool identical = !digestOf(source).isEmpty() && digestOf(source) == digestOf(extracted);
    out() << "extracted file identical: " << (identical ? "yes" : "no") << Qt::endl;
    return stored == LoadArchived && result == ExtractOk && identical ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sizeAt = args.indexOf(QStringLiteral("--size"));
    if (sizeAt > 0 && sizeAt + 1 < args.size()) {
        bool ok = false;
        const qint64 mebibytes = args.at(sizeAt + 1).toLongLong(&ok);
        if (!ok || mebibytes < 1) {
            out() << "usage: qv-memory-bench [--size MiB]" << Qt::endl;
            return 2;
        }
        return measureOne(mebibytes);
    }

    int failures = 0;
    for (int mebibytes : {64, 512}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {QStringLiteral("--size"), QString::number(mebibytes)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            ++failures;
        out() << Qt::endl;
    }
    return failures == 0 ? 0 : 1;
}
