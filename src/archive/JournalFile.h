#pragma once

#include "archive/RollbackJournal.h"

#include <QString>

#include <functional>

#include <sys/stat.h>

// The rollback journal beside an archive, opened so that nothing another user
// put at its name is used: no link is followed, no pipe waited on, and what
// is checked is the descriptor that is then read and written. Used only by
// the layers that give SQLite its files.
namespace JournalFile {

enum class Access {
    // Looked at or read (a hot journal to be rolled back or viewed).
    Read,
    // Read and written (rolled back, then removed by SQLite).
    Write,
    // For a new transaction: made fresh, or an earlier journal of the user's own.
    Create,
};

struct Opened
{
    int fd = -1;
    bool created = false;
    // Nothing at the name (only for Read and Write).
    bool missing = false;
    // The system's reason when it could not be looked at or made (no leave
    // to, say): SQLite would fail there too, so nothing is said about what
    // it is.
    QString error;
    // What the thing at the name is, when it may not be used ("a named pipe,
    // not a file", "another user's file", "a file that cannot be read
    // (Permission denied)", ...).
    QString refusal;
};

// Opens the journal at path for access. archive is the archive file's own
// status: an existing journal is used only when it is a plain file with one
// name, owned by this process's user or (a journal left by a job of the
// archive's owner, to be read or rolled back) by the archive's owner. A new
// journal gets the archive's permission bits, as SQLite gives it.
Opened open(const char* path, Access access, const struct stat& archive);

// The archive's status, looked at by path. Never through a descriptor of
// our own: closing one would drop every lock SQLite holds on the file in this
// process (POSIX record locks belong to the process and the file).
bool statDatabase(const char* path, struct stat& info);

// What became of a journal SQLite was done with.
struct Retired
{
    // Its header is cleared: nothing in it would be played back.
    bool harmless = false;
    // Why its name could not be removed, in the system's words; empty when
    // it was, or when the name no longer led to it.
    QString left;
    // Why the folder could not be synced after the removal (an errno value);
    // 0 when it was, or was not to be.
    int folderError = 0;
};

// Makes the journal open on fd harmless through fd (its header cleared, as
// SQLite's persistent journal mode leaves one) and then removes its name at
// path, only when that name still leads to it: another user may have
// renamed it aside and put a file of their own there. With syncFolder the
// clearing and the removal are waited for on the disk.
Retired retire(const char* path, int fd, bool syncFolder);

// Test seams, called with the journal's path: between the look at the name
// and its open, the moment another user would swap something in; and just
// after a new journal was made, the moment another user would rename it
// aside. Empty (the default) calls nothing.
void setBetweenLookAndOpen(std::function<void(const char* path)> hook);
void setAfterCreate(std::function<void(const char* path)> hook);

} // namespace JournalFile
