// How the jobs read the files the user gave: what is no longer a plain file
// when its turn comes is named and never read, a file is read from the
// descriptor it was checked on, a file written to while it is read is read
// again (never past the size it had when the read began) or left out but never
// stored mixed, and a refresh tells a changed file whose date could not be
// stored or that changed in the second it was stored.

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

#include <algorithm>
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

// Runs action on the reading thread each time the file at path, of one
// chunk, has been read ahead and is not yet checked; the count is 1 for the
// first read.
void afterSmallRead(EncryptionClass& job, const QString& path, std::function<void(int)> action)
{
    auto reads = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &job, &EncryptionClass::smallFileRead, &job,
        [reads, path, action](const QString& read) {
            if (read == path)
                action(++*reads);
        },
        Qt::DirectConnection);
}

// Runs action on the job's thread each time the chunk numbered counter of a
// file read straight from its source has been stored; the count is 1 the
// first time.
void eachTimeAfterChunk(EngineClass& job, int counter, std::function<void(int)> action)
{
    auto times = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &job.mbr_archive, &zekArchive::chunkStored, &job,
        [times, counter, action](qint64, int stored) {
            if (stored == counter)
                action(++*times);
        },
        Qt::DirectConnection);
}

// Checks after every chunk a file read straight from its source stores that
// the job's completed count has not passed its total; the number of times
// it had is in the result.
std::shared_ptr<std::atomic<int>> countProgressPastTotal(EngineClass& job)
{
    auto past = std::make_shared<std::atomic<int>>(0);
    QObject::connect(
        &job.mbr_archive, &zekArchive::chunkStored, &job,
        [past, &job](qint64, int) {
            if (job.mbr_archive.getCompletedBytes() > job.totalBytes())
                ++*past;
        },
        Qt::DirectConnection);
    return past;
}

// Every step text the job sends, in order.
std::shared_ptr<QStringList> recordStatuses(EngineClass& job)
{
    auto texts = std::make_shared<QStringList>();
    QObject::connect(
        &job, &EngineClass::setStatus, &job, [texts](const QString& text) { texts->append(text); },
        Qt::DirectConnection);
    return texts;
}

// Writes to the file at path as kind says ("in place": over its first bytes,
// as dd conv=notrunc does; "truncated": emptied, then written, as cp does;
// "appended"), and dates the change: two writes a moment apart may carry the
// same time on a file system with coarse times.
bool writeInto(const QString& path, const QString& kind, const QByteArray& bytes, const QDateTime& dated)
{
    QFile file(path);
    const QIODevice::OpenMode mode = kind == "in place"    ? QIODevice::ReadWrite
                                     : kind == "truncated" ? QIODevice::WriteOnly | QIODevice::Truncate
                                                           : QIODevice::Append;
    return file.open(mode) && file.write(bytes) == bytes.size() && file.flush()
           && file.setFileTime(dated, QFileDevice::FileModificationTime);
}

// The ids of the versions stored under the file name, oldest first (every
// row not deleted, whole or not).
QList<qint64> versionIds(const QString& archive, const QString& name)
{
    QList<qint64> ids;
    zekArchive reader;
    if (reader.openExistingArchive(archive, "pw", QString()) != OpenOk)
        return {-1};
    QList<qint64> all;
    reader.assembleTotalExtractionList(all);
    std::sort(all.begin(), all.end());
    for (const qint64 id : std::as_const(all)) {
        QString base, fileName, folder;
        reader.fetchPathInformation(id, base, fileName, folder);
        if (fileName == name)
            ids.append(id);
    }
    reader.closeArchive();
    return ids;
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

// A Freshen of the whole archive when job is "freshen", else a job that
// stores target (in archive when one is given, else in a new one), ready to
// run; null when archive refused the password.
std::unique_ptr<EngineClass> storeOrFreshen(const QString& job, PreferencesModel* prefs, const QString& target,
                                            const QString& archive)
{
    std::unique_ptr<EngineClass> run;
    if (job == "freshen") {
        run = std::make_unique<FreshenClass>();
    } else {
        auto store = std::make_unique<EncryptionClass>();
        store->mbr_targets = {target};
        run = std::move(store);
    }
    run->setPreferences(prefs);
    run->mbr_password = "pw";
    if (!archive.isEmpty() && !run->authenticate(archive, "pw"))
        return nullptr;
    return run;
}

// Runs a Freshen of the whole archive, which must name no failure; newId is
// then the id of the version stored under name.
bool freshenCleanly(const QString& archive, const QString& name, qint64& newId)
{
    auto prefs = makePreferences();
    FreshenClass job;
    job.setPreferences(prefs.get());
    if (!job.authenticate(archive, "pw") || !runJob(job) || !job.errors().isEmpty()) {
        qWarning() << "Freshen failed:" << job.errors();
        return false;
    }
    newId = idsByName(archive, "pw").value(name);
    return true;
}

} // namespace

