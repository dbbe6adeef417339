#pragma once

// What the program and its command-line tools set up in their process before
// anything else runs.
namespace ProcessSetup {

// A write beyond the file-size limit (ulimit -f) then fails with the system's
// reason ("File too large"), as a full disk does, and the job in hand reports
// it; the signal the kernel sends with it would otherwise end the process.
void prepareProcess();

} // namespace ProcessSetup
