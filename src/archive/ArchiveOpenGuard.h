#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

// SQLite opens more than the archive: the "-journal", "-wal" and "-shm" beside
// it, and a database in write-ahead-log mode makes the last two even when it is
// only read. In a folder others may write, any of them can be a FIFO (an open
// of it never returns), a link or a folder. Every open of an archive asks here
// first; nothing beside the file is opened or followed here, only looked at.
class ArchiveOpenGuard
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveOpenGuard)

public:
    // Why SQLite must not open the file at path, whatever the password; empty
    // when it may. A path that does not exist yet (a new archive) has only its
    // neighbours looked at.
    static QString refusal(const QString& path);

    // The path SQLite works with for the archive at path: every link in the
    // name resolved; its side files are named after it.
    static QString sqlitePath(const QString& path);

    // Why the archive at path cannot be written to, said before any work:
    // SQLite keeps its journal beside it while it writes, named after
    // sqlitePath(path) with "-journal", and that name or path would be longer
    // than the system allows. Empty when it can be.
    static QString writeRefusal(const QString& path);

    // True while a connection of this process has the file at path open.
    // Nothing else may then open and close a descriptor on it: closing one
    // drops every lock SQLite holds on the file in this process (POSIX
    // record locks belong to the process and the file, not the descriptor).
    static bool isOpenHere(const QString& path);

    // The refusal of the archive at path for what stands beside it, at
    // neighbour: "... beside it, "<neighbour>" is <what>."
    static QString besideRefusal(const QString& path, const QString& neighbour, const QString& what);
};
