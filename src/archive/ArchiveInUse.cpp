/*
 * Turns SQLite's busy and locked results into texts for the user that name the archive with native
 * separators and tell them to close the other program.
 */
#include "archive/ArchiveInUse.h"

#include <QCoreApplication>
#include <QDir>

#include <sqlite3.h>

namespace ArchiveInUse {

bool isInUseCode(int sqliteCode)
{
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to 5,
    // which is SQLITE_BUSY.
    const int primary = sqliteCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString reason(const QString& path)
{
    return QCoreApplication::translate("ArchiveInUse",
                                       "another program is using the archive %1; close that program and try again")
        .arg(QDir::toNativeSeparators(path));
}

QString eventsNotLogged(const QString& path)
{
    return QCoreApplication::translate("ArchiveInUse",
                                       "The event log of the archive %1 could not be written: another program is "
                                       "using the archive. What was done is done, but is missing from the log; "
                                       "close that program so that the next work on the archive is logged.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace ArchiveInUse
