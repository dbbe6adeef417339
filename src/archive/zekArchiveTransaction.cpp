#include "archive/zekArchiveTransaction.h"

#include "archive/zekArchive.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

zekArchiveTransaction::zekArchiveTransaction(zekArchive& archive)
    : mbr_archive(archive)
{
    QSqlDatabase db = mbr_archive.database();
    mbr_active = db.transaction();
    if (!mbr_active)
        mbr_archive.recordFailure(db.lastError());
}

zekArchiveTransaction::~zekArchiveTransaction()
{
    rollback();
}

bool zekArchiveTransaction::isOpenInArchive() const
{
    if (!mbr_active)
        return false;
    const QVariant handle = mbr_archive.database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return true;
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    return connection && sqlite3_get_autocommit(connection) == 0;
}

bool zekArchiveTransaction::commit()
{
    if (!mbr_active)
        return false;
    QSqlDatabase db = mbr_archive.database();
    if (db.commit()) {
        mbr_active = false;
        return true;
    }
    // A refused commit leaves the transaction open in SQLite.
    mbr_archive.recordFailure(db.lastError());
    rollback();
    return false;
}

void zekArchiveTransaction::rollback()
{
    if (!mbr_active)
        return;
    mbr_active = false;
    mbr_archive.database().rollback();
}

namespace {

const QString SavepointStatement = QStringLiteral("SAVEPOINT stored_file");
const QString ReleaseStatement = QStringLiteral("RELEASE stored_file");
const QString RollbackStatement = QStringLiteral("ROLLBACK TO stored_file");

} // namespace

zekArchiveSavepoint::zekArchiveSavepoint(zekArchive& archive)
    : mbr_archive(archive)
{
    mbr_active = mbr_archive.runPrepared(SavepointStatement);
}

zekArchiveSavepoint::~zekArchiveSavepoint()
{
    rollback();
}

bool zekArchiveSavepoint::release()
{
    if (!mbr_active)
        return false;
    if (mbr_archive.runPrepared(ReleaseStatement)) {
        mbr_active = false;
        return true;
    }
    rollback();
    return false;
}

void zekArchiveSavepoint::rollback()
{
    if (!mbr_active)
        return;
    mbr_active = false;
    // Rolling back to a savepoint keeps it open until it is released.
    if (mbr_archive.runPrepared(RollbackStatement))
        (void)mbr_archive.runPrepared(ReleaseStatement);
}
