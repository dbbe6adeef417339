#include "engine/SnapshotReader.h"

#include "fs/SourceFile.h"
#include "codec/compression/zekGZIP.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// Reads the file up to the size it had when opened, as the store of a larger
// file does: Taken when that is at most limit bytes, TooLarge when it has grown
// past them (the job then stores it as it stores a larger file, from its
// beginning), NotPlain when it is no longer a plain file (a FIFO, a device),
// which is never read. The row's dates come from the same open file. A file
// whose size or times moved during the read is read once more, and is
// Changed when they moved again. afterRead, when set, is called between a
// read and its check.
SnapshotReader::Snapshot readWhole(const QString& path, qint64 expectedSize, qint64 limit, bool followLinks,
                                   const SnapshotReader::AfterRead& afterRead)
{
    using Snapshot = SnapshotReader::Snapshot;
    Snapshot snapshot;
    SourceFile source = SourceFile::open(path, followLinks);
    switch (source.outcome()) {
    case SourceFile::Outcome::Opened:
        break;
    case SourceFile::Outcome::Missing:
        snapshot.outcome = Snapshot::Missing;
        snapshot.reason = source.reason();
        return snapshot;
    case SourceFile::Outcome::NotAFile:
        snapshot.outcome = Snapshot::NotPlain;
        snapshot.reason = source.notAFileText();
        return snapshot;
    case SourceFile::Outcome::CannotOpen:
        snapshot.outcome = Snapshot::CannotRead;
        snapshot.reason = source.reason();
        return snapshot;
    }
    QByteArray& bytes = snapshot.bytes;
    const SourceFile::Steady steady = source.readUntilSteady([&](int) {
        snapshot.facts = zekArchive::readFileFacts(QFileInfo(path), source);
        snapshot.hasFacts = true;
        // Room for the size the walk saw and one byte more, so that the end is
        // seen in the first read; more only when the file has grown.
        bytes.resize(std::min(limit, std::max<qint64>(expectedSize, 0)) + 1);
        qint64 got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > limit) {
                    snapshot.outcome = Snapshot::TooLarge;
                    return false;
                }
                bytes.resize(std::min(limit + 1, 2 * got));
            }
            const qint64 read = source.readFullAt(bytes.data() + got, bytes.size() - got, got);
            if (read < 0) {
                snapshot.outcome = Snapshot::CannotRead;
                return false;
            }
            if (read == 0)
                break;
            got += read;
        }
        bytes.resize(got);
        if (afterRead)
            afterRead(path);
        return true;
    });
    switch (steady) {
    case SourceFile::Steady::Read:
        snapshot.outcome = Snapshot::Taken;
        return snapshot;
    case SourceFile::Steady::Stopped: // TooLarge, or CannotRead
        break;
    case SourceFile::Steady::Unknown:
        snapshot.outcome = Snapshot::CannotRead;
        break;
    case SourceFile::Steady::Changed:
        snapshot.outcome = Snapshot::Changed;
        snapshot.reason = SourceFile::changedWhileStoredText();
        break;
    }
    if (snapshot.outcome == Snapshot::CannotRead)
        snapshot.reason = source.reason();
    bytes = QByteArray();
    return snapshot;
}

// Each reading thread keeps one deflate stream for the level it last used.
void compressOnThisThread(SnapshotReader::Snapshot& snapshot, int level)
{
    thread_local std::unique_ptr<zekDeflater> deflater;
    if (!deflater || deflater->level() != level)
        deflater = std::make_unique<zekDeflater>(level);
    deflater->compress(snapshot.bytes, snapshot.compressed);
    snapshot.isCompressed = true;
}

} // namespace

SnapshotReader::SnapshotReader(qint64 limit, int gzipLevel, bool followLinks, const std::atomic<bool>& stop,
                               AfterRead afterRead)
    : mbr_limit(limit)
    , mbr_gzip_level(gzipLevel)
    , mbr_follow_links(followLinks)
    , mbr_stop(stop)
    , mbr_after_read(std::move(afterRead))
{
    // The job's own thread stores, enciphers and writes; a few more read and
    // compress ahead of it.
    mbr_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
}

SnapshotReader::~SnapshotReader()
{
    // Reads still running belong to files the job no longer stores.
    mbr_pool.waitForDone();
}

bool SnapshotReader::hasRoomFor(qint64 expectedSize) const
{
    if (mbr_pending.empty())
        return true;
    return int(mbr_pending.size()) < MostFilesAhead && mbr_bytes_ahead + expectedSize <= MostBytesAhead;
}

namespace {

// Files handed to one thread at a time.
constexpr std::size_t FilesPerTask = 4;

} // namespace

void SnapshotReader::request(const QString& path, qint64 expectedSize)
{
    Request request;
    request.path = path;
    request.expectedSize = expectedSize;
    Pending pending;
    pending.result = request.result.get_future();
    pending.expectedSize = expectedSize;
    mbr_pending.push_back(std::move(pending));
    mbr_waiting.push_back(std::move(request));
    mbr_bytes_ahead += expectedSize;
    if (mbr_waiting.size() >= FilesPerTask)
        startWaiting();
}

void SnapshotReader::startWaiting()
{
    if (mbr_waiting.empty())
        return;
    auto requests = std::make_shared<std::vector<Request>>(std::move(mbr_waiting));
    mbr_waiting.clear();
    mbr_pool.start([requests, limit = mbr_limit, level = mbr_gzip_level, follow = mbr_follow_links,
                    &stop = mbr_stop, &afterRead = mbr_after_read] {
        for (Request& request : *requests) {
            Snapshot snapshot;
            if (!stop.load()) {
                snapshot = readWhole(request.path, request.expectedSize, limit, follow, afterRead);
                if (snapshot.outcome == Snapshot::Taken && level >= -1 && !stop.load())
                    compressOnThisThread(snapshot, level);
            }
            request.result.set_value(std::move(snapshot));
        }
    });
}

SnapshotReader::Snapshot SnapshotReader::take()
{
    // The file asked for last may still wait for companions.
    if (mbr_waiting.size() >= mbr_pending.size())
        startWaiting();
    Pending pending = std::move(mbr_pending.front());
    mbr_pending.pop_front();
    mbr_bytes_ahead -= pending.expectedSize;
    return pending.result.get();
}
