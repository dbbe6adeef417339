// Listing, id lists, sizes, paths, types, status and delete on real archives
// whose rows the test writes directly with the archive's field form.

#include "ArchiveFixtures.h"

#include "archive/zekArchive.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ArchiveFixtures;

namespace {
// The password init creates each archive with and addFile enciphers each row's fields under.
const QString Password = QStringLiteral("queries password");
}

// Each slot gets a fresh archive from init, and file rows are written straight into the tables
// through RawArchive instead of archiving real files.
class tst_ArchiveQueries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listingPaths_data();
    void listingPaths();
    void listingCarriesSizeCreationTimeAndModificationDate();
    void versionsNeverStoredWholeAreListedApart();
    void totalSize_data();
    void totalSize();
    void pathInformation();
    void typesAreStoredOffsetByTheFileId();
    void deleteRemovesTheChunksAndKeepsTheRow();
    void failedQueriesGiveEmptyResults();

private:
    // A fresh archive per test, open on mbr_archive.
    std::unique_ptr<QTemporaryDir> mbr_dir;
    // The object under test, open on mbr_path from init until cleanup.
    std::unique_ptr<zekArchive> mbr_archive;
    QString mbr_path;

    // Opens a second connection on mbr_path, inserts the row with its fields enciphered under
    // Password and returns the new row's id; the connection ends with the call.
    qint64 addFile(const FileRow& row)
    {
        RawArchive raw(mbr_path);
        return raw.insertFile(row, Password);
    }
};

void tst_ArchiveQueries::init()
{
    // A new directory per test, so ids start at 1 in each slot; typesAreStoredOffsetByTheFileId
    // depends on that.
    mbr_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(mbr_dir->isValid());
    mbr_path = mbr_dir->filePath(QStringLiteral("q.enc"));
    mbr_archive = std::make_unique<zekArchive>();
    // Logging is on, so the deletes in deleteRemovesTheChunksAndKeepsTheRow are logged.
    QCOMPARE(mbr_archive->createArchive(mbr_path, Password, QStringLiteral("mac"), true, true), int(CreateOk));
}

void tst_ArchiveQueries::cleanup()
{
    // The archive is released before the directory that holds its file is removed.
    mbr_archive.reset();
    mbr_dir.reset();
}

// The entry is the folder path with as many leading characters cut as the base path has, then "/"
// and the file name.
void tst_ArchiveQueries::listingPaths_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("folderPath");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("entry");

    // "/home/u" has 7 characters; cutting 7 from "/home/u/docs/sub" leaves "/docs/sub".
    QTest::newRow("file below a dropped folder") << "/home/u" << "/home/u/docs/sub" << "a.txt" << "/docs/sub/a.txt";
    QTest::newRow("empty base path keeps the whole folder") << "" << "/home/u" << "a.txt" << "/home/u/a.txt";
    // Cutting as many characters as the whole folder has leaves nothing, so only "/a.txt" remains.
    QTest::newRow("base as long as the folder") << "/home/u" << "/home/v" << "a.txt" << "/a.txt";
    QTest::newRow("base longer than the folder") << "/home/u/x/y" << "/home/u" << "a.txt" << "/a.txt";
    // The tail is cut by length, whether or not the base path starts the folder.
    QTest::newRow("base that is not the folder's beginning") << "/srv/x" << "/home/u/docs" << "a.txt" << "/u/docs/a.txt";
    // The entry still holds a single "/" between the remaining folder and the name.
    QTest::newRow("trailing separator of the base path") << "/home/u/" << "/home/u/docs" << "b" << "/docs/b";
    // The folder resolves to "/home/u/w" before the 5 characters of "/home" are cut.
    QTest::newRow("dot parts are resolved") << "/home" << "/home/u/./v/../w" << "c.txt" << "/u/w/c.txt";
    QTest::newRow("name outside Latin-1") << "/home/u" << "/home/u/d" << QString::fromUtf8("\u65e5\u672c.txt")
                                           << QString::fromUtf8("/d/\u65e5\u672c.txt");
    // The base has 11 characters (6 + 5) but more UTF-8 bytes; cutting 11 characters leaves the
    // Cyrillic folder whole.
    QTest::newRow("folders outside Latin-1 are cut by characters")
        << QString::fromUtf8("/home/\u00e9l\u00e8ve") << QString::fromUtf8("/home/\u00e9l\u00e8ve/\u041f\u0430\u043f\u043a\u0430")
        << QString::fromUtf8("\u0414\u0430.txt")
        << QString::fromUtf8("/\u041f\u0430\u043f\u043a\u0430/\u0414\u0430.txt");
    QTest::newRow("Latin-1 name") << "/home/u" << "/home/u/d" << QString::fromUtf8("caf\u00e9.txt")
                                  << QString::fromUtf8("/d/caf\u00e9.txt");
}

