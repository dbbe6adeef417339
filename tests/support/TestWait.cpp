#include "TestWait.h"

#include "engine/EngineClass.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace TestWait {

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool runJob(EngineClass& job, int timeoutMs)
{
    return runJobs({&job}, timeoutMs);
}

bool runJobs(const QList<EngineClass*>& jobs, int timeoutMs)
{
    QEventLoop loop;
    int left = int(jobs.size());
    for (EngineClass* job : jobs) {
        QObject::connect(job, &QThread::finished, &loop, [&] {
            if (--left == 0)
                loop.quit();
        });
    }
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    for (EngineClass* job : jobs)
        job->start();
    // finished() is queued to this thread after every signal the job sent before
    // it, so by the time it arrives all of them have been delivered.
    if (left > 0)
        loop.exec();
    const bool allFinished = left == 0;
    // Late ones are stopped rather than waited for without end.
    for (EngineClass* job : jobs) {
        if (!allFinished && job->isRunning())
            job->cancelOperation();
        job->wait();
    }
    return allFinished;
}

} // namespace TestWait
