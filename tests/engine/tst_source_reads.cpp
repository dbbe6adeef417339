// How the jobs read the files the user gave: what is no longer a plain file
// when its turn comes is named and never read, a file is read once from the
// descriptor it was checked on (also while it changes), and a refresh tells a
// changed file whose date could not be stored.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

// Chunks of 256 bytes (makePreferences): one chunk and several.
constexpr int SmallSize = 200;
constexpr int BigSize = 3000;
// Several chunks of 1 MiB.
constexpr int BigSizeInMiBChunks = 3 << 20;

// Files stored before the one that changes, each one chunk of 1 MiB (or
// nearly): the job's read-ahead holds no more than 8 MiB, so when the first
// file's turn comes the walk has handed out the changing file (the folder
// holds fewer files than the job takes from the walk ahead of its store) but
// nothing has read it yet.
constexpr int FilesBefore = 10;
constexpr int BeforeSize = 1000000;

// Runs action on the job's thread as the job comes to its turn-th file (1-based).
void atFileTurn(EngineClass& job, int turn, std::function<void()> action)
{
    auto seen = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &job, &EngineClass::setFile, &job,
        [seen, turn, action](const QString&) {
            if (++*seen == turn)
                action();
        },
        Qt::DirectConnection);
}

// Runs action on the job's thread once the chunk numbered counter of any file
// read straight from its source has been stored.
void afterChunk(EngineClass& job, int counter, std::function<void()> action)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        &job.mbr_archive, &zekArchive::chunkStored, &job,
        [done, counter, action](qint64, int stored) {
            if (stored == counter && !done->exchange(true))
                action();
        },
        Qt::DirectConnection);
}

// Puts something that is not a plain file where path was: "fifo", "device
// link" (a link to /dev/zero, which never ends), or "unreadable" (the file
// kept, its permissions taken away).
bool replaceWith(const QString& path, const QString& replacement)
{
    if (replacement == "unreadable")
        return QFile::setPermissions(path, QFile::Permissions());
    if (!QFile::remove(path))
        return false;
    if (replacement == "fifo")
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    return QFile::link("/dev/zero", path);
}

QString whatItIsNow(const QString& replacement)
{
    if (replacement == "fifo")
        return "it is a named pipe, not a file";
    if (replacement == "device link")
        return "it is a device, not a file";
    return "Permission denied";
}

bool permissionsAreEnforced(const QString& folder)
{
    const QString probe = folder + "/probe";
    if (!writeFile(probe, "x") || !QFile::setPermissions(probe, QFile::Permissions()))
        return false;
    QFile file(probe);
    const bool enforced = !file.open(QIODevice::ReadOnly);
    QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(probe);
    return enforced;
}

qint64 storedSize(const QString& archive, qint64 id)
{
    ArchiveFixtures::RawArchive raw(archive);
    return raw.value("select o from ta where a=?", {id}).toLongLong();
}

// The stored version's bytes, extracted by a real job; empty on any failure.
QByteArray extracted(const QString& archive, qint64 id, const QString& dest)
{
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), archive, "pw", dest, {id});
    if (!job || !runJob(*job) || !job->errors().isEmpty())
        return QByteArray();
    const QMap<QString, QByteArray> files = filesBelow(dest);
    return files.size() == 1 ? files.first() : QByteArray();
}

} // namespace

class TestSourceReads : public QObject
{
    Q_OBJECT

private slots:
    void whatIsNoLongerAFileIsNamedAndNeverRead_data();
    void whatIsNoLongerAFileIsNamedAndNeverRead();
    void aFileChangedWhileReadIsStoredAsThatOneReadFoundIt_data();
    void aFileChangedWhileReadIsStoredAsThatOneReadFoundIt();
    void aRefreshThatCannotReadTheNewVersionKeepsTheOldOne_data();
    void aRefreshThatCannotReadTheNewVersionKeepsTheOldOne();
    void refreshFailuresOfOneNameInSeveralFoldersSayWhichFile();
    void aFileWhoseDateCouldNotBeStoredIsRefreshedWhenItChanged_data();
    void aFileWhoseDateCouldNotBeStoredIsRefreshedWhenItChanged();
};