class TestSourceReads : public QObject
{
    Q_OBJECT

private slots:
    void whatIsNoLongerAFileIsNamedAndNeverRead_data();
    void whatIsNoLongerAFileIsNamedAndNeverRead();
    void aFileChangedWhileStoredIsReadAgainOrLeftOut_data();
    void aFileChangedWhileStoredIsReadAgainOrLeftOut();
    void aFileThatGrowsFasterThanItIsReadIsReadToItsSizeAndLeftOut_data();
    void aFileThatGrowsFasterThanItIsReadIsReadToItsSizeAndLeftOut();
    void aFileRenamedOverIsStoredAsReadAndAStopLeavesNoArchive_data();
    void aFileRenamedOverIsStoredAsReadAndAStopLeavesNoArchive();
    void aRefreshThatCannotReadTheNewVersionKeepsTheOldOne_data();
    void aRefreshThatCannotReadTheNewVersionKeepsTheOldOne();
    void refreshFailuresOfOneNameInSeveralFoldersSayWhichFile();
    void aFileWhoseDateCouldNotBeStoredIsRefreshedWhenItChanged_data();
    void aFileWhoseDateCouldNotBeStoredIsRefreshedWhenItChanged();
    void aChangeInTheSecondAFileWasStoredInIsRefreshed_data();
    void aChangeInTheSecondAFileWasStoredInIsRefreshed();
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

void TestSourceReads::aFileChangedWhileStoredIsReadAgainOrLeftOut_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("again"); // changed during the second read too

    for (const char* job : {"create", "add a new name", "add a name stored", "freshen"}) {
        for (const bool again : {false, true}) {
            const char* when = again ? "changed during both reads" : "changed once";
            for (const char* kind : {"in place", "truncated", "appended"})
                QTest::addRow("%s, several chunks, %s, %s", job, kind, when) << job << BigSize << kind << again;
            QTest::addRow("%s, one chunk, in place, %s", job, when) << job << SmallSize << "in place" << again;
        }
    }
}

