#pragma once

#include <QList>

#include <functional>

class EngineClass;

// Waiting with the event loop running, so queued signals, timers and deferred
// deletions go on while a test waits.
namespace TestWait {

// Runs the event loop until done() holds; false when timeoutMs passed first.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000);

// Starts the job and runs the event loop until its finished() has arrived (and
// every queued signal before it). When it does not finish in time the job is
// cancelled and waited for, and the answer is false.
bool runJob(EngineClass& job, int timeoutMs = 120000);
// The same for several jobs started together: true when every one finished in time.
bool runJobs(const QList<EngineClass*>& jobs, int timeoutMs = 120000);

} // namespace TestWait
