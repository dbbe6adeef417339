#pragma once

#include <QString>

// What a job killed with the program leaves in the private temporary folder: its
// folder, with a plain copy of the file it was storing, and beside it the lock
// that marked the folder as in use, naming a process that no longer runs.
namespace JobLeftovers {

// Writes at lockPath a lock in QLockFile's own form whose process has ended.
bool writeStaleLock(const QString& lockPath);

// Makes "QuorvexTempDir_<number>" in the private temporary folder as a killed job leaves it and
// returns its path; empty when it could not be made.
QString leaveKilledJobFolder(int number);

} // namespace JobLeftovers
