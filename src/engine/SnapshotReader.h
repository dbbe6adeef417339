#pragma once

#include "archive/zekArchive.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <vector>

// Reads the small files of a job ahead of their store, on a few threads of its
// own, while the job's thread stores the files before them: each file in one
// read until it gives no more, its bytes GZip-compressed there too when the
// job compresses with GZip. Hands the files back in the order they were asked
// for. Only as many files and bytes are held ahead as its bounds allow.
class SnapshotReader
{
public:
    struct Snapshot
    {
        enum Outcome { Taken, TooLarge, NotPlain, Stopped, Missing, CannotRead, Changed };
        Outcome outcome = Stopped;
        // The system's words for Missing and CannotRead; for NotPlain "it is
        // a named pipe, not a file" and the like; for Changed (the file moved
        // while it was read, and again while it was read once more) "it
        // changed while it was being stored".
        QString reason;
        QByteArray bytes; // what the read gave, when Taken
        // bytes as qCompress makes them at the job's level, when the job
        // compresses with GZip; empty otherwise (the job compresses then).
        QByteArray compressed;
        bool isCompressed = false;
        // The file row's dates (of the open file) and permissions, read just
        // before the bytes; hasFacts is false when nothing was opened.
        zekArchive::FileFacts facts;
        bool hasFacts = false;
    };

    // Called on a reading thread with a file's path after its bytes are read
    // and before they are checked against its size and times.
    using AfterRead = std::function<void(const QString&)>;

    // limit: the most bytes a snapshot may hold (one chunk); gzipLevel: the
    // job's GZip level, or -2 when it compresses otherwise; followLinks: a
    // link found at a file's path is read through, else named as not a file.
    SnapshotReader(qint64 limit, int gzipLevel, bool followLinks, const std::atomic<bool>& stop,
                   AfterRead afterRead = {});
    ~SnapshotReader();
    SnapshotReader(const SnapshotReader&) = delete;
    SnapshotReader& operator=(const SnapshotReader&) = delete;

    // Whether another file of expectedSize bytes may be asked for now.
    bool hasRoomFor(qint64 expectedSize) const;
    // Asks for the file at path, expected to hold expectedSize bytes.
    void request(const QString& path, qint64 expectedSize);
    // The oldest file asked for and not yet taken, waiting for it if need be.
    Snapshot take();

    static constexpr int MostFilesAhead = 16;
    static constexpr qint64 MostBytesAhead = qint64(8) << 20;

private:
    struct Pending
    {
        std::future<Snapshot> result;
        qint64 expectedSize = 0;
    };
    struct Request
    {
        QString path;
        qint64 expectedSize = 0;
        std::promise<Snapshot> result;
    };
    // Hands the requests not yet handed out to a thread as one task: waking a
    // thread costs more than reading a small file.
    void startWaiting();

    const qint64 mbr_limit;
    const int mbr_gzip_level;
    const bool mbr_follow_links;
    const std::atomic<bool>& mbr_stop;
    const AfterRead mbr_after_read;
    std::deque<Pending> mbr_pending;
    std::vector<Request> mbr_waiting;
    qint64 mbr_bytes_ahead = 0;
    QThreadPool mbr_pool;
};
