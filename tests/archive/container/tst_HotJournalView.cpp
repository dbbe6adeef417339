// The view of a database left with a hot journal, read in place, against
// SQLite's own rollback of a copy of the same pair.

#include "ArchiveFixtures.h"
#include "TestFiles.h"
#include "archive/ArchiveFileLayer.h"
#include "archive/HotJournalView.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Every table and every row of the database, or the reason it could not be read.
QStringList dump(const QString& name, const QString& options)
{
    QStringList lines;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dump"));
        db.setDatabaseName(name);
        db.setConnectOptions(options);
        if (!db.open()) {
            lines << "cannot open: " + db.lastError().databaseText();
        } else {
            QSqlQuery tables(db);
            if (!tables.exec("select name, sql from sqlite_master order by name"))
                lines << "cannot list: " + tables.lastError().databaseText();
            while (tables.next()) {
                const QString table = tables.value(0).toString();
                lines << table + ": " + tables.value(1).toString();
                QSqlQuery rows(db);
                if (!rows.exec("select * from \"" + table + "\" order by rowid")) {
                    lines << "cannot read: " + rows.lastError().databaseText();
                    continue;
                }
                while (rows.next()) {
                    QStringList values;
                    for (int i = 0; i < rows.record().count(); ++i)
                        values << rows.value(i).toByteArray().toHex();
                    lines << values.join('|');
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dump"));
    return lines;
}

bool flipByte(const QString& path, qint64 offset)
{
    QFile file(path);
    char byte = 0;
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.getChar(&byte) && file.seek(offset)
           && file.putChar(char(byte ^ 0x5a));
}

// The journal's header fills one sector; each record is a page number, the
// page and its checksum.
qint64 firstChecksumOffset(const QString& journal)
{
    const QByteArray header = TestFiles::readFile(journal).left(28);
    const auto sector = qFromBigEndian<quint32>(header.constData() + 20);
    const auto pageSize = qFromBigEndian<quint32>(header.constData() + 24);
    return qint64(sector) + 4 + pageSize;
}

// Leaves at hot a database of 40 rows with the hot journal of a delete, its
// journal as damage says: "sound", its original size made "huge" or "tiny",
// or given a "hard link" beside it.
bool makeHotPair(const QString& hot, const QString& damage)
{
    const QString original = QFileInfo(hot).absolutePath() + "/original.db";
    {
        ArchiveFixtures::RawArchive db(original);
        if (!db.exec("create table t (a integer primary key, b blob)"))
            return false;
        for (int row = 0; row < 40; ++row) {
            if (!db.exec("insert into t (b) values (randomblob(3000))"))
                return false;
        }
    }
    if (!ArchiveFixtures::copyWithHotJournal(original, hot, {"delete from t where a % 2 = 0"}))
        return false;
    const QString journal = hot + "-journal";
    if (damage == "hard link")
        return ::link(QFile::encodeName(journal).constData(),
                      QFile::encodeName(QFileInfo(hot).absolutePath() + "/second").constData()) == 0;
    if (damage == "sound")
        return true;
    QFile file(journal);
    uchar size[4];
    qToBigEndian(damage == "huge" ? quint32(0xffffffff) : quint32(1), size);
    return file.open(QIODevice::ReadWrite) && file.seek(16) && file.write(reinterpret_cast<char*>(size), 4) == 4;
}

} // namespace

class tst_HotJournalView : public QObject
{
    Q_OBJECT

private slots:
    void viewReadsWhatTheRollbackLeaves_data();
    void viewReadsWhatTheRollbackLeaves();
    void viewRefusesWhatTheRollbackWouldRefuse_data();
    void viewRefusesWhatTheRollbackWouldRefuse();
    void anEmptyFileIsShownAsSQLiteReadsIt_data();
    void anEmptyFileIsShownAsSQLiteReadsIt();
};

void tst_HotJournalView::viewReadsWhatTheRollbackLeaves_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("whole journal") << "none";
    QTest::newRow("journal cut short in its last record") << "cut";
    QTest::newRow("checksum of the first page in the journal damaged") << "first";
    QTest::newRow("checksum of the last page in the journal damaged") << "last";
}

void tst_HotJournalView::viewReadsWhatTheRollbackLeaves()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString original = dir.filePath("original.db");
    {
        ArchiveFixtures::RawArchive db(original);
        QVERIFY(db.exec("create table t (a integer primary key, b blob, c text)"));
        QVERIFY(db.exec("begin"));
        for (int row = 0; row < 300; ++row)
            QVERIFY(db.exec("insert into t (b, c) values (randomblob(300), ?)", {QString::number(row)}));
        QVERIFY(db.exec("commit"));
    }
    // Changed pages written into the file, new pages past its old end, a new table.
    const QString hot = dir.filePath("hot.db");
    QVERIFY(ArchiveFixtures::copyWithHotJournal(original, hot,
                                                {"update t set b = zeroblob(300) where a % 2 = 0",
                                                 "delete from t where a % 3 = 0", "insert into t (b) values (randomblob(9000))"}));
    const QString journal = hot + "-journal";
    const qint64 journalSize = QFileInfo(journal).size();
    if (damage == "cut")
        QVERIFY(QFile::resize(journal, journalSize - 100));
    else if (damage == "last")
        QVERIFY(flipByte(journal, journalSize - 1));
    else if (damage == "first")
        QVERIFY(flipByte(journal, firstChecksumOffset(journal)));

    const QByteArray fileBefore = TestFiles::readFile(hot);
    const QByteArray journalBefore = TestFiles::readFile(journal);
    const QString rolled = dir.filePath("rolled.db");
    QVERIFY(QFile::copy(hot, rolled) && QFile::copy(journal, rolled + "-journal"));

    const QStringList view = dump(HotJournalView::uriFor(hot), "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    QCOMPARE(TestFiles::readFile(hot), fileBefore);
    QCOMPARE(TestFiles::readFile(journal), journalBefore);
    // A connection that may write rolls the copy back.
    const QStringList rollback = dump(rolled, QString());
    QVERIFY(!QFileInfo::exists(rolled + "-journal"));
    QCOMPARE(view, rollback);
    if (damage == "none")
        QCOMPARE(view, dump(original, "QSQLITE_OPEN_READONLY"));
}

void tst_HotJournalView::viewRefusesWhatTheRollbackWouldRefuse_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("said");
    QTest::newRow("original size of 0xffffffff pages")
        << "huge" << "a damaged journal: its original-size field is damaged (4294967295 pages";
    QTest::newRow("original size of 1 page") << "tiny" << "a damaged journal: its original-size field is damaged (1 pages";
    QTest::newRow("a second name of another file") << "hard link" << "a second name of another file (it has 2 names)";
}

