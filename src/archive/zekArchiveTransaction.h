#pragma once

class zekArchive;

// One transaction on an archive's connection. What is written while it is
// active reaches the file only through commit(): a guard that goes out of scope
// uncommitted rolls everything back, and a program that dies before the commit
// leaves a journal that SQLite rolls back on the next open. Transactions do not
// nest; a second guard on the same connection is not active.
class zekArchiveTransaction
{
public:
    explicit zekArchiveTransaction(zekArchive& archive);
    ~zekArchiveTransaction();
    zekArchiveTransaction(const zekArchiveTransaction&) = delete;
    zekArchiveTransaction& operator=(const zekArchiveTransaction&) = delete;

    [[nodiscard]] bool isActive() const { return mbr_active; }
    // Whether SQLite still holds the transaction open: a full disk or an I/O
    // error inside a statement may make it roll back everything written since
    // the transaction began.
    [[nodiscard]] bool isOpenInArchive() const;
    // False when there was nothing to commit or the archive refused the commit
    // ("database is locked"); everything is rolled back then.
    [[nodiscard]] bool commit();
    void rollback();

private:
    zekArchive& mbr_archive;
    bool mbr_active = false;
};

// A savepoint inside the open transaction: what is written after it can be
// undone alone (rollback) or kept for the transaction's commit (release). A
// guard that goes out of scope neither released nor rolled back rolls back.
// Needs an active zekArchiveTransaction on the same connection.
class zekArchiveSavepoint
{
public:
    explicit zekArchiveSavepoint(zekArchive& archive);
    ~zekArchiveSavepoint();
    zekArchiveSavepoint(const zekArchiveSavepoint&) = delete;
    zekArchiveSavepoint& operator=(const zekArchiveSavepoint&) = delete;

    [[nodiscard]] bool isActive() const { return mbr_active; }
    // False when the archive refused it; what was written is undone then.
    [[nodiscard]] bool release();
    void rollback();

private:
    zekArchive& mbr_archive;
    bool mbr_active = false;
};
