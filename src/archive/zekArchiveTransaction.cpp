#include "archive/zekArchiveTransaction.h"

#include "archive/zekArchive.h"

#include "archive/ArchiveFileLayer.h"
#include "archive/ArchiveOpenGuard.h"
#include "archive/JournalFile.h"
#include "archive/RollbackJournal.h"
#include "archive/zekRawStatement.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <unistd.h>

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
    return mbr_active && mbr_archive.transactionIsOpen();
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
    // The transaction SQLite ended itself after a refused write may still
    // have to be undone in the file: the space it took is given back now,
    // for the files that follow. A journal left all the same is the job's
    // to name once it closes the archive.
    (void)mbr_archive.settleChange();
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
    // SQLite ends the whole transaction, savepoint and all, after some
    // failures; the transaction's own rollback is what is left to do then.
    if (!mbr_archive.transactionIsOpen())
        return;
    // Rolling back to a savepoint keeps it open until it is released.
    if (mbr_archive.runPrepared(RollbackStatement))
        (void)mbr_archive.runPrepared(ReleaseStatement);
}

bool zekArchive::transactionIsOpen() const
{
    sqlite3* connection = rawConnection();
    return connection && sqlite3_get_autocommit(connection) == 0;
}

QString zekArchive::journalPath() const
{
    return ArchiveOpenGuard::sqlitePath(mbr_path) + QStringLiteral("-journal");
}

bool zekArchive::journalToPlayBack() const
{
    const QByteArray database = QFile::encodeName(ArchiveOpenGuard::sqlitePath(mbr_path));
    const QByteArray journal = QFile::encodeName(journalPath());
    struct stat archive {};
    if (!JournalFile::statDatabase(database.constData(), archive))
        return false;
    const JournalFile::Opened opened = JournalFile::open(journal.constData(), JournalFile::Access::Read, archive);
    if (opened.fd < 0)
        return false;
    // SQLite plays back a journal whose first byte is not zero.
    char first = 0;
    const bool played = RollbackJournal::readAt(opened.fd, &first, 1, 0) && first != 0;
    ::close(opened.fd);
    return played;
}

namespace {

std::function<void(const QString&)>& beforeSettle()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

void zekArchive::setBeforeSettleForTesting(std::function<void(const QString& path)> hook)
{
    beforeSettle() = std::move(hook);
}

zekArchive::LeftChange zekArchive::settleChange()
{
    return settle(ReadAfter::WhenEndedBySQLite);
}

zekArchive::LeftChange zekArchive::settle(ReadAfter readAfter)
{
    if (!QSqlDatabase::contains(connectionName()) || !rawConnection())
        return {};
    if (beforeSettle())
        beforeSettle()(mbr_path);
    QSqlDatabase db = database();
    // A statement left in progress keeps the journal from being played back.
    for (auto& kept : mbr_prepared_queries)
        kept.second->finish();
    for (auto& kept : mbr_raw_statements)
        kept.second->reset();
    ArchiveFileLayer::clearRefusal();
    LeftChange left;
    const auto failed = [&](const QSqlError& error) {
        if (!left.reason.isEmpty())
            return;
        left.refused = ArchiveFileLayer::hasRefusal();
        left.reason = failureText(error);
    };
    const bool open = transactionIsOpen();
    if (open && !db.rollback())
        failed(db.lastError());
    // A transaction SQLite ended itself ended with a failed write, which may
    // have left its journal (on disk, or in memory for a new archive) to be
    // played back at the next read; a rollback of ours plays it back itself.
    if (open && left.reason.isEmpty() && readAfter == ReadAfter::WhenEndedBySQLite)
        return {};
    {
        QSqlQuery read(db);
        if (!read.exec(QStringLiteral("select count(*) from sqlite_master")))
            failed(read.lastError());
    }
    if (!transactionIsOpen() && (left.reason.isEmpty() || !journalToPlayBack()))
        return {};
    left.journal = journalPath();
    return left;
}

zekArchive::LeftChange zekArchive::closeSettled()
{
    const LeftChange left = settle(ReadAfter::Always);
    closeArchive();
    if (left.journal.isEmpty())
        return left;
    // The next open plays the journal back at its first read: tried once
    // more here, so that the job does not end with the change in the file.
    const bool reopened = reopenConnection(mbr_path);
    LeftChange again = reopened ? settle(ReadAfter::Always) : LeftChange{};
    closeArchive();
    if (!reopened && journalToPlayBack()) {
        again = left;
        if (!mbr_open_refusal.isEmpty())
            again.reason = mbr_open_refusal;
        again.refused = !mbr_open_refusal.isEmpty();
    }
    return again;
}