void tst_ArchiveQueries::listingPaths()
{
    QFETCH(QString, basePath);
    QFETCH(QString, folderPath);
    QFETCH(QString, fileName);
    QFETCH(QString, entry);

    const qint64 id = addFile({basePath, fileName, folderPath, QString(), 1, 0, 0, StatusArchived});
    QSignalSpy spy(mbr_archive.get(), &zekArchive::archivedFileDetails);
    mbr_archive->fetchListOfArchivedFiles();
    QCOMPARE(spy.count(), 1);
    // Argument 0 is the entry, argument 4 the row's id.
    QCOMPARE(spy.at(0).at(0).toString(), entry);
    QCOMPARE(spy.at(0).at(4).toLongLong(), id);
}

void tst_ArchiveQueries::listingCarriesSizeCreationTimeAndModificationDate()
{
    // Tests run with TZ=UTC, so the local times below are UTC.
    const QDateTime created(QDate(2009, 3, 14), QTime(15, 9, 26));
    const QDateTime modified(QDate(2010, 12, 31), QTime(23, 59, 59));
    // 5,000,000,000 is above 2^32 = 4,294,967,296, so a size cut to 32 bits would not compare
    // equal.
    const qint64 size = Q_INT64_C(5000000000);
    addFile({QStringLiteral("/b"), QStringLiteral("big.iso"), QStringLiteral("/b"), QStringLiteral("iso"), size,
             uint(created.toSecsSinceEpoch()), uint(modified.toSecsSinceEpoch()), StatusArchived});

    QSignalSpy spy(mbr_archive.get(), &zekArchive::archivedFileDetails);
    mbr_archive->fetchListOfArchivedFiles();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toLongLong(), size);
    QCOMPARE(spy.at(0).at(2).toDateTime(), created);
    // Only the date of the modification is compared; argument 3 is read as a QDate.
    QCOMPARE(spy.at(0).at(3).toDate(), QDate(2010, 12, 31));
}

void tst_ArchiveQueries::versionsNeverStoredWholeAreListedApart()
{
    const QDateTime created(QDate(2009, 3, 14), QTime(15, 9, 26));
    const QDateTime modified(QDate(2010, 12, 31), QTime(23, 59, 59));
    QList<qint64> wholeIds;
    QList<qint64> notStoredIds;
    QList<qint64> notDeletedIds;
    // The status doubles as the size, so each row's size is distinct and nonzero, and each name is
    // "s" plus its status.
    for (int status : {StatusArchived, StatusInProgress, StatusUnreadable, StatusCopyFailed, StatusDeleted}) {
        const qint64 id = addFile({QStringLiteral("/home/u"), QStringLiteral("s%1").arg(status),
                                   QStringLiteral("/home/u/x"), QString(), status, uint(created.toSecsSinceEpoch()),
                                   uint(modified.toSecsSinceEpoch()), status});
        if (status == StatusArchived)
            wholeIds.append(id);
        else if (status != StatusDeleted)
            notStoredIds.append(id);
        if (status != StatusDeleted)
            notDeletedIds.append(id);
        QCOMPARE(mbr_archive->fetchFileStatus(id), status);
    }
    // An id without a row gives status 0.
    QCOMPARE(mbr_archive->fetchFileStatus(4711), 0);

    // A version whose store never completed has no content to offer, whatever
    // size its row claims: it is never listed as a file, but apart, so that
    // it can be deleted. A deleted version is not listed at all.
    QSignalSpy whole(mbr_archive.get(), &zekArchive::archivedFileDetails);
    QSignalSpy notStored(mbr_archive.get(), &zekArchive::notStoredFileDetails);
    mbr_archive->fetchListOfArchivedFiles();
    QList<qint64> listedIds;
    for (const QList<QVariant>& signal : std::as_const(whole))
        listedIds.append(signal.at(4).toLongLong());
    // Only the StatusArchived row reaches archivedFileDetails.
    QCOMPARE(listedIds, wholeIds);
    listedIds.clear();
    for (const QList<QVariant>& signal : std::as_const(notStored)) {
        listedIds.append(signal.at(3).toLongLong());
        // The entry is "/home/u/x/s<status>" with the 7 characters of "/home/u" cut, giving
        // "/x/s<status>".
        QCOMPARE(signal.at(0).toString(),
                 QStringLiteral("/x/s%1").arg(mbr_archive->fetchFileStatus(signal.at(3).toLongLong())));
        QCOMPARE(signal.at(1).toDateTime(), created);
        QCOMPARE(signal.at(2).toDate(), modified.date());
    }
    QCOMPARE(listedIds, notStoredIds);

    // The extract-all list (which the refresh uses too) keeps every version not
    // deleted, and appends after what the caller already holds.
    QList<qint64> ids{99};
    mbr_archive->assembleTotalExtractionList(ids);
    QCOMPARE(ids, QList<qint64>{99} + notDeletedIds);
}

