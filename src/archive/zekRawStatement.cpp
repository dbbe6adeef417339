/*
 * Wraps one SQLite statement prepared once with the persistent flag. The constructor prepares it,
 * bind and next run it, integer and bytes read the current row, and reset ends a run while keeping
 * bindings. The failed flag is set by a failed prepare or by a step that returns neither a row nor
 * the end.
 */
#include "archive/zekRawStatement.h"

#include <sqlite3.h>

zekRawStatement::zekRawStatement(sqlite3* connection, const char* statement)
    : mbr_connection(connection)
{
    if (!connection || sqlite3_prepare_v3(connection, statement, -1, SQLITE_PREPARE_PERSISTENT, &mbr_statement,
                                          nullptr)
                           != SQLITE_OK) {
        // Finalizing accepts a null handle; clearing it afterwards makes isReady() false.
        sqlite3_finalize(mbr_statement);
        mbr_statement = nullptr;
        mbr_failed = true;
    }
}

zekRawStatement::~zekRawStatement()
{
    sqlite3_finalize(mbr_statement);
}

void zekRawStatement::bind(int parameter, qint64 value)
{
    sqlite3_bind_int64(mbr_statement, parameter, value);
}

void zekRawStatement::bindNull(int parameter)
{
    sqlite3_bind_null(mbr_statement, parameter);
}

bool zekRawStatement::next()
{
    const int result = sqlite3_step(mbr_statement);
    // Each step overwrites the flag, so a failure shows only until the next call.
    mbr_failed = result != SQLITE_ROW && result != SQLITE_DONE;
    return result == SQLITE_ROW;
}

qint64 zekRawStatement::integer(int column) const
{
    return sqlite3_column_int64(mbr_statement, column);
}

QByteArrayView zekRawStatement::bytes(int column) const
{
    // The pointer first, then the size: the documented order, which leaves
    // the value as it is stored.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(mbr_statement, column));
    const int size = sqlite3_column_bytes(mbr_statement, column);
    // SQLite gives a null pointer for NULL and for a zero-length value; both become an empty view.
    return data ? QByteArrayView(data, size) : QByteArrayView();
}

void zekRawStatement::reset()
{
    if (mbr_statement)
        sqlite3_reset(mbr_statement);
}

int zekRawStatement::failureCode() const
{
    // Without a connection there is no error to read, so the generic code stands in.
    return mbr_connection ? sqlite3_extended_errcode(mbr_connection) : SQLITE_ERROR;
}

QString zekRawStatement::failure() const
{
    return mbr_connection ? QString::fromUtf8(sqlite3_errmsg(mbr_connection)) : QStringLiteral("no connection");
}
