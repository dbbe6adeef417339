// Giving back the space of removed versions: an incremental vacuum for the
// archives this build makes, a one-time rewrite for those of older builds.
#include "archive/zekArchive.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// SQLite's auto_vacuum values, as the database header holds them.
enum AutoVacuum { AutoVacuumNone = 0, AutoVacuumFull = 1, AutoVacuumIncremental = 2 };

// Pages given back per step (16 MiB of 4 KiB pages): each step is a
// transaction of its own, so a stop request is seen between steps and a
// crash keeps the steps already done.
constexpr int IncrementalStepPages = 4096;

} // namespace

qint64 zekArchive::pragmaValue(const QString& pragma)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA ") + pragma) || !query.next()) {
        queryError(query);
        return -1;
    }
    return query.value(0).toLongLong();
}

bool zekArchive::execToEnd(const QString& statement)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(statement)) {
        queryError(query);
        return false;
    }
    // incremental_vacuum frees one page per row it returns: it goes on only
    // while it is stepped.
    while (query.next()) {
    }
    if (query.lastError().isValid()) {
        queryError(query);
        return false;
    }
    return true;
}

zekArchive::Compaction zekArchive::pendingCompaction()
{
    if (pragmaValue(QStringLiteral("freelist_count")) <= 0)
        return Compaction::None;
    switch (pragmaValue(QStringLiteral("auto_vacuum"))) {
    case AutoVacuumIncremental:
        return Compaction::Incremental;
    case AutoVacuumNone:
        return Compaction::Rewrite;
    default:
        // A full auto-vacuum archive (no build makes one) gives its pages back
        // at every commit itself.
        return Compaction::None;
    }
}

bool zekArchive::compactArchive()
{
    switch (pendingCompaction()) {
    case Compaction::None:
        return true;
    case Compaction::Incremental:
        for (qint64 free = pragmaValue(QStringLiteral("freelist_count")); free > 0;) {
            if (mbr_cancel.load())
                return true;
            if (!execToEnd(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(IncrementalStepPages)))
                return false;
            const qint64 left = pragmaValue(QStringLiteral("freelist_count"));
            if (left < 0)
                return false;
            if (left >= free)
                return true; // nothing more it can move
            free = left;
        }
        return true;
    case Compaction::Rewrite:
        // One rewrite into the incremental layout; every later delete moves
        // only what it freed. VACUUM builds the new content in a temporary
        // database, kept on disk (never in memory, which a large archive
        // would fill) in SQLite's temporary folder, opened deleted and
        // owner-only; the rollback journal beside the archive keeps the
        // archive whole until the rewrite commits.
        return execToEnd(QStringLiteral("PRAGMA temp_store=FILE"))
               && execToEnd(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL")) && execToEnd(QStringLiteral("VACUUM"));
    }
    return true;
}
