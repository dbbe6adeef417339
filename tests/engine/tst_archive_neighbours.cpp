// What others put beside an archive, where SQLite looks for its side files,
// and another program's database in write-ahead-log mode: every open of the
// jobs refuses them by name, before SQLite opens anything through them.

#include "JobHarness.h"

#include "ArchiveNeighbours.h"
#include "FifoWatch.h"
#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace JobHarness;

class TestArchiveNeighbours : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void thingsBesideTheArchiveAreRefusedByName_data();
    void thingsBesideTheArchiveAreRefusedByName();
    void aWriteAheadLogBesideTheArchiveIsNeverRead();
    void aWriteAheadLogDatabaseIsNoArchiveAndGetsNothingBeside();
    void theSideFilesOfALinkedArchiveAreLookedForBesideItsFile();

private:
    QTemporaryDir mbr_root;
    QString mbr_archive;
    QString mbr_source;
};

void TestArchiveNeighbours::initTestCase()
{
    QVERIFY(mbr_root.isValid());
    QVERIFY(writeFile(mbr_root.path() + "/src/Letters/one.txt", textBytes(3000)));
    QVERIFY(writeFile(mbr_root.path() + "/src/Letters/two.bin", randomBytes(2000, 3)));
    mbr_source = mbr_root.path() + "/src/extra.txt";
    QVERIFY(writeFile(mbr_source, "added later"));
    QVERIFY(QDir().mkpath(mbr_root.path() + "/made"));
    mbr_archive = makeArchive({mbr_root.path() + "/src/Letters/"}, mbr_root.path() + "/made", "pw");
    QVERIFY(!mbr_archive.isEmpty());
}

void TestArchiveNeighbours::thingsBesideTheArchiveAreRefusedByName_data()
{
    ArchiveNeighbours::addTable();
}

// Planted after each job's password was taken, the thing stops the job's own
// open; planted before, the password's. Every failure names it, nothing is
// opened through it, and neither the archive nor the thing changes.
void TestArchiveNeighbours::thingsBesideTheArchiveAreRefusedByName()
{
    QFETCH(QString, suffix);
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString archive = dir.path() + "/v.enc";
    QVERIFY(QFile::copy(mbr_archive, archive));
    const QString planted = QFileInfo(archive).canonicalFilePath() + suffix;
    const QString dest = dir.path() + "/dest";
    QVERIFY(QDir().mkpath(dest));
    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    QCOMPARE(ids.size(), 2);
    const QByteArray before = readFile(archive);
    auto prefs = makePreferences(dest);

    std::vector<std::unique_ptr<EngineClass>> jobs;
    jobs.push_back(std::make_unique<DecryptionClass>());
    jobs.push_back(std::make_unique<DeleteClass>());
    jobs.push_back(std::make_unique<FreshenClass>());
    jobs.push_back(std::make_unique<EncryptionClass>());
    for (const auto& job : jobs) {
        job->setPreferences(prefs.get());
        job->mbr_password = "pw";
        job->mbr_destination = dest;
        QVERIFY(job->authenticate(archive, "pw"));
    }
    static_cast<DecryptionClass&>(*jobs[1]).setTargetList({ids.value("one.txt")});
    static_cast<DecryptionClass&>(*jobs[2]).setTargetList(ids.values());
    jobs[3]->mbr_targets = {mbr_source};

    QVERIFY(ArchiveNeighbours::plant(planted, kind));
    const FifoWatch watch(kind == "fifo" ? planted : QString());
    const auto namesIt = [&](const QStringList& errors) {
        return errors.size() == 1 && errors.first().contains(archive) && errors.first().contains(planted + "\"")
               && errors.first().contains(said);
    };

    for (const auto& job : jobs) {
        QVERIFY(runJob(*job));
        QVERIFY2(namesIt(job->errors()), qPrintable(job->errors().join(" | ")));
    }

    DecryptionClass late;
    late.setPreferences(prefs.get());
    QVERIFY(!late.authenticate(archive, "pw"));
    QVERIFY2(namesIt(late.errors()), qPrintable(late.errors().join(" | ")));

    QVERIFY(!watch.wasOpened());
    QVERIFY(ArchiveNeighbours::isStill(planted, kind));
    QCOMPARE(readFile(archive), before);
    QCOMPARE(ArchiveNeighbours::entriesOf(dest), QStringList());
}

