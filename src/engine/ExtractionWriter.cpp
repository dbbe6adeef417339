/*
 * The job's thread queues files with hand(), which blocks while the files-and-bytes bound is
 * reached. work() runs on the writer thread: it takes the files in order and writes each one with
 * the mutex released. It then records the file's id or its failure under the mutex. finish() waits
 * until the queue is empty and the writer is idle. abort() empties the queue and sets a flag that
 * write() checks before it opens a file and again before it names one.
 */
#include "engine/ExtractionWriter.h"

#include "fs/ExtractedFile.h"

#include <utility>

// mbr_thread is the last member declared, so every other member is built before work() starts on
// the new thread.
ExtractionWriter::ExtractionWriter() : mbr_thread([this] { work(); }) {}

ExtractionWriter::~ExtractionWriter()
{
    // Aborting first clears the queue, so the thread ends without writing files still waiting;
    // mbr_closing is set under the lock so the wait in work() sees it.
    abort();
    {
        const std::lock_guard lock(mbr_mutex);
        mbr_closing = true;
    }
    mbr_changed.notify_all();
    mbr_thread.join();
}

void ExtractionWriter::hand(File file)
{
    std::unique_lock lock(mbr_mutex);
    // One file larger than the byte bound still goes through, alone.
    mbr_changed.wait(lock, [&] {
        return mbr_queue.empty()
               || (qsizetype(mbr_queue.size()) < MostQueuedFiles
                   && mbr_queued_bytes + file.bytes.size() <= MostQueuedBytes);
    });
    mbr_queued_bytes += file.bytes.size();
    mbr_queue.push_back(std::move(file));
    lock.unlock();
    mbr_changed.notify_all();
}

void ExtractionWriter::finish()
{
    std::unique_lock lock(mbr_mutex);
    // mbr_busy covers a file already popped but not yet recorded; checking only for an empty queue
    // would return while the last file is still being written.
    mbr_changed.wait(lock, [&] { return mbr_queue.empty() && !mbr_busy; });
}

QList<ExtractionWriter::Failure> ExtractionWriter::takeFailures()
{
    const std::lock_guard lock(mbr_mutex);
    return std::exchange(mbr_failures, {});
}

QList<qint64> ExtractionWriter::takePlaced()
{
    const std::lock_guard lock(mbr_mutex);
    return std::exchange(mbr_placed, {});
}

void ExtractionWriter::abort()
{
    mbr_aborted.store(true);
    {
        const std::lock_guard lock(mbr_mutex);
        mbr_queue.clear();
        mbr_queued_bytes = 0;
    }
    mbr_changed.notify_all();
}

void ExtractionWriter::work()
{
    std::unique_lock lock(mbr_mutex);
    for (;;) {
        mbr_changed.wait(lock, [&] { return mbr_closing || !mbr_queue.empty(); });
        // The wait ends on an empty queue only once mbr_closing is set, so the thread then
        // returns.
        if (mbr_queue.empty())
            return;
        const File file = std::move(mbr_queue.front());
        mbr_queue.pop_front();
        mbr_queued_bytes -= file.bytes.size();
        mbr_busy = true;
        lock.unlock();
        // Wakes a hand() waiting for room, since this file's bytes have just left the count.
        mbr_changed.notify_all();
        write(file);
        lock.lock();
        mbr_busy = false;
        mbr_changed.notify_all();
    }
}

void ExtractionWriter::write(const File& file)
{
    if (mbr_aborted.load())
        return;
    ExtractedFile made(file.folder->fd(), file.folderPath, file.name, file.mode);
    QString reason;
    if (!made.isOpen()) {
        reason = made.errorString();
    } else if (made.device().write(file.bytes) != file.bytes.size() || !made.device().flush()) {
        reason = made.device().errorString();
    } else {
        if (mbr_aborted.load())
            return; // whole, but stopped: it is dropped unnamed
        if (!made.place())
            reason = made.errorString();
    }
    // takeFailures() and takePlaced() read these lists from another thread, so they are appended
    // under the mutex.
    const std::lock_guard lock(mbr_mutex);
    if (reason.isEmpty())
        mbr_placed.append(file.id);
    else
        mbr_failures.append({file.name, reason});
}
