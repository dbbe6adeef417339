#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

struct sqlite3_file;

// The one reader of a rollback journal, shared by the layer that lets SQLite
// roll a hot journal back into an archive and by the read-only view that
// shows what that rollback would leave. Both refuse the same journals.
namespace RollbackJournal {

// What the database file itself says, read before the journal is trusted.
struct DatabaseFacts
{
    qint64 size = 0;
    // Its first 100 bytes (fewer when the file is shorter).
    QByteArray header;
};

// Reads them through SQLite's own handle of the database (see
// JournalFile::statDatabase for why not through one of ours).
DatabaseFacts factsOf(sqlite3_file* database);

// What the rollback of the journal would put back: the size of the database
// and, for each page it restores, where the page's old bytes lie in the journal.
struct Plan
{
    qint64 pageSize = 0;
    qint64 size = 0;
    QHash<quint32, qint64> pages;
    // False when the journal holds nothing to play back (no header): SQLite
    // then leaves the database as it is.
    bool restores = false;
};

// Reads the journal open on fd the way SQLite plays a hot journal back:
// header after header, each record until the first that is cut short, names
// page 0 or the lock page, or fails its checksum. Empty when the journal is
// sound; otherwise which field is damaged, and plan is not to be used. A
// journal is damaged when its page or sector size is not one SQLite writes,
// when the size it gives the database exceeds what the file and the journal's
// pages could make, or when it is smaller than the size the database's own
// header gave at its last commit: SQLite would cut or grow the file to it.
// A journal beside an empty database restores nothing, as SQLite has it.
QString read(int fd, const DatabaseFacts& database, Plan& plan);

// Reads exactly size bytes at offset; false when the file ends first or fails.
bool readAt(int fd, void* buffer, qint64 size, qint64 offset);

} // namespace RollbackJournal
