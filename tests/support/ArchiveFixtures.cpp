/*
 * Test helpers that work on an archive's SQLite file from outside the program's archive class.
 * They build field keys and ciphertexts with the codec, and they open a separate, uniquely named
 * connection through RawArchive to insert or read rows. They also edit the file's bytes directly.
 * Most free functions open a short-lived RawArchive inside a scope, so its connection is closed
 * before the file is read, copied or changed byte by byte. tablePages reads a table's b-tree
 * layout from the raw pages so that zeroPage can wipe a chosen page.
 */
#include "ArchiveFixtures.h"

#include "TestFiles.h"
#include "archive/zekArchive.h"
#include "codec/encryption/zekCiphers.h"
#include "codec/hash/zekHash.h"
#include "codec/text/zekText.h"

#include "quorvex_config.h"

#include <QAtomicInt>
#include <QFile>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>

namespace ArchiveFixtures {

QString fileFieldKey(const QString& password)
{
    // The key is the Whirlpool hash of the password followed by a fixed config string, so the same
    // password always yields the same key for every file field.
    return zekHash_Whirlpool(password + QString::fromLatin1(QuorvexConfig::FileFieldKey));
}

QByteArray encipherFileField(const QString& text, const QString& password)
{
    return zekAES::encryptString(zekTextBytesForField(text), fileFieldKey(password));
}

QString decipherFileField(const QByteArray& field, const QString& password)
{
    return zekTextFromDeciphered(zekAES::decryptString(field, fileFieldKey(password)));
}

QString decipherLogAddress(const QByteArray& field)
{
    return zekTextFromDeciphered(
        zekAES::decryptString(field, zekHash_Whirlpool(QString::fromLatin1(QuorvexConfig::LogKey))));
}

QString decipherHeaderVerifier(const QByteArray& field)
{
    return zekTextFromDeciphered(
        zekCamellia::decryptString(field, zekHash_Whirlpool(QString::fromLatin1(QuorvexConfig::HeaderKey))));
}

QString decipherHeaderAddress(const QByteArray& field, const QString& password)
{
    return zekTextFromDeciphered(zekCamellia::decryptString(
        field, zekHash_Whirlpool(password + QString::fromLatin1(QuorvexConfig::HeaderKey))));
}

bool createArchive(const QString& path, const QString& password, bool logging, const QString& macAddress)
{
    zekArchive archive;
    // closeArchive runs whatever createArchive returned, so a failed creation does not leave the
    // archive open.
    const int result = archive.createArchive(path, password, macAddress, logging, true);
    archive.closeArchive();
    return result == CreateOk;
}

RawArchive::RawArchive(const QString& path)
{
    // The static counter gives each instance a distinct connection name (ArchiveFixtures0,
    // ArchiveFixtures1, …); reusing a name would replace a connection another RawArchive still
    // holds.
    static QAtomicInt serial;
    mbr_name = QStringLiteral("ArchiveFixtures") + QString::number(serial.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mbr_name);
    db.setDatabaseName(path);
    // Failure to open only logs a warning; callers check isOpen.
    if (!db.open())
        qWarning() << "RawArchive: cannot open" << path << db.lastError().text();
}

RawArchive::~RawArchive()
{
    {
        // The handle lives in its own block so it is gone before removeDatabase, which expects no
        // live handles to the connection; false keeps database() from reopening it.
        QSqlDatabase db = QSqlDatabase::database(mbr_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(mbr_name);
}

bool RawArchive::isOpen() const
{
    return db().isOpen();
}

QSqlDatabase RawArchive::db() const
{
    return QSqlDatabase::database(mbr_name, false);
}

namespace {

bool run(QSqlQuery& query, const QString& statement, const QVariantList& values)
{
    // Values are bound positionally in list order, so they must match the statement's ?
    // placeholders one for one.
    if (!query.prepare(statement)) {
        qWarning() << "RawArchive: cannot prepare" << statement << query.lastError().text();
        return false;
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qWarning() << "RawArchive: cannot run" << statement << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool RawArchive::exec(const QString& statement, const QVariantList& values)
{
    QSqlQuery query(db());
    return run(query, statement, values);
}

QVariantList RawArchive::column(const QString& statement, const QVariantList& values)
{
    QVariantList result;
    QSqlQuery query(db());
    // A failed statement returns an empty list, the same as a select with no rows.
    if (!run(query, statement, values))
        return result;
    while (query.next())
        result.append(query.value(0));
    return result;
}

QVariant RawArchive::value(const QString& statement, const QVariantList& values)
{
    const QVariantList all = column(statement, values);
    return all.isEmpty() ? QVariant() : all.first();
}

qint64 RawArchive::insertFile(const FileRow& row, const QString& password)
{
    QSqlQuery query(db());
    // The four text fields are enciphered under password; g through k and p are written as 0, and
    // the remaining placeholders take created, modified, size and status into m, n, o and q.
    const bool ok = run(query,
                        QStringLiteral("insert into ta (b, c, d, f, g, h, i, j, k, m, n, o, p, q) "
                                       "values (?, ?, ?, ?, 0, 0, 0, 0, 0, ?, ?, ?, 0, ?)"),
                        {encipherFileField(row.basePath, password), encipherFileField(row.fileName, password),
                         encipherFileField(row.folderPath, password), encipherFileField(row.extension, password),
                         row.created, row.modified, row.size, row.status});
    // Returns 0 when the insert fails.
    return ok ? query.lastInsertId().toLongLong() : 0;
}

void RawArchive::insertChunks(qint64 fileId, int count)
{
    // Chunk n gets counter c = n and 32 copies of one letter; for example n = 27 gives 32 'b'
    // bytes. The result of each exec is not checked.
    for (int n = 0; n < count; ++n)
        exec(QStringLiteral("insert into td (b, e, f, c, d) values (?, 1, 16, ?, ?)"),
             {fileId, n, QByteArray(32, char('a' + n % 26))});
}

bool rewriteInOlderLayout(const QString& path)
{
    {
        // The scope closes this connection before autoVacuumOf opens its own; vacuum rebuilds the
        // file so that the new auto_vacuum setting reaches the header.
        RawArchive raw(path);
        if (!raw.exec(QStringLiteral("pragma auto_vacuum=none")) || !raw.exec(QStringLiteral("vacuum")))
            return false;
    }
    return autoVacuumOf(path) == 0;
}

int autoVacuumOf(const QString& path)
{
    RawArchive raw(path);
    const QVariant value = raw.value(QStringLiteral("pragma auto_vacuum"));
    return value.isValid() ? value.toInt() : -1;
}

QList<QByteArray> storedChunks(const QString& path, qint64 fileId)
{
    QList<QByteArray> chunks;
    RawArchive raw(path);
    // Ordering by c returns the chunks in counter order.
    for (const QVariant& chunk : raw.column(QStringLiteral("select d from td where b=? order by c"), {fileId}))
        chunks.append(chunk.toByteArray());
    return chunks;
}

bool holdsPiecesOf(const QByteArray& file, const QList<QByteArray>& removed)
{
    // Pieces are sampled at offsets 0, 128, 256, …; a 300-byte string gives three pieces and one
    // shorter than 16 bytes gives none. The file, however, is scanned at every offset, so a piece
    // is found at any alignment.
    constexpr int PieceSize = 16;
    constexpr int Step = 128;
    QSet<QByteArray> pieces;
    for (const QByteArray& bytes : removed) {
        for (qsizetype at = 0; at + PieceSize <= bytes.size(); at += Step)
            pieces.insert(bytes.mid(at, PieceSize));
    }
    for (qsizetype at = 0; at + PieceSize <= file.size(); ++at) {
        // fromRawData avoids copying 16 bytes at each file offset.
        if (pieces.contains(QByteArray::fromRawData(file.constData() + at, PieceSize)))
            return true;
    }
    return false;
}

bool copyWithHotJournal(const QString& path, const QString& copyPath, const QStringList& unfinishedStatements)
{
    const QString journal = QStringLiteral("-journal");
    // This snapshot is compared at the end to show the rollback restored path exactly.
    const QByteArray before = TestFiles::readFile(path);
    // Old copies are removed first because QFile::copy fails when the target exists.
    QFile::remove(copyPath);
    QFile::remove(copyPath + journal);

    RawArchive raw(path);
    // With a page cache this small SQLite writes changed pages into the file
    // long before the transaction ends.
    bool begun = raw.exec(QStringLiteral("pragma cache_size = 1")) && raw.exec(QStringLiteral("begin immediate"));
    for (const QString& statement : unfinishedStatements)
        begun = begun && raw.exec(statement);
    // 64 rows of 4096 random bytes far overflow the one-page cache, so changed pages are forced
    // into the file while the transaction stays open.
    begun = begun && raw.exec(QStringLiteral("create table crash_filler (x blob)"));
    for (int row = 0; begun && row < 64; ++row)
        begun = raw.exec(QStringLiteral("insert into crash_filler values (randomblob(4096))"));

    // Both the file and its journal are copied while the transaction is still open.
    const bool copied = begun && QFile::copy(path, copyPath) && QFile::copy(path + journal, copyPath + journal);
    // Rollback restores path from the journal.
    raw.exec(QStringLiteral("rollback"));
    return copied && TestFiles::readFile(copyPath) != before && TestFiles::readFile(path) == before;
}

bool truncateFile(const QString& path, qint64 size)
{
    return QFile::resize(path, size);
}

namespace {

quint32 bigEndian(const QByteArray& bytes, qint64 at, int width)
{
    quint32 value = 0;
    // Reads width bytes most significant first; for example 0x10 0x00 with width 2 gives 4096.
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// Walks an interior table page's children (each cell's left child, then the
// right-most one) down to the leaves; false on anything but a table page.
bool collectLeaves(const QByteArray& file, int pageSize, int page, TablePages& layout, int depth = 0)
{
    const qint64 start = qint64(page - 1) * pageSize;
    // On page 1 the b-tree header follows the 100-byte database header, while cell offsets still
    // count from the page start (see start + offset).
    const qint64 header = start + (page == 1 ? 100 : 0);
    // The depth limit stops endless recursion through looping child pointers in a damaged file.
    if (depth > 20 || page < 1 || start + pageSize > file.size())
        return false;
    const quint8 type = quint8(file.at(header));
    if (type == 0x0D) { // leaf of a table
        layout.leaves.append(page);
        // Offset 3 of a b-tree page header holds the page's cell count.
        layout.leafRows.append(int(bigEndian(file, header + 3, 2)));
        return true;
    }
    if (type != 0x05) // interior page of a table
        return false;
    const int cells = int(bigEndian(file, header + 3, 2));
    for (int cell = 0; cell < cells; ++cell) {
        // An interior header is 12 bytes long, so the 2-byte cell pointers start at header + 12;
        // each cell begins with its 4-byte left child page.
        const qint64 offset = bigEndian(file, header + 12 + 2 * cell, 2);
        if (!collectLeaves(file, pageSize, int(bigEndian(file, start + offset, 4)), layout, depth + 1))
            return false;
    }
    // The right-most child pointer sits at header + 8 and is visited last, which keeps the leaves
    // in row order.
    return collectLeaves(file, pageSize, int(bigEndian(file, header + 8, 4)), layout, depth + 1);
}

} // namespace

TablePages tablePages(const QString& path, const QString& table)
{
    TablePages layout;
    int root = 0;
    {
        RawArchive raw(path);
        // The root page is read over a connection that is closed before the raw bytes are read.
        root = raw.value(QStringLiteral("select rootpage from sqlite_master where type='table' and name=?"), {table})
                   .toInt();
    }
    const QByteArray file = TestFiles::readFile(path);
    if (root < 1 || file.size() < 100)
        return layout;
    const quint32 size = bigEndian(file, 16, 2);
    // The page size is stored at offset 16 of the file; the value 1 stands for 65536.
    layout.pageSize = size == 1 ? 65536 : int(size);
    // Any unreadable page discards the partial result, leaving root 0.
    if (!collectLeaves(file, layout.pageSize, root, layout))
        return TablePages();
    layout.root = root;
    return layout;
}

bool zeroPage(const QString& path, const TablePages& layout, int page)
{
    QFile file(path);
    // Page p starts at (p - 1) × pageSize; for example, page 3 with 4096-byte pages starts at
    // 8192.
    if (layout.pageSize <= 0 || page < 1 || !file.open(QIODevice::ReadWrite)
        || !file.seek(qint64(page - 1) * layout.pageSize))
        return false;
    return file.write(QByteArray(layout.pageSize, '\0')) == layout.pageSize && file.flush();
}

} // namespace ArchiveFixtures