void TestSourceReads::whatIsNoLongerAFileIsNamedAndNeverRead_data()
{
    QTest::addColumn<bool>("adding");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("abort");

    for (const bool adding : {false, true}) {
        const char* mode = adding ? "adding" : "a new archive";
        for (const int size : {SmallSize, BigSizeInMiBChunks}) {
            const char* kind = size == SmallSize ? "one chunk" : "several chunks";
            QTest::addRow("%s, %s, a FIFO", mode, kind) << adding << size << "fifo" << false;
            QTest::addRow("%s, %s, a link to a device", mode, kind) << adding << size << "device link" << false;
            QTest::addRow("%s, %s, a FIFO, abort at its turn", mode, kind) << adding << size << "fifo" << true;
        }
    }
}

// The file turns into a FIFO (with no writer: an open that waits would wait
// for ever) or a link to /dev/zero after the walk counted it as a plain file.
void TestSourceReads::whatIsNoLongerAFileIsNamedAndNeverRead()
{
    QFETCH(bool, adding);
    QFETCH(int, size);
    QFETCH(QString, replacement);
    QFETCH(bool, abort);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QStringList kept;
    for (int i = 0; i < FilesBefore; ++i) {
        const QString name = QString("a%1.txt").arg(i, 2, 10, QChar('0'));
        QVERIFY(writeFile(box + "/" + name, textBytes(BeforeSize - i)));
        kept << "/Box/" + name;
    }
    const QString changing = box + "/zz.bin";
    QVERIFY(writeFile(changing, randomBytes(size, 5)));
    auto prefs = makePreferences(root.path() + "/out");
    prefs->mbr_chunk = 20;
    prefs->mbr_encryption_types = {1};
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    QString archive;
    if (adding) {
        QVERIFY(writeFile(root.path() + "/seed.txt", "already there"));
        archive = makeArchive({root.path() + "/seed.txt"}, out, "pw");
        QVERIFY(!archive.isEmpty());
        kept.append(root.path() + "/seed.txt"); // a file dropped alone is listed by its folder
        kept.sort();
    }

    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    if (adding)
        QVERIFY(job.authenticate(archive, "pw"));
    atFileTurn(job, 1, [&] { QVERIFY(replaceWith(changing, replacement)); });
    if (abort)
        atFileTurn(job, FilesBefore + 1, [&job] { job.cancelOperation(); });
    QVERIFY(runJob(job));

    if (abort) {
        QCOMPARE(job.errors(), QStringList{});
        QVERIFY(job.savedArchivePath().isEmpty());
        if (adding)
            QCOMPARE(listing(archive, "pw"), kept);
        return;
    }
    QCOMPARE(job.errors(),
             QStringList{QString("%1 was not stored: %2.").arg(changing, whatItIsNow(replacement))});
    if (!adding) {
        archive = job.savedArchivePath();
        QCOMPARE(archive, out + "/Box.enc");
    }
    QCOMPARE(listing(archive, "pw"), kept);
}

void TestSourceReads::aFileChangedWhileReadIsStoredAsThatOneReadFoundIt_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expectedSize"); // of the original's bytes, before any added ones

    // Two chunks of 256 bytes are stored when the file changes.
    QTest::newRow("grows") << "grows" << BigSize;
    QTest::newRow("shrinks") << "shrinks" << 700;
    QTest::newRow("shrinks below what was read") << "shrinks below" << 512;
    QTest::newRow("replaced by another file") << "replaced" << BigSize;
    QTest::newRow("abort between chunks") << "abort" << 0;
}