// The file is written to between two chunks of its read (or, of one chunk,
// between its read and its check), and once more during the second read when
// `again`. Changed once, what the second read found is stored; changed again,
// the file is named as not stored, and nothing of either read is kept, nor
// counted as done. A file read again from its source says so while it is,
// and the completed count never passes the job's total.
void TestSourceReads::aFileChangedWhileStoredIsReadAgainOrLeftOut()
{
    QFETCH(QString, job);
    QFETCH(int, size);
    QFETCH(QString, kind);
    QFETCH(bool, again);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    const QString source = box + "/big.bin";
    const QByteArray original = randomBytes(size, 8);
    const QDateTime dated = QDateTime::currentDateTimeUtc().addDays(-1);
    QVERIFY(writeFile(source, original, dated));
    QVERIFY(writeFile(box + "/keep.txt", "left alone"));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    // What each change writes, and what the file holds after the first.
    const QByteArray first = randomBytes(kind == "truncated" ? size - 100 : kind == "appended" ? 500 : size, 9);
    const QByteArray second = randomBytes(kind == "in place" ? size : 300, 10);
    const QByteArray changedOnce = kind == "appended" ? original + first : first;

    QString archive;
    if (job == "add a new name") {
        QVERIFY(writeFile(root.path() + "/seed.txt", "already there"));
        archive = makeArchive({root.path() + "/seed.txt"}, out, "pw");
    } else if (job != "create") {
        archive = makeArchive({box + "/"}, out, "pw");
    }
    QVERIFY(job == "create" || !archive.isEmpty());
    if (job == "freshen") { // newer than the stored version, its bytes the same
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(dated.addSecs(60), QFileDevice::FileModificationTime));
    }

    auto prefs = makePreferences(out);
    const auto run = storeOrFreshen(job, prefs.get(), job == "create" ? box + "/" : source, archive);
    QVERIFY(run);
    const auto change = [&, kind, again](int read) {
        if (read == 1)
            QVERIFY(writeInto(source, kind, first, dated.addSecs(120)));
        else if (read == 2 && again)
            QVERIFY(writeInto(source, kind, second, dated.addSecs(180)));
    };
    // A refresh reads every file straight from its source; the jobs that
    // store read a file of one chunk ahead.
    const bool readAhead = size == SmallSize && job != "freshen";
    if (readAhead)
        afterSmallRead(static_cast<EncryptionClass&>(*run), source, change);
    else
        eachTimeAfterChunk(*run, size == SmallSize ? 0 : 1, change);
    const auto pastTotal = countProgressPastTotal(*run);
    const auto statuses = recordStatuses(*run);
    QVERIFY(runJob(*run));

    QCOMPARE(pastTotal->load(), 0);
    QVERIFY(run->mbr_archive.getCompletedBytes() <= run->totalBytes());
    // Read ahead, a small file is read again before its store begins.
    QCOMPARE(statuses->count("Reading big.bin again: it changed while it was being read"), readAhead ? 0 : 1);
    // What the job counts as done: the files it stored, and what a refresh
    // found alike in keep.txt (stored in the second it was written, so it may
    // be compared).
    const qint64 others = job == "create" || job == "freshen" ? QByteArray("left alone").size() : 0;
    const qint64 done = run->mbr_archive.getCompletedBytes() - (again ? 0 : changedOnce.size());
    if (job == "freshen")
        QVERIFY2(done == 0 || done == others, qPrintable(QString::number(done)));
    else
        QCOMPARE(done, others);

    if (job == "create")
        archive = static_cast<EncryptionClass&>(*run).savedArchivePath();
    QVERIFY(!archive.isEmpty());
    QStringList expectedErrors;
    if (again && job == "freshen")
        expectedErrors << "Failed to refresh " + source
                              + ": it changed while it was being stored. The version already in the archive is kept.";
    else if (again)
        expectedErrors << source + " was not stored: it changed while it was being stored.";
    QCOMPARE(run->errors(), expectedErrors);

    QList<QByteArray> expected;
    if (job == "add a name stored" || (job == "freshen" && again))
        expected << original;
    if (!again)
        expected << changedOnce;
    QList<QByteArray> stored;
    for (const qint64 id : versionIds(archive, "big.bin"))
        stored << extracted(archive, id, root.path() + QString("/dest%1").arg(id));
    QCOMPARE(stored, expected);
    if (job != "add a new name")
        QCOMPARE(versionIds(archive, "keep.txt").size(), 1);
}

void TestSourceReads::aFileThatGrowsFasterThanItIsReadIsReadToItsSizeAndLeftOut_data()
{
    QTest::addColumn<QString>("job");

    QTest::newRow("create") << "create";
    QTest::newRow("freshen") << "freshen";
}

