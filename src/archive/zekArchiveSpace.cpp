// Giving back the space of removed versions: an incremental vacuum for the
// archives this build makes, a one-time rewrite for those of older builds.
#include "archive/zekArchive.h"

#include "archive/zekArchiveTransaction.h"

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

bool zekArchive::execStatement(const QString& statement)
{
    QSqlQuery query(database());
    if (query.exec(statement))
        return true;
    queryError(query);
    return false;
}

// incremental_vacuum moves one page per step of its statement, and the SQL
// layer steps a statement without result columns only once: every run moves
// a single page. Outside a transaction each page would be a commit of its own
// (four flushes to the disk), so a step of many pages runs in one.
bool zekArchive::giveBackPages(qint64 pages)
{
    zekArchiveTransaction step(*this);
    if (!step.isActive())
        return false;
    {
        // A query of its own, not preparedQuery's: every run is left in
        // progress, and a statement in progress keeps the commit off.
        QSqlQuery query(database());
        if (!query.prepare(QStringLiteral("PRAGMA incremental_vacuum(1)"))) {
            queryError(query);
            return false;
        }
        for (qint64 page = 0; page < pages; ++page) {
            if (!query.exec()) {
                queryError(query);
                return false;
            }
        }
    }
    return step.commit();
}

zekArchive::Compaction zekArchive::pendingCompaction()
{
    const qint64 free = pragmaValue(QStringLiteral("freelist_count"));
    if (free < 0)
        return Compaction::Unknown;
    if (free == 0)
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
    case Compaction::Unknown:
        return false;
    case Compaction::Incremental:
        for (qint64 free = pragmaValue(QStringLiteral("freelist_count")); free > 0;) {
            if (mbr_cancel.load())
                return true;
            if (!giveBackPages(qMin(free, qint64(IncrementalStepPages))))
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
        return execStatement(QStringLiteral("PRAGMA temp_store=FILE"))
               && execStatement(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"))
               && execStatement(QStringLiteral("VACUUM"));
    }
    return true;
}
