// Giving back the space of deleted versions: archives of this build and of
// older builds (no list of free pages) shrink by what was deleted, keep no
// byte of it, read back through a plain connection, and a small delete from a
// large archive of this build writes little.
#include "StoreTestKit.h"

#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "archive/zekArchive.h"
#include "codec/compression/CompressionType.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace StoreTestKit;
using ArchiveFixtures::RawArchive;

namespace {

constexpr int Kept = 64 * 1024;

// A version's content read over a plain connection and deciphered by the
// tests' own table, as any reader of the format would (stored uncompressed).
QByteArray readBackPlainly(const QString& archivePath, qint64 fileId, const QString& hash)
{
    QByteArray content;
    for (const ChunkRow& row : chunkRows(archivePath, fileId))
        content += decipherWithClass(row.cipher, row.data, chunkKey(row.counter, Password, fileId, hash))
                       .left(int(row.rawLength));
    return content;
}

} // namespace

class tst_ArchiveSpace : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void deletingGivesTheSpaceBack_data();
    void deletingGivesTheSpaceBack();
    void freedPagesHoldNoByteOfTheDeletedChunks_data();
    void freedPagesHoldNoByteOfTheDeletedChunks();
    void aSmallDeleteFromALargeArchiveWritesLittle_data();
    void aSmallDeleteFromALargeArchiveWritesLittle();

private:
    QString path(const QString& name) const { return mbr_dir->filePath(name); }
    // An archive at "a.enc" holding the named random files of the given sizes,
    // uncompressed in 64 KiB chunks, made in the older layout when asked and
    // open on archive. Returns the ids in the order given; empty on failure.
    QList<qint64> makeArchive(zekArchive& archive, const QList<QPair<QString, int>>& files, bool olderLayout);

    std::unique_ptr<QTemporaryDir> mbr_dir;
};

void tst_ArchiveSpace::init()
{
    mbr_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(mbr_dir->isValid());
}

QList<qint64> tst_ArchiveSpace::makeArchive(zekArchive& archive, const QList<QPair<QString, int>>& files,
                                            bool olderLayout)
{
    const QString archivePath = path("a.enc");
    if (!createArchive(archive, archivePath, {1}, CompNone, 9, 16))
        return {};
    QList<qint64> ids;
    quint32 seed = 1;
    for (const auto& [name, size] : files) {
        if (!writeFile(path(name), TestFiles::randomBytes(size, seed++)))
            return {};
        int result = 0;
        ids.append(storeFile(archive, path(name), QString(), &result));
        if (result != LoadArchived)
            return {};
    }
    archive.closeArchive();
    if (olderLayout && !ArchiveFixtures::rewriteInOlderLayout(archivePath))
        return {};
    if (archive.openExistingArchive(archivePath, Password, MacAddress) != OpenOk)
        return {};
    return ids;
}

void tst_ArchiveSpace::deletingGivesTheSpaceBack_data()
{
    QTest::addColumn<bool>("olderLayout");
    QTest::addColumn<zekArchive::Compaction>("expected");

    QTest::newRow("archive of this build") << false << zekArchive::Compaction::Incremental;
    QTest::newRow("archive of an older build, rewritten once") << true << zekArchive::Compaction::Rewrite;
}

