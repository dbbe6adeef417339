#pragma once

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// Builds, inspects and damages ".enc" archives from the outside, over a
// connection of the test's own, so tests can set up rows the program would
// write and check what landed in the file.
namespace ArchiveFixtures {

// The key strings and enciphered forms of the archive's fields, made with the
// codec directly.
QString fileFieldKey(const QString& password);
QByteArray encipherFileField(const QString& text, const QString& password);
QString decipherFileField(const QByteArray& field, const QString& password);
QString decipherLogAddress(const QByteArray& field);
QString decipherHeaderVerifier(const QByteArray& field);
QString decipherHeaderAddress(const QByteArray& field, const QString& password);

// Creates an archive with zekArchive::createArchive and closes it again.
// Returns false when it was not created.
bool createArchive(const QString& path, const QString& password, bool logging,
                   const QString& macAddress = QStringLiteral("00:11:22:33:44:55"));

// One `ta` row as the store would write it, with plain texts.
struct FileRow
{
    QString basePath;
    QString fileName;
    QString folderPath;
    QString extension;
    qint64 size = 0;
    uint created = 0;
    uint modified = 0;
    int status = 6;
};

// A connection of the test's own to an archive file, removed on destruction.
class RawArchive
{
public:
    explicit RawArchive(const QString& path);
    ~RawArchive();
    RawArchive(const RawArchive&) = delete;
    RawArchive& operator=(const RawArchive&) = delete;

    bool isOpen() const;
    QSqlDatabase db() const;

    // Runs a statement with positional values; false (and a warning) on failure.
    bool exec(const QString& statement, const QVariantList& values = {});
    // The first column of every row of a select.
    QVariantList column(const QString& statement, const QVariantList& values = {});
    // The first column of the first row (invalid when there is none).
    QVariant value(const QString& statement, const QVariantList& values = {});

    // Inserts a `ta` row with its fields enciphered under password; returns its id.
    qint64 insertFile(const FileRow& row, const QString& password);
    // Inserts `count` chunk rows of made-up bytes for fileId.
    void insertChunks(qint64 fileId, int count);

private:
    QString mbr_name;
};

// Leaves at copyPath what a program killed in the middle of a write to the
// SQLite database at path leaves behind: a write transaction running the
// statements given is begun, its changed pages pushed into the file (as a long
// job's pages are), and the file and its "-journal" are copied while it is
// open; then it is rolled back, so path itself ends as it was. False unless the
// copy holds pages of the unfinished transaction and a journal beside it.
bool copyWithHotJournal(const QString& path, const QString& copyPath, const QStringList& unfinishedStatements);

// Rewrites the archive at path in the layout builds before the incremental
// vacuum made (auto_vacuum none: free pages are not listed for giving back).
// False unless the header then says so.
bool rewriteInOlderLayout(const QString& path);

// The archive's auto_vacuum setting as its header holds it (0 none, 1 full,
// 2 incremental); -1 when it cannot be read.
int autoVacuumOf(const QString& path);

// The stored (enciphered) bytes of every chunk of a version, in counter order.
QList<QByteArray> storedChunks(const QString& path, qint64 fileId);

// Whether file holds any 16-byte piece of the given byte strings (taken every
// 128 bytes of each): what is left of them after they were removed, wherever it lies.
bool holdsPiecesOf(const QByteArray& file, const QList<QByteArray>& removed);

// Cuts the file down to its first `size` bytes.
bool truncateFile(const QString& path, qint64 size);

// The pages of a table's b-tree in the database file at path (numbered from
// 1, as SQLite numbers them): its root and its leaves in the order of their
// rows. root is 0 when the table or its pages cannot be read.
struct TablePages
{
    int pageSize = 0;
    int root = 0;
    QList<int> leaves;
    // The rows each leaf holds, in the same order.
    QList<int> leafRows;
};
TablePages tablePages(const QString& path, const QString& table);

// Overwrites one page of the database file with zero bytes, as a damaged disk
// or copy leaves it.
bool zeroPage(const QString& path, const TablePages& layout, int page);

} // namespace ArchiveFixtures