// A log written faster than it is read: every chunk stored is followed by two
// chunks' worth appended. A read that followed the file to its end would not
// end while the writer went on. Each read stops at the size the file had when
// it began; the second finds the file changed again, and it is left out and
// named, with nothing of it counted as done. The job's total grows by what
// the second read found beyond what the job had counted.
void TestSourceReads::aFileThatGrowsFasterThanItIsReadIsReadToItsSizeAndLeftOut()
{
    QFETCH(QString, job);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    const QString source = box + "/app.log";
    const QByteArray original = textBytes(BigSize);
    const QDateTime dated = QDateTime::currentDateTimeUtc().addDays(-1);
    QVERIFY(writeFile(source, original, dated));
    const QByteArray kept = "left alone";
    QVERIFY(writeFile(box + "/keep.txt", kept));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    QString archive;
    if (job == "freshen") {
        archive = makeArchive({box + "/"}, out, "pw");
        QVERIFY(!archive.isEmpty());
        QVERIFY(writeInto(source, "appended", "\n", dated.addSecs(60)));
    }
    const qint64 sizeAtOpen = QFileInfo(source).size();

    auto prefs = makePreferences(out);
    const auto run = storeOrFreshen(job, prefs.get(), box + "/", archive);
    QVERIFY(run);
    // The writer stops after far more than two reads take, so that the test
    // ends whatever the reads do.
    constexpr int Chunk = 256; // makePreferences
    constexpr int MostAppends = 1000;
    auto appends = std::make_shared<int>(0);
    QObject::connect(
        &run->mbr_archive, &zekArchive::chunkStored, run.get(),
        [appends, source, dated](qint64, int) {
            if (*appends < MostAppends)
                QVERIFY(writeInto(source, "appended", textBytes(2 * Chunk), dated.addSecs(120 + ++*appends)));
        },
        Qt::DirectConnection);
    const auto pastTotal = countProgressPastTotal(*run);
    const auto statuses = recordStatuses(*run);
    QVERIFY(runJob(*run));

    // One read of the chunks it had when opened, one of those it had then.
    const int firstRead = int((sizeAtOpen + Chunk - 1) / Chunk);
    const qint64 sizeAtSecondRead = sizeAtOpen + qint64(firstRead) * 2 * Chunk;
    const int secondRead = int((sizeAtSecondRead + Chunk - 1) / Chunk);
    QCOMPARE(*appends, firstRead + secondRead);
    QCOMPARE(run->errors(),
             QStringList{job == "freshen" ? "Failed to refresh " + source
                                                + ": it changed while it was being stored. The version already in "
                                                  "the archive is kept."
                                          : source + " was not stored: it changed while it was being stored."});
    QCOMPARE(statuses->count("Reading app.log again: it changed while it was being read"), 1);

    QCOMPARE(pastTotal->load(), 0);
    QCOMPARE(run->totalBytes(), sizeAtSecondRead + kept.size());
    const qint64 done = run->mbr_archive.getCompletedBytes();
    if (job == "freshen") // keep.txt may be compared, as stored in its second
        QVERIFY2(done == 0 || done == kept.size(), qPrintable(QString::number(done)));
    else
        QCOMPARE(done, qint64(kept.size()));

    if (job == "create")
        archive = static_cast<EncryptionClass&>(*run).savedArchivePath();
    if (job == "create") {
        QCOMPARE(listing(archive, "pw"), QStringList{"/Box/keep.txt"});
    } else {
        QCOMPARE(listing(archive, "pw"), QStringList({"/Box/app.log", "/Box/keep.txt"}));
        QCOMPARE(extracted(archive, versionIds(archive, "app.log").value(0), root.path() + "/dest"), original);
    }
}

void TestSourceReads::aFileRenamedOverIsStoredAsReadAndAStopLeavesNoArchive_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("replaced by another file under its name") << "replaced";
    QTest::newRow("abort between chunks") << "abort";
    QTest::newRow("abort while it is read again") << "abort again";
}