// The view answers for the archive the same as its real open would: a journal
// that open would refuse is not shown as rolled back either, and it says why.
void tst_HotJournalView::viewRefusesWhatTheRollbackWouldRefuse()
{
    QFETCH(QString, journal);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString hot = dir.filePath("hot.db");
    QVERIFY(makeHotPair(hot, journal));
    const QString journalPath = hot + "-journal";
    const QByteArray fileBefore = TestFiles::readFile(hot);
    const QByteArray journalBefore = TestFiles::readFile(journalPath);

    ArchiveFileLayer::clearRefusal();
    const QStringList view = dump(HotJournalView::uriFor(hot), "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    QVERIFY2(view.value(0).startsWith("cannot "), qPrintable(view.join('\n')));
    const QString told = ArchiveFileLayer::takeRefusal(hot);
    QVERIFY2(told.startsWith("The archive \"" + hot + "\" cannot be opened: beside it, \"" + journalPath + "\" is " + said),
             qPrintable(told));
    QCOMPARE(TestFiles::readFile(hot), fileBefore);
    QCOMPARE(TestFiles::readFile(journalPath), journalBefore);
}

void tst_HotJournalView::anEmptyFileIsShownAsSQLiteReadsIt_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("a sound journal") << "sound";
    QTest::newRow("a damaged journal") << "huge";
    QTest::newRow("a second name of another file") << "hard link";
}

// SQLite takes no journal beside an empty database for a hot one: the view
// plays none into it either, nor refuses one it would never read.
void tst_HotJournalView::anEmptyFileIsShownAsSQLiteReadsIt()
{
    QFETCH(QString, journal);
    QTemporaryDir dir;
    const QString hot = dir.filePath("hot.db");
    QVERIFY(makeHotPair(hot, journal));
    QVERIFY(QFile::resize(hot, 0));
    const QString journalPath = hot + "-journal";
    const QByteArray journalBefore = TestFiles::readFile(journalPath);
    const QString rolled = dir.filePath("rolled.db");
    QVERIFY(QFile::copy(hot, rolled) && QFile::copy(journalPath, rolled + "-journal"));

    ArchiveFileLayer::clearRefusal();
    const QStringList view = dump(HotJournalView::uriFor(hot), "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    QCOMPARE(ArchiveFileLayer::takeRefusal(hot), QString());
    QCOMPARE(view, QStringList());
    QCOMPARE(QFileInfo(hot).size(), qint64(0));
    QCOMPARE(TestFiles::readFile(journalPath), journalBefore);
    // A connection that may write reads the copy as empty and removes its journal.
    QCOMPARE(dump(rolled, QString()), view);
    QVERIFY(!QFileInfo::exists(rolled + "-journal"));
}

QTEST_GUILESS_MAIN(tst_HotJournalView)
#include "tst_HotJournalView.moc"