void TestSourceReads::aFileChangedWhileReadIsStoredAsThatOneReadFoundIt()
{
    QFETCH(QString, change);
    QFETCH(int, expectedSize);

    QTemporaryDir root;
    const QString source = root.path() + "/src/big.bin";
    const QByteArray original = randomBytes(BigSize, 8);
    const QByteArray added = randomBytes(1000, 9);
    QVERIFY(writeFile(source, original));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {source};
    job.mbr_password = "pw";
    afterChunk(job, 1, [&] {
        QFile file(source);
        if (change == "grows") {
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(added), qint64(added.size()));
        } else if (change == "shrinks") {
            QVERIFY(file.resize(700));
        } else if (change == "shrinks below") {
            QVERIFY(file.resize(300));
        } else if (change == "replaced") {
            QVERIFY(writeFile(source + ".new", randomBytes(BigSize, 10)));
            QVERIFY(::rename(QFile::encodeName(source + ".new").constData(), QFile::encodeName(source).constData())
                    == 0);
        } else {
            job.cancelOperation();
        }
    });
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{});
    if (change == "abort") {
        QVERIFY(job.savedArchivePath().isEmpty());
        return;
    }
    QByteArray expected = original.left(expectedSize);
    if (change == "grows")
        expected += added;
    const QString archive = job.savedArchivePath();
    QCOMPARE(archive, out + "/big.enc");
    const qint64 id = idsByName(archive, "pw").value("big.bin");
    QCOMPARE(storedSize(archive, id), qint64(expected.size()));
    QCOMPARE(extracted(archive, id, root.path() + "/dest"), expected);
}

void TestSourceReads::aRefreshThatCannotReadTheNewVersionKeepsTheOldOne_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("abort");

    for (const int size : {SmallSize, BigSize}) {
        const char* kind = size == SmallSize ? "one chunk" : "several chunks";
        QTest::addRow("%s, now a FIFO", kind) << size << "fifo" << false;
        QTest::addRow("%s, now a link to a device", kind) << size << "device link" << false;
        QTest::addRow("%s, now unreadable", kind) << size << "unreadable" << false;
        QTest::addRow("%s, now a FIFO, abort at its turn", kind) << size << "fifo" << true;
    }
}

void TestSourceReads::aRefreshThatCannotReadTheNewVersionKeepsTheOldOne()
{
    QFETCH(int, size);
    QFETCH(QString, replacement);
    QFETCH(bool, abort);

    QTemporaryDir root;
    if (replacement == "unreadable" && !permissionsAreEnforced(root.path()))
        QSKIP("running with rights that ignore file permissions");
    const QString box = root.path() + "/Box";
    const QByteArray original = randomBytes(size, 11);
    QVERIFY(writeFile(box + "/first.txt", "unchanged"));
    QVERIFY(writeFile(box + "/target.bin", original));
    QVERIFY(writeFile(box + "/zlast.txt", "unchanged too"));
    QVERIFY(QDir().mkpath(root.path() + "/out"));
    const QString archive = makeArchive({box + "/"}, root.path() + "/out", "pw");
    QVERIFY(!archive.isEmpty());
    const QMap<QString, qint64> before = idsByName(archive, "pw");
    QCOMPARE(before.size(), 3);

    // Changed since it was stored, as far as its date tells.
    if (replacement == "unreadable")
        QVERIFY(writeFile(box + "/target.bin", randomBytes(size, 12), QDateTime::currentDateTime().addSecs(120)));
    QVERIFY(replaceWith(box + "/target.bin", replacement));

    auto prefs = makePreferences();
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    job.setTargetList({before.value("first.txt"), before.value("target.bin"), before.value("zlast.txt")});
    if (abort)
        cancelOnStatus(job, "Refreshing Archive", 2);
    QVERIFY(runJob(job));
    if (replacement == "unreadable")
        QFile::setPermissions(box + "/target.bin", QFile::ReadOwner | QFile::WriteOwner);

    const QString failure = "Failed to refresh " + box + "/target.bin: " + whatItIsNow(replacement);
    QCOMPARE(job.errors(), abort ? QStringList{} : QStringList{failure});
    // No new row of any kind, the old version whole.
    QCOMPARE(idsByName(archive, "pw"), before);
    {
        ArchiveFixtures::RawArchive raw(archive);
        QCOMPARE(raw.value("select count(*) from ta").toInt(), 3);
    }
    QCOMPARE(extracted(archive, before.value("target.bin"), root.path() + "/dest"), original);
}