// A file put in the place of the one being read leaves the file read as it
// was; a stop request ends the job, whichever read it comes in.
void TestSourceReads::aFileRenamedOverIsStoredAsReadAndAStopLeavesNoArchive()
{
    QFETCH(QString, change);

    QTemporaryDir root;
    const QString source = root.path() + "/src/big.bin";
    const QByteArray original = randomBytes(BigSize, 8);
    QVERIFY(writeFile(source, original, QDateTime::currentDateTimeUtc().addDays(-1)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {source};
    job.mbr_password = "pw";
    eachTimeAfterChunk(job, 1, [&](int read) {
        if (change == "replaced" && read == 1) {
            QVERIFY(writeFile(source + ".new", randomBytes(BigSize, 10)));
            QVERIFY(::rename(QFile::encodeName(source + ".new").constData(), QFile::encodeName(source).constData())
                    == 0);
        } else if (change == "abort" || (change == "abort again" && read == 2)) {
            job.cancelOperation();
        } else if (change == "abort again") {
            QVERIFY(writeInto(source, "appended", "more", QDateTime::currentDateTimeUtc()));
        }
    });
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{});
    if (change != "replaced") {
        QVERIFY(job.savedArchivePath().isEmpty());
        return;
    }
    const QString archive = job.savedArchivePath();
    QCOMPARE(archive, out + "/big.enc");
    const qint64 id = idsByName(archive, "pw").value("big.bin");
    QCOMPARE(storedSize(archive, id), qint64(BigSize));
    QCOMPARE(extracted(archive, id, root.path() + "/dest"), original);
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

    const QString failure = "Failed to refresh " + box + "/target.bin: " + whatItIsNow(replacement)
                            + ". The version already in the archive is kept.";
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
    const QString kept = ". The version already in the archive is kept.";
    QCOMPARE(errors, QStringList({"Failed to refresh " + box + "/d1/f3.dat: it is a folder, not a file" + kept,
                                  "Failed to refresh " + box + "/d3/f3.dat: it is a folder, not a file" + kept}));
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

    qint64 newId = 0;
    QVERIFY(freshenCleanly(archive, "old.txt", newId));
    QCOMPARE(newId != oldId, refreshed);
    QCOMPARE(extracted(archive, newId, root.path() + "/dest"), edited);
}

void TestSourceReads::aChangeInTheSecondAFileWasStoredInIsRefreshed_data()
{
    QTest::addColumn<QString>("dated"); // the file's date against the second it was stored in
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("refreshed");
    QTest::addColumn<bool>("compared"); // its bytes read through against the stored version

    QTest::newRow("unchanged") << "in its stored second" << "none" << false << true;
    QTest::newRow("rewritten, same size") << "in its stored second" << "version two" << true << true;
    QTest::newRow("rewritten, longer") << "in its stored second" << "version two, longer" << true << false;
    QTest::newRow("stored a day after its date, rewritten longer, its date put back")
        << "a day before" << "version two, longer" << true << false;
    // Dates are trusted when they say the file was written before its store:
    // no file is read through for that.
    QTest::newRow("stored a day after its date, rewritten, same size, its date put back")
        << "a day before" << "version two" << false << false;
    // Nor when the clock has not reached them: no write since the store gave
    // the file that date.
    QTest::newRow("dated an hour ahead, unchanged") << "an hour ahead" << "none" << false << false;
    QTest::newRow("dated an hour ahead, rewritten, same size, its date put back")
        << "an hour ahead" << "version two" << false << false;
    QTest::newRow("dated an hour ahead, rewritten longer, its date put back")
        << "an hour ahead" << "version two, longer" << true << false;
}

// Stored dates are whole seconds: a file written again within the second its
// stored date names shows the same date. The second stored in is known too,
// and a file dated in or after it, and not after now, may have been written
// after its read, so its bytes decide; the bytes compared count as the job's
// progress. The clock is never raced: the version's row is made to say it was
// stored in the second of the file's date (a day back), as a store in that
// second would have.
void TestSourceReads::aChangeInTheSecondAFileWasStoredInIsRefreshed()
{
    QFETCH(QString, dated);
    QFETCH(QString, edit);
    QFETCH(bool, refreshed);
    QFETCH(bool, compared);

    QTemporaryDir root;
    const QString source = root.path() + "/src/note.txt";
    // Whole seconds, so that a date 400 ms on names the same second.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const QDateTime date = dated == "an hour ahead" ? now.addSecs(3600) : now.addDays(-1);
    const QByteArray original = "version one";
    QVERIFY(writeFile(source, original, date));
    QVERIFY(QDir().mkpath(root.path() + "/out"));
    const QString archive = makeArchive({source}, root.path() + "/out", "pw");
    QVERIFY(!archive.isEmpty());
    const qint64 oldId = idsByName(archive, "pw").value("note.txt");
    {
        ArchiveFixtures::RawArchive raw(archive);
        QCOMPARE(raw.value("select n from ta where a=?", {oldId}).toLongLong(), date.toSecsSinceEpoch());
        if (dated == "in its stored second")
            QVERIFY(raw.exec("update ta set p=? where a=?", {date.toSecsSinceEpoch(), oldId}));
        QCOMPARE(raw.value("select p from ta where a=?", {oldId}).toLongLong() <= date.toSecsSinceEpoch(),
                 dated != "a day before");
    }

    // Within the same second as the stored date.
    QByteArray content = original;
    if (edit != "none")
        content = edit.toLatin1();
    QVERIFY(writeFile(source, content, date.addMSecs(400)));

    auto prefs = makePreferences();
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    QVERIFY(runJob(job));
    QCOMPARE(job.errors(), QStringList{});
    const qint64 newId = idsByName(archive, "pw").value("note.txt");
    QCOMPARE(newId != oldId, refreshed);
    QCOMPARE(extracted(archive, newId, root.path() + "/dest"), refreshed ? content : original);

    // What was compared, and what was stored, is the job's progress: of one
    // chunk, a comparison finds all of it alike or none.
    const qint64 done = (compared && !refreshed ? original.size() : 0) + (refreshed ? content.size() : 0);
    QCOMPARE(job.mbr_archive.getCompletedBytes(), done);
    QVERIFY(done <= job.totalBytes());
}

QTEST_MAIN(TestSourceReads)
#include "tst_source_reads.moc"
