#pragma once

#include <QString>

#include <atomic>
#include <thread>

// Watches a FIFO planted where the program might read: notes whether anything
// opened it for reading while the watch lasted, and lets such a reader go at
// once (it reads an end of file), so that a test fails instead of hanging.
class FifoWatch
{
public:
    // An empty path watches nothing.
    explicit FifoWatch(const QString& fifoPath);
    ~FifoWatch();
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool wasOpened() const { return mbr_opened; }

private:
    std::atomic<bool> mbr_opened{false};
    std::atomic<bool> mbr_stop{false};
    std::thread mbr_thread;
};
