#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

struct sqlite3;
struct sqlite3_stmt;

// A statement prepared once on an archive's connection with SQLite's own
// calls, for the reads an extraction makes for every file and chunk: values
// are read where SQLite holds them, without a copy into Qt's values, and a
// chunk is deciphered straight from there.
class zekRawStatement
{
public:
    // The statement on connection; not ready (with failure()) when it cannot
    // be prepared.
    zekRawStatement(sqlite3* connection, const char* statement);
    ~zekRawStatement();
    zekRawStatement(const zekRawStatement&) = delete;
    zekRawStatement& operator=(const zekRawStatement&) = delete;

    [[nodiscard]] bool isReady() const { return mbr_statement != nullptr; }

    // Parameters count from 1.
    void bind(int parameter, qint64 value);
    void bindNull(int parameter);

    // The next row: true for a row; false at the end or on a failure (then
    // failed() is true and failure() says why).
    [[nodiscard]] bool next();
    [[nodiscard]] bool failed() const { return mbr_failed; }
    // Columns count from 0.
    [[nodiscard]] qint64 integer(int column) const;
    // A text or blob value's bytes, valid until the next call of next() or
    // reset(); empty for NULL.
    [[nodiscard]] QByteArrayView bytes(int column) const;

    // Ends the run, so that the statement holds no read open; bindings stay.
    void reset();

    // The connection's words for the last failure, and its result code.
    [[nodiscard]] QString failure() const;
    [[nodiscard]] int failureCode() const;

private:
    sqlite3* mbr_connection = nullptr;
    sqlite3_stmt* mbr_statement = nullptr;
    bool mbr_failed = false;
};

// Resets a statement when it goes out of scope, however its use ends.
class zekRawStatementRun
{
public:
    explicit zekRawStatementRun(zekRawStatement& statement) : mbr_statement(statement) {}
    ~zekRawStatementRun() { mbr_statement.reset(); }
    zekRawStatementRun(const zekRawStatementRun&) = delete;
    zekRawStatementRun& operator=(const zekRawStatementRun&) = delete;

private:
    zekRawStatement& mbr_statement;
};