// SQLite reads a "-wal" beside a database as part of it: whoever can write the
// folder could change what the archive holds. An archive never has one.
void TestArchiveNeighbours::aWriteAheadLogBesideTheArchiveIsNeverRead()
{
    QTemporaryDir dir;
    const QString archive = dir.path() + "/v.enc";
    QVERIFY(QFile::copy(mbr_archive, archive));
    const QString other = dir.path() + "/other.db";
    QVERIFY(ArchiveNeighbours::makeWriteAheadLogDatabase(other));
    const QByteArray log = "a log another program left here";
    QVERIFY(writeFile(archive + "-wal", log));
    const QStringList entries = ArchiveNeighbours::entriesOf(dir.path());

    DecryptionClass job;
    QVERIFY(!job.authenticate(archive, "pw"));
    QCOMPARE(job.errors().size(), 1);
    QVERIFY2(job.errors().first().contains(QFileInfo(archive).canonicalFilePath() + "-wal\" is a write-ahead log"),
             qPrintable(job.errors().first()));
    zekArchive direct;
    QCOMPARE(direct.openExistingArchive(archive, "pw", QString()), int(OpenFailed));
    QCOMPARE(ArchiveNeighbours::entriesOf(dir.path()), entries);
    QCOMPARE(readFile(archive + "-wal"), log);
}

// Even a read leaves "-wal" and "-shm" beside such a database. Its header
// says what it is before SQLite opens it.
void TestArchiveNeighbours::aWriteAheadLogDatabaseIsNoArchiveAndGetsNothingBeside()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/notes.enc";
    QVERIFY(ArchiveNeighbours::makeWriteAheadLogDatabase(path));
    const QByteArray before = readFile(path);
    const QStringList entries = ArchiveNeighbours::entriesOf(dir.path());
    QCOMPARE(entries, QStringList{"notes.enc"});

    DecryptionClass job;
    QVERIFY(!job.authenticate(path, "pw"));
    QCOMPARE(job.errors(), QStringList{"\"" + path + "\" is not a Quor Vex archive."});
    zekArchive direct;
    QCOMPARE(direct.openExistingArchive(path, "pw", QString()), int(OpenFailed));

    QCOMPARE(ArchiveNeighbours::entriesOf(dir.path()), entries);
    QCOMPARE(readFile(path), before);
}

// SQLite resolves a link to the archive before it names the side files: the
// thing beside the file the link leads to counts, one beside the link does not.
void TestArchiveNeighbours::theSideFilesOfALinkedArchiveAreLookedForBesideItsFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + "/real") && QDir().mkpath(dir.path() + "/links"));
    const QString archive = dir.path() + "/real/v.enc";
    QVERIFY(QFile::copy(mbr_archive, archive));
    const QString link = dir.path() + "/links/link.enc";
    QVERIFY(QFile::link(archive, link));

    QVERIFY(ArchiveNeighbours::plant(link + "-journal", "fifo"));
    {
        const FifoWatch watch(link + "-journal");
        DecryptionClass job;
        QVERIFY2(job.authenticate(link, "pw"), qPrintable(job.errors().join(" | ")));
        QVERIFY(!watch.wasOpened());
    }

    const QString planted = QFileInfo(archive).canonicalFilePath() + "-journal";
    QVERIFY(ArchiveNeighbours::plant(planted, "fifo"));
    const FifoWatch watch(planted);
    DecryptionClass job;
    QVERIFY(!job.authenticate(link, "pw"));
    QCOMPARE(job.errors().size(), 1);
    QVERIFY2(job.errors().first().contains("\"" + planted + "\" is a named pipe"), qPrintable(job.errors().first()));
    QVERIFY(!watch.wasOpened());
}

QTEST_MAIN(TestArchiveNeighbours)
#include "tst_archive_neighbours.moc"
