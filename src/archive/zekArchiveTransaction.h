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
    // False when there was nothing to commit or the archive refused the commit
    // ("database is locked"); everything is rolled back then.
    [[nodiscard]] bool commit();
    void rollback();

private:
    zekArchive& mbr_archive;
    bool mbr_active = false;
};
