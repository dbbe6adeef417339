#include "archive/RollbackJournal.h"

#include "fs/FileIo.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

// The rollback journal's form, as SQLite writes and reads it back.
const unsigned char JournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr qint64 JournalHeaderFields = 28;
constexpr quint32 AllRecords = 0xffffffff;
constexpr qint64 PendingByte = 0x40000000;

quint32 bigEndian32(const unsigned char* bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

bool isPowerOfTwoBetween(quint32 value, quint32 least, quint32 most)
{
    return value >= least && value <= most && (value & (value - 1)) == 0;
}

QString damaged(const char* text, qint64 value)
{
    return QCoreApplication::translate("RollbackJournal", text).arg(value);
}

// The page size the database file's header gives (1 stands for 65536); 0 without one.
qint64 filePageSize(const QByteArray& header)
{
    if (header.size() < 18)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
    const qint64 size = (qint64(bytes[16]) << 8) | bytes[17];
    return size == 1 ? 65536 : size;
}

// The page count page 1 gave at its last commit, when SQLite marked it valid
// (bytes 92-95 equal to the change counter at 24-27); 0 when it gives none.
quint32 committedPageCount(const unsigned char* page1)
{
    if (std::memcmp(page1 + 24, page1 + 92, 4) != 0)
        return 0;
    return bigEndian32(page1 + 28);
}

} // namespace

namespace RollbackJournal {

DatabaseFacts factsOf(sqlite3_file* database)
{
    DatabaseFacts facts;
    sqlite3_int64 size = 0;
    if (database->pMethods->xFileSize(database, &size) != SQLITE_OK)
        return facts;
    facts.size = size;
    facts.header.resize(int(std::min<sqlite3_int64>(size, 100)));
    if (!facts.header.isEmpty()
        && database->pMethods->xRead(database, facts.header.data(), int(facts.header.size()), 0) != SQLITE_OK)
        facts.header.clear();
    return facts;
}

QString read(int fd, const DatabaseFacts& database, Plan& plan)
{
    plan = Plan();
    // SQLite takes no journal beside an empty database for a hot one (it
    // removes it, when it may write): nothing is played into an empty file.
    if (database.size == 0)
        return QString();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return QCoreApplication::translate("RollbackJournal", "it cannot be read");
    const qint64 journalSize = info.st_size;

    qint64 offset = 0;
    qint64 sector = 0;
    quint32 pagesBefore = 0;
    std::vector<unsigned char> record;
    for (;;) {
        if (sector > 0)
            offset = (offset + sector - 1) / sector * sector;
        unsigned char header[JournalHeaderFields];
        if (offset + JournalHeaderFields > journalSize || !readAt(fd, header, JournalHeaderFields, offset)
            || std::memcmp(header, JournalMagic, sizeof JournalMagic) != 0)
            break;
        quint32 records = bigEndian32(header + 8);
        const quint32 checksumStart = bigEndian32(header + 12);
        if (sector == 0) {
            sector = bigEndian32(header + 20);
            plan.pageSize = bigEndian32(header + 24) != 0 ? bigEndian32(header + 24) : filePageSize(database.header);
            if (!isPowerOfTwoBetween(quint32(sector), 32, 65536))
                return damaged("its sector-size field is damaged (%1)", sector);
            if (!isPowerOfTwoBetween(quint32(plan.pageSize), 512, 65536))
                return damaged("its page-size field is damaged (%1)", plan.pageSize);
            if (offset + sector > journalSize)
                break;
            pagesBefore = bigEndian32(header + 16);
            plan.size = qint64(pagesBefore) * plan.pageSize;
            plan.restores = true;
            record.resize(size_t(plan.pageSize + 8));
        } else if (offset + sector > journalSize) {
            break;
        }
        offset += sector;
        if (records == AllRecords)
            records = quint32((journalSize - sector) / (plan.pageSize + 8));

        const quint32 lockPage = quint32(PendingByte / plan.pageSize + 1);
        bool ended = false;
        for (quint32 n = 0; n < records; ++n) {
            if (offset + plan.pageSize + 8 > journalSize
                || !readAt(fd, record.data(), plan.pageSize + 8, offset)) {
                ended = true;
                break;
            }
            const quint32 page = bigEndian32(record.data());
            const qint64 pageOffset = offset + 4;
            offset += plan.pageSize + 8;
            if (page == 0 || page == lockPage) {
                ended = true;
                break;
            }
            if (page > pagesBefore)
                continue;
            // SQLite's sum: every 200th byte from the page's end, after the nonce.
            quint32 checksum = checksumStart;
            for (qint64 i = plan.pageSize - 200; i > 0; i -= 200)
                checksum += record[size_t(4 + i)];
            if (checksum != bigEndian32(record.data() + 4 + plan.pageSize)) {
                ended = true;
                break;
            }
            plan.pages.insert(page, pageOffset);
        }
        if (ended)
            break;
    }
    if (!plan.restores)
        return QString();

    // Pages the file lacks can only come from the journal's records; a size
    // beyond both is a damaged field, and SQLite would grow the file to it.
    const qint64 filePages = database.size / plan.pageSize;
    const qint64 journalPages = journalSize / (plan.pageSize + 8);
    if (qint64(pagesBefore) > filePages + journalPages)
        return damaged("its original-size field is damaged (%1 pages, more than the archive and the journal hold)",
                       pagesBefore);

    // Page 1 as the rollback would leave it is the one of the last commit,
    // which gave the database's size then. A journal giving less would cut
    // the file short of pages that commit holds.
    unsigned char page1[100];
    const auto journaled = plan.pages.constFind(1);
    bool havePage1 = false;
    if (journaled != plan.pages.constEnd()) {
        havePage1 = plan.pageSize >= qint64(sizeof page1) && readAt(fd, page1, sizeof page1, *journaled);
    } else if (database.header.size() >= int(sizeof page1)) {
        std::memcpy(page1, database.header.constData(), sizeof page1);
        havePage1 = true;
    }
    if (havePage1 && committedPageCount(page1) > pagesBefore)
        return QCoreApplication::translate("RollbackJournal", "its original-size field is damaged (%1 pages, "
                                                              "fewer than the %2 the archive's own header gives)")
            .arg(pagesBefore)
            .arg(committedPageCount(page1));
    return QString();
}

bool readAt(int fd, void* buffer, qint64 size, qint64 offset)
{
    return FileIo::readFullAt(fd, buffer, size, offset) == size;
}

} // namespace RollbackJournal