void tst_ArchiveQueries::totalSize_data()
{
    QTest::addColumn<QList<int>>("pick"); // indexes into the rows below, -1 for an id without a row
    QTest::addColumn<qint64>("expected");

    QTest::newRow("empty list") << QList<int>{} << qint64(0);
    QTest::newRow("one stored version") << QList<int>{0} << qint64(1000);
    // The deleted row's 30 still counts: 1000 + 30 = 1030.
    QTest::newRow("a deleted and a stored version") << QList<int>{0, 2} << qint64(1000 + 30);
    // 6,000,000,000 + 1000 = 6,000,001,000, which a 32-bit sum could not hold.
    QTest::newRow("beyond 32 bits") << QList<int>{1, 0} << qint64(Q_INT64_C(6000000000) + 1000);
    // 4711 has no row and adds nothing.
    QTest::newRow("only ids without a row") << QList<int>{-1} << qint64(0);
}

void tst_ArchiveQueries::totalSize()
{
    QFETCH(QList<int>, pick);
    QFETCH(qint64, expected);

    // init ran for this data row too, so these three rows get ids 1, 2 and 3.
    const QList<qint64> ids = {
        addFile({QString(), QStringLiteral("a"), QString(), QString(), 1000, 0, 0, StatusArchived}),
        addFile({QString(), QStringLiteral("b"), QString(), QString(), Q_INT64_C(6000000000), 0, 0, StatusArchived}),
        addFile({QString(), QStringLiteral("c"), QString(), QString(), 30, 0, 0, StatusDeleted}),
    };
    QList<qint64> picked;
    for (int index : pick)
        picked.append(index < 0 ? 4711 : ids.at(index));
    QCOMPARE(mbr_archive->getTotalSize(picked), expected);
}

void tst_ArchiveQueries::pathInformation()
{
    const qint64 id = addFile({QStringLiteral("/home/u"), QStringLiteral("n.txt"), QStringLiteral("/home/u/p"),
                            QStringLiteral("txt"), 1, 0, 0, StatusArchived});
    // Set to "stale" so the test can see each output overwritten, and cleared for a missing id.
    QString base = QStringLiteral("stale");
    QString name = QStringLiteral("stale");
    QString folder = QStringLiteral("stale");
    mbr_archive->fetchPathInformation(id, base, name, folder);
    QCOMPARE(base, QStringLiteral("/home/u"));
    QCOMPARE(name, QStringLiteral("n.txt"));
    QCOMPARE(folder, QStringLiteral("/home/u/p"));

    // No row has id + 100, so all three outputs are set to empty texts.
    mbr_archive->fetchPathInformation(id + 100, base, name, folder);
    QCOMPARE(base, QString());
    QCOMPARE(name, QString());
    QCOMPARE(folder, QString());
}