void tst_ArchiveSpace::deletingGivesTheSpaceBack()
{
    QFETCH(bool, olderLayout);
    QFETCH(zekArchive::Compaction, expected);

    zekArchive archive;
    const QList<qint64> ids = makeArchive(archive, {{"big.bin", 4 << 20}, {"kept.bin", Kept}}, olderLayout);
    QCOMPARE(ids.size(), 2);
    const QString archivePath = path("a.enc");
    QVERIFY(QFileInfo(archivePath).size() > 4 << 20);
    QCOMPARE(archive.pendingCompaction(), zekArchive::Compaction::None);

    QVERIFY(archive.deleteFile(ids[0]));
    QCOMPARE(archive.pendingCompaction(), expected);
    QVERIFY(archive.compactArchive());
    QCOMPARE(archive.pendingCompaction(), zekArchive::Compaction::None);
    const qint64 after = QFileInfo(archivePath).size();
    QVERIFY2(after < Kept + (256 << 10), qPrintable(QString::number(after)));

    // Both layouts end in the one that lists its free pages, and read back
    // whole: through the archive, and over a plain connection as any older
    // build or SQLite reader opens it.
    QCOMPARE(ArchiveFixtures::autoVacuumOf(archivePath), 2);
    QVERIFY(archive.extractTo(path("out.bin"), ids[1]) == ExtractOk);
    QCOMPARE(TestFiles::readFile(path("out.bin")), TestFiles::readFile(path("kept.bin")));
    QCOMPARE(readBackPlainly(archivePath, ids[1], archive.mbr_hash), TestFiles::readFile(path("kept.bin")));
    RawArchive raw(archivePath);
    QCOMPARE(raw.value(QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
    QCOMPARE(raw.value(QStringLiteral("select q from ta where a=?"), {ids[0]}).toInt(), int(StatusDeleted));
}

void tst_ArchiveSpace::freedPagesHoldNoByteOfTheDeletedChunks_data()
{
    QTest::addColumn<bool>("olderLayout");
    QTest::addColumn<bool>("compacted");

    // Left uncompacted (a stopped job), the freed pages stay in the file:
    // secure deletion has overwritten them.
    QTest::newRow("this build's archive, compacted") << false << true;
    QTest::newRow("this build's archive, not compacted") << false << false;
    QTest::newRow("an older build's archive, rewritten") << true << true;
    QTest::newRow("an older build's archive, not compacted") << true << false;
}

void tst_ArchiveSpace::freedPagesHoldNoByteOfTheDeletedChunks()
{
    QFETCH(bool, olderLayout);
    QFETCH(bool, compacted);

    zekArchive archive;
    // The deleted file lies between two kept ones, so its pages are neither
    // at the end of the file nor all of it.
    const QList<qint64> ids =
        makeArchive(archive, {{"first.bin", Kept}, {"gone.bin", 1 << 20}, {"last.bin", Kept}}, olderLayout);
    QCOMPARE(ids.size(), 3);
    const QString archivePath = path("a.enc");
    const QList<QByteArray> chunks = ArchiveFixtures::storedChunks(archivePath, ids[1]);
    QCOMPARE(chunks.size(), 16);
    QVERIFY(ArchiveFixtures::holdsPiecesOf(TestFiles::readFile(archivePath), chunks));

    QVERIFY(archive.deleteFile(ids[1]));
    if (compacted)
        QVERIFY(archive.compactArchive());
    archive.closeArchive();

    QVERIFY(!ArchiveFixtures::holdsPiecesOf(TestFiles::readFile(archivePath), chunks));
    QVERIFY(!QFileInfo::exists(archivePath + "-journal"));
    QCOMPARE(QFileInfo(archivePath).size() < (1 << 20), compacted);
}

void tst_ArchiveSpace::aSmallDeleteFromALargeArchiveWritesLittle_data()
{
    QTest::addColumn<bool>("olderLayout");
    QTest::newRow("archive of this build") << false;
    QTest::newRow("archive of an older build, after its one rewrite") << true;
}

// Counted as the bytes the process hands to write() (archive and journal
// together), not as time. Overwriting a freed page and moving one cost
// several page writes (the page, the pointer to it, their journal copies), so
// a delete writes about six times what it removes: a small share of this
// archive, where a rewrite writes it three times over.
void tst_ArchiveSpace::aSmallDeleteFromALargeArchiveWritesLittle()
{
    QFETCH(bool, olderLayout);

    zekArchive archive;
    const QList<qint64> ids = makeArchive(
        archive, {{"small1.bin", Kept}, {"large.bin", 64 << 20}, {"small2.bin", Kept}}, olderLayout);
    QCOMPARE(ids.size(), 3);
    const qint64 size = QFileInfo(path("a.enc")).size();

    const auto bytesWrittenToDelete = [&archive](int id) {
        const qint64 before = TestFiles::bytesWrittenSoFar();
        const bool done = archive.deleteFile(id) && archive.compactArchive();
        const qint64 after = TestFiles::bytesWrittenSoFar();
        return done && before >= 0 ? after - before : -1;
    };

    const qint64 first = bytesWrittenToDelete(ids[0]);
    QVERIFY(first > 0);
    if (olderLayout) {
        // The one rewrite: the whole archive, once.
        QVERIFY2(first >= size, qPrintable(QStringLiteral("%1 of %2").arg(first).arg(size)));
        const qint64 second = bytesWrittenToDelete(ids[2]);
        QVERIFY2(second > 0 && second < size / 16, qPrintable(QStringLiteral("%1 of %2").arg(second).arg(size)));
    } else {
        QVERIFY2(first < size / 16, qPrintable(QStringLiteral("%1 of %2").arg(first).arg(size)));
    }
    const qint64 after = QFileInfo(path("a.enc")).size();
    QVERIFY2(after < size, qPrintable(QStringLiteral("%1 of %2").arg(after).arg(size)));
    QVERIFY(archive.extractTo(path("out.bin"), ids[1]) == ExtractOk);
    QCOMPARE(TestFiles::readFile(path("out.bin")), TestFiles::readFile(path("large.bin")));
}

QTEST_MAIN(tst_ArchiveSpace)
#include "tst_ArchiveSpace.moc"
