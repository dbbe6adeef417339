#pragma once

#include <QString>

// Another program holding the archive (SQLite's "database is locked" or "database
// table is locked") told in the user's words: every text that passes an
// archive's failure on says it the same way, naming the archive and what to do.
namespace ArchiveInUse {

// Whether an SQLite result code, primary or extended, says that another
// connection holds the archive (SQLITE_BUSY, SQLITE_LOCKED).
bool isInUseCode(int sqliteCode);

// The reason of a failure while another program holds the archive at path:
// "another program is using the archive PATH; close that program and try again".
QString reason(const QString& path);

// The whole text of log events given up while another program held the
// archive at path: the work is done, its events are not in the log.
QString eventsNotLogged(const QString& path);

} // namespace ArchiveInUse
