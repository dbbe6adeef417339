#include "archive/zekArchiveTransaction.h"

#include "archive/zekArchive.h"

#include <QSqlDatabase>
#include <QSqlError>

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
