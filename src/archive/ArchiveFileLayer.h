#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// The file layer every connection to an archive goes through (an SQLite VFS
// over the default one). The archive itself and SQLite's temporary files are
// the default layer's; the rollback journal beside the archive is opened here,
// checked on its descriptor (see JournalFile) and read and written only
// through that descriptor, so nothing swapped in at its name is used. A hot
// journal is rolled back only when RollbackJournal finds it sound; a
// write-ahead log is never opened. What it refuses, it records for the
// thread that asked (a connection is used on one thread), and the open's
// caller tells the user.
class ArchiveFileLayer
{
    Q_DECLARE_TR_FUNCTIONS(ArchiveFileLayer)

public:
    // The URI under which the SQLite driver opens the database at path
    // through this layer; open it with the driver's URI option.
    static QString uriFor(const QString& path);

    // Notes that file beside an archive was not used, and why.
    static void recordRefusal(const QByteArray& file, const QString& what);
    static void clearRefusal();
    static bool hasRefusal();
    // The text telling that the archive at archivePath cannot be opened
    // because of the refusal recorded last on this thread, and forgets it;
    // empty when none was recorded.
    static QString takeRefusal(const QString& archivePath);

    // True while a connection of this process has the file at path open.
    // Nothing else may then open and close a descriptor on it: closing one
    // drops every lock SQLite holds on the file in this process (POSIX
    // record locks belong to the process and the file, not the descriptor).
    static bool isOpenHere(const QString& path);

    // Looks at the journal beside the archive at path, if there is one, by
    // the rules the layer uses it by (without writing it) and records a
    // refusal when it may not be used. False when it may not.
    static bool journalBesideIsUsable(const QString& path);
};
