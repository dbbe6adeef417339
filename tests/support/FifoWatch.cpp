#include "FifoWatch.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

FifoWatch::FifoWatch(const QString& fifoPath)
{
    if (fifoPath.isEmpty())
        return;
    mbr_thread = std::thread([this, path = QFile::encodeName(fifoPath)] {
        while (!mbr_stop) {
            // Opening a FIFO to write without waiting works only while a reader has it open.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                mbr_opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

FifoWatch::~FifoWatch()
{
    mbr_stop = true;
    if (mbr_thread.joinable())
        mbr_thread.join();
}