// Folders that all hold a file of one name: a failure that named only the
// file left the user to guess which of them it was.
void TestSourceReads::refreshFailuresOfOneNameInSeveralFoldersSayWhichFile()
{
    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    for (const char* folder : {"d1", "d2", "d3"})
        QVERIFY(writeFile(box + "/" + folder + "/f3.dat", "stored"));
    QVERIFY(QDir().mkpath(root.path() + "/out"));
    const QString archive = makeArchive({box + "/"}, root.path() + "/out", "pw");
    QVERIFY(!archive.isEmpty());
    for (const char* folder : {"d1", "d3"}) {
        QVERIFY(QFile::remove(box + "/" + folder + "/f3.dat"));
        QVERIFY(QDir().mkpath(box + "/" + folder + "/f3.dat"));
    }

    auto prefs = makePreferences();
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    QVERIFY(runJob(job));

    QStringList errors = job.errors();
    errors.sort();
    QCOMPARE(errors, QStringList({"Failed to refresh " + box + "/d1/f3.dat: it is a folder, not a file",
                                  "Failed to refresh " + box + "/d3/f3.dat: it is a folder, not a file"}));
}

void TestSourceReads::aFileWhoseDateCouldNotBeStoredIsRefreshedWhenItChanged_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("refreshed");

    const QDateTime in1960(QDate(1960, 5, 1), QTime(12, 0), Qt::UTC);
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    for (const QDateTime& date : {in1960, epoch}) {
        const QByteArray when = date.toString(Qt::ISODate).toLatin1();
        QTest::addRow("%s, unchanged", when.constData()) << date << "none" << false;
        QTest::addRow("%s, edited now", when.constData()) << date << "edited now" << true;
        QTest::addRow("%s, edited, its date put back, same size", when.constData())
            << date << "same size" << true;
        QTest::addRow("%s, edited, its date put back, longer", when.constData()) << date << "longer" << true;
    }
}

void TestSourceReads::aFileWhoseDateCouldNotBeStoredIsRefreshedWhenItChanged()
{
    QFETCH(QDateTime, date);
    QFETCH(QString, edit);
    QFETCH(bool, refreshed);

    QTemporaryDir root;
    const QString source = root.path() + "/src/old.txt";
    const QByteArray original = textBytes(BigSize);
    QVERIFY(writeFile(source, original, date));
    QVERIFY(QDir().mkpath(root.path() + "/out"));
    const QString archive = makeArchive({source}, root.path() + "/out", "pw");
    QVERIFY(!archive.isEmpty());
    const qint64 oldId = idsByName(archive, "pw").value("old.txt");
    {
        ArchiveFixtures::RawArchive raw(archive);
        QCOMPARE(raw.value("select n from ta where a=?", {oldId}).toLongLong(), qint64(0xFFFFFFFF));
    }

    QByteArray edited = original;
    if (edit == "edited now") {
        edited[10] = '#';
        QVERIFY(writeFile(source, edited));
    } else if (edit == "same size") {
        edited[BigSize - 1] = '#'; // in the last chunk
        QVERIFY(writeFile(source, edited, date));
    } else if (edit == "longer") {
        edited += "more";
        QVERIFY(writeFile(source, edited, date));
    }

    auto prefs = makePreferences();
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{});
    const qint64 newId = idsByName(archive, "pw").value("old.txt");
    QCOMPARE(newId != oldId, refreshed);
    QCOMPARE(extracted(archive, newId, root.path() + "/dest"), edited);
}

QTEST_MAIN(TestSourceReads)
#include "tst_source_reads.moc"
