#pragma once

#include "fs/Folder.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Makes whole small extracted files on a thread of its own, one after the
// other in the order they were handed over, while the job deciphers the next
// ones. Each file is made as ExtractedFile makes it (no name until whole, the
// first free name), so the names come out as they would on the job's thread.
// The queue is bounded in files and bytes: a job hands over no faster than the
// files are written.
class ExtractionWriter
{
public:
    struct File
    {
        // The stored version it is extracted from, for takePlaced().
        qint64 id = 0;
        // The file's folder, shared by the files queued for it, so that it
        // stays reachable until the last of them is made, whatever the job
        // does with its own descriptors meanwhile.
        std::shared_ptr<const Folder> folder;
        QString folderPath;
        QString name;
        QFile::Permissions mode;
        QByteArray bytes;
    };
    // A file that could not be made: its name and the system's reason.
    struct Failure
    {
        QString name;
        QString reason;
    };

    ExtractionWriter();
    // Stops (see abort()) and waits for the thread.
    ~ExtractionWriter();
    ExtractionWriter(const ExtractionWriter&) = delete;
    ExtractionWriter& operator=(const ExtractionWriter&) = delete;

    // Queues file, waiting while the queue is full.
    void hand(File file);
    // Waits until every file handed over is made or failed.
    void finish();
    // The failures since the last call, in the order of the files.
    QList<Failure> takeFailures();
    // The ids of the files made whole under their names since the last call,
    // in the order of the files.
    QList<qint64> takePlaced();
    // The files still queued are dropped unnamed; a file being written is named
    // only if it was whole before this.
    void abort();

private:
    static constexpr qsizetype MostQueuedFiles = 256;
    static constexpr qsizetype MostQueuedBytes = 4 * 1024 * 1024;

    void work();
    void write(const File& file);

    std::mutex mbr_mutex;
    std::condition_variable mbr_changed;
    std::deque<File> mbr_queue;
    qsizetype mbr_queued_bytes = 0;
    bool mbr_busy = false;
    bool mbr_closing = false;
    std::atomic<bool> mbr_aborted{false};
    QList<Failure> mbr_failures;
    QList<qint64> mbr_placed;
    std::thread mbr_thread;
};