void tst_ArchiveQueries::typesAreStoredOffsetByTheFileId()
{
    // A few rows first so the id is not 1 and an offset cannot hide.
    for (int i = 0; i < 4; ++i)
        addFile({QString(), QStringLiteral("pad"), QString(), QString(), 0, 0, 0, StatusArchived});
    const qint64 id = addFile({QString(), QStringLiteral("t"), QString(), QString(), 0, 0, 0, StatusArchived});
    // The four pad rows make this row's id 5.
    QCOMPARE(id, 5);

    int cipher = 77;
    int compression = 77;
    mbr_archive->fetchEncryptionCompressionType(id, cipher, compression);
    QCOMPARE(cipher, -id);      // l is NULL until the types are recorded
    QCOMPARE(compression, -id); // k is 0

    // Compression 1 and cipher 10 for id 5; the call returns 1 here and 0 in
    // failedQueriesGiveEmptyResults.
    QCOMPARE(mbr_archive->updateEncryptionCompressionType(1, 10, id), 1);
    {
        RawArchive raw(mbr_path);
        // Stored with the id added: 1 + 5 = 6 in k, 10 + 5 = 15 in l.
        QCOMPARE(raw.value(QStringLiteral("select k from ta where a=?"), {id}).toInt(), 1 + 5);
        QCOMPARE(raw.value(QStringLiteral("select l from ta where a=?"), {id}).toInt(), 10 + 5);
        // The other rows keep theirs.
        QCOMPARE(raw.value(QStringLiteral("select count(*) from ta where l is null")).toInt(), 4);
    }
    mbr_archive->fetchEncryptionCompressionType(id, cipher, compression);
    // Reading subtracts the id again: 15 - 5 = 10 and 6 - 5 = 1.
    QCOMPARE(cipher, 10);
    QCOMPARE(compression, 1);

    // An id without a row sets both outputs to 0, not to minus the id.
    mbr_archive->fetchEncryptionCompressionType(4711, cipher, compression);
    QCOMPARE(cipher, 0);
    QCOMPARE(compression, 0);

    mbr_archive->writeFileStatus(id, StatusCopyFailed);
    RawArchive raw(mbr_path);
    QCOMPARE(raw.value(QStringLiteral("select q from ta where a=?"), {id}).toInt(), int(StatusCopyFailed));
}

void tst_ArchiveQueries::deleteRemovesTheChunksAndKeepsTheRow()
{
    const int doomed = addFile({QString(), QStringLiteral("gone"), QString(), QString(), 12345, 0, 0, StatusArchived});
    const int kept = addFile({QString(), QStringLiteral("kept"), QString(), QString(), 7, 0, 0, StatusArchived});
    {
        RawArchive raw(mbr_path);
        // Three chunk rows in td for doomed and two for kept.
        raw.insertChunks(doomed, 3);
        raw.insertChunks(kept, 2);
    }

    QVERIFY(mbr_archive->deleteFile(doomed));
    // A repeated delete and a delete of an id without a row both still return true.
    QVERIFY(mbr_archive->deleteFile(doomed));
    QVERIFY(mbr_archive->deleteFile(4711));

    RawArchive raw(mbr_path);
    QCOMPARE(raw.value(QStringLiteral("select count(*) from td where b=?"), {doomed}).toInt(), 0);
    QCOMPARE(raw.value(QStringLiteral("select count(*) from td where b=?"), {kept}).toInt(), 2);
    // The row stays with StatusDeleted and keeps its size 12345 in o.
    QCOMPARE(raw.value(QStringLiteral("select q from ta where a=?"), {doomed}).toInt(), int(StatusDeleted));
    QCOMPARE(raw.value(QStringLiteral("select o from ta where a=?"), {doomed}).toLongLong(), 12345);
    QCOMPARE(raw.value(QStringLiteral("select q from ta where a=?"), {kept}).toInt(), int(StatusArchived));
    // Every delete is logged, also a repeated one and one of an id without a row.
    QCOMPARE(raw.column(QStringLiteral("select c from tb order by a")),
             (QVariantList{EventFileDeleted, EventFileDeleted, EventFileDeleted}));
    // Column d of each log row holds the id passed to deleteFile, 4711 included.
    QCOMPARE(raw.column(QStringLiteral("select d from tb order by a")), (QVariantList{doomed, doomed, 4711}));
}

void tst_ArchiveQueries::failedQueriesGiveEmptyResults()
{
    addFile({QString(), QStringLiteral("x"), QString(), QString(), 10, 0, 0, StatusArchived});
    {
        RawArchive raw(mbr_path);
        // Dropping ta through a second connection makes each query that reads ta fail.
        QVERIFY(raw.exec(QStringLiteral("drop table ta")));
    }
    mbr_archive->closeArchive();
    // The archive's connection is closed and opened again on the same file before the queries run.
    QVERIFY(mbr_archive->reopenConnection(mbr_path));

    QSignalSpy spy(mbr_archive.get(), &zekArchive::archivedFileDetails);
    mbr_archive->fetchListOfArchivedFiles();
    // The failed listing emits no signal.
    QCOMPARE(spy.count(), 0);
    QList<qint64> ids{1};
    mbr_archive->assembleTotalExtractionList(ids);
    // On failure the list keeps what the caller put in and gains nothing.
    QCOMPARE(ids, QList<qint64>{1});
    QCOMPARE(mbr_archive->getTotalSize(ids), qint64(0));
    // No row can be updated, so the call returns 0.
    QCOMPARE(mbr_archive->updateEncryptionCompressionType(1, 1, 1), 0);
}

QTEST_GUILESS_MAIN(tst_ArchiveQueries)
#include "tst_ArchiveQueries.moc"
