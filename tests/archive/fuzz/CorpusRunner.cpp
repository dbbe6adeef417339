// Runs the fuzz target it is linked with (the archive or the restore target)
// over every file of its checked-in corpus (seeds and every input the fuzzer
// ever crashed on), so those inputs stay regression tests in every build.
// "--make-seeds FOLDER" writes the archive target's seed archives.

#include "ArchiveFuzzTarget.h"
#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace ArchiveFixtures;

namespace {

// The same password the archive target opens every input with, so seeds made here are not refused
// by it for their password.
const QString Password = QString::fromLatin1(FuzzSeedPassword);

// Small pages keep the seeds small, so mutations hit structure rather than padding.
bool shrink(const QString& path)
{
    RawArchive raw(path);
    return raw.exec(QStringLiteral("pragma page_size=512")) && raw.exec(QStringLiteral("vacuum"));
}

// Creates the archive with the given logging flag, adds file rows, chunks and events through
// direct SQL and the archive, and deletes file 1 when there is any. It then makes one open with a
// wrong password and shrinks the file.
bool makeArchive(const QString& path, bool logging, int files)
{
    if (!createArchive(path, Password, logging, QStringLiteral("00:00:5e:00:53:01")))
        return false;
    {
        zekArchive archive;
        if (archive.openExistingArchive(path, Password, QStringLiteral("00:00:5e:00:53:02")) != OpenOk)
            return false;
        RawArchive raw(path);
        // Statuses cycle by index, so with 4 files each status appears once; with 3 files,
        // StatusInProgress is left out.
        static const int statuses[] = {StatusArchived, StatusDeleted, StatusUnreadable, StatusInProgress};
        for (int i = 0; i < files; ++i) {
            const qint64 id = raw.insertFile({QStringLiteral("/home/u"), QStringLiteral("f%1.txt").arg(i),
                                           QStringLiteral("/home/u/sub%1").arg(i), QStringLiteral("txt"), 10 + i,
                                           1234567890u + uint(i), 1234567999u, statuses[i % 4]},
                                          Password);
            raw.insertChunks(id, 2);
            archive.updateEncryptionCompressionType(2, 1, id);
            archive.logEvent(EventFileArchived, id);
        }
        if (files > 0)
            archive.deleteFile(1);
    }
    // Runs after the scope above has destroyed both connections; its result is ignored, and
    // whatever the refused open writes stays in the seed.
    zekArchive rejected;
    rejected.openExistingArchive(path, QStringLiteral("wrong"), QStringLiteral("00:00:5e:00:53:03"));
    return shrink(path);
}

// Small files stored the way the encryption job stores them, in 256-byte
// chunks, so that the seeds carry real chunks of every compression.
bool makeStoredArchive(const QString& path, uint compression, uint level, QList<int> ciphers)
{
    QTemporaryDir sources;
    if (!createArchive(path, Password, true, QStringLiteral("00:00:5e:00:53:01")))
        return false;
    {
        zekArchive archive;
        if (archive.openExistingArchive(path, Password, QStringLiteral("00:00:5e:00:53:02")) != OpenOk)
            return false;
        QString password = Password;
        archive.setEncryption(ciphers, password);
        archive.setCompression(compression, level);
        archive.mbr_chunk_size = 256;
        const QList<QByteArray> contents{
            QByteArray("Quor Vex packs files and folders\n").repeated(20),
            TestFiles::randomBytes(600, 5),
            QByteArray(300, '\0'),
        };
        // With 256-byte chunks the three contents, 660, 600 and 300 bytes, split into 3, 3 and 2
        // chunks.
        for (int i = 0; i < contents.size(); ++i) {
            const QString file = sources.filePath(QStringLiteral("s%1.bin").arg(i));
            if (!TestFiles::writeFile(file, contents.at(i)))
                return false;
            QFileInfo info(file);
            const qint64 id = archive.writeFileAttributes(info, sources.path());
            // ciphers.first() needs a non-empty list; any failing step abandons the seed and
            // returns false.
            if (id == 0 || archive.loadFile(file, id) != LoadArchived
                || archive.updateEncryptionCompressionType(int(compression), ciphers.first(), id) == 0)
                return false;
        }
    }
    return shrink(path);
}

bool makeSeeds(const QString& folder)
{
    QDir().mkpath(folder);
    const QDir dir(folder);
    // The && chain stops at the first seed that fails, leaving the later seeds unwritten and
    // returning false.
    bool ok = makeArchive(dir.filePath(QStringLiteral("seed-empty.enc")), false, 0)
              && makeArchive(dir.filePath(QStringLiteral("seed-logging.enc")), true, 4)
              && makeArchive(dir.filePath(QStringLiteral("seed-quiet.enc")), false, 3);
    const QString garbage = dir.filePath(QStringLiteral("seed-garbage-fields.enc"));
    // Columns of ta and tb are overwritten with values of other types, a negative size and a huge
    // real, so readers meet fields they cannot take at face value; shrink runs again after these
    // writes.
    ok = ok && makeArchive(garbage, true, 2)
         && RawArchive(garbage).exec(QStringLiteral("update ta set b=randomblob(20), c='plain', d=x'00', o=-5, "
                                                    "m=-1, k='x', l=9e300"))
         && RawArchive(garbage).exec(QStringLiteral("update tb set b='yesterday', h=x'0102'"))
         && shrink(garbage);
    ok = ok && TestFiles::writeFile(dir.filePath(QStringLiteral("seed-text.enc")), "not an archive at all\n");
    ok = ok && makeStoredArchive(dir.filePath(QStringLiteral("seed-stored-none.enc")), CompNone, 9, {1})
         && makeStoredArchive(dir.filePath(QStringLiteral("seed-stored-gzip.enc")), CompGZip, 9, {14, 5, 12})
         && makeStoredArchive(dir.filePath(QStringLiteral("seed-stored-bzip2.enc")), CompBZip2, 9, {0, 9, 13})
         && makeStoredArchive(dir.filePath(QStringLiteral("seed-stored-bzip2-kept.enc")), CompBZip2, 0, {2, 10});
    return ok;
}

} // namespace

#ifndef QUORVEX_FUZZ_CORPUS
#error "QUORVEX_FUZZ_CORPUS names the corpus folder"
#endif

int main(int argc, char** argv)
{
    // The archive target creates its own application only when none exists, so it reuses this one.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Seed mode needs exactly the flag and a folder, and exits 0 only when every seed was written.
    if (args.size() == 3 && args.at(1) == QLatin1String("--make-seeds"))
        return makeSeeds(args.at(2)) ? 0 : 1;

    // A single argument replaces the corpus folder fixed at build time.
    const QDir corpus(args.size() == 2 ? args.at(1) : QString::fromUtf8(QUORVEX_FUZZ_CORPUS));
    // Hidden files count as inputs, and sorting by name keeps the run order the same in every
    // build.
    const QFileInfoList inputs = corpus.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    // An empty or missing folder fails the run rather than passing with nothing tested.
    if (inputs.isEmpty()) {
        std::fprintf(stderr, "no inputs in %s\n", qPrintable(corpus.path()));
        return 1;
    }
    for (const QFileInfo& input : inputs) {
        QFile file(input.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(input.filePath()));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        // The return value is ignored: both targets report a broken expectation by aborting the
        // process, which ends the run as a failure.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
    std::printf("ran %lld corpus inputs\n", static_cast<long long>(inputs.size()));
    return 0;
}
