// Small files stored by the encryption job: each is read once into memory and
// several share one transaction. A crash, an abort or a file that changes
// under the job must still leave only whole files listed, each with its true
// size.
#include "ArchiveFixtures.h"
#include "JobHarness.h"

#include "archive/ArchiveCodes.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QtTest>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace JobHarness;

namespace {

const QString Password = QStringLiteral("pw");
// Chunks of 4 KiB: the files below fit in one, except where a test makes one grow.
constexpr int ChunkExponent = 12;

QString smallName(int index)
{
    return QStringLiteral("f%1.txt").arg(index, 3, 10, QLatin1Char('0'));
}

QByteArray smallContent(int index)
{
    return textBytes(900 + 37 * index) + QByteArray::number(index);
}

// count small files named f001.txt ... in folder.
bool writeSmallFiles(const QString& folder, int count)
{
    for (int i = 1; i <= count; ++i) {
        if (!writeFile(folder + QLatin1Char('/') + smallName(i), smallContent(i)))
            return false;
    }
    return true;
}

std::unique_ptr<PreferencesModel> batchPreferences(const QString& destination)
{
    auto prefs = makePreferences(destination);
    prefs->mbr_chunk = ChunkExponent;
    return prefs;
}

// What the archive holds of itself: no row that is not a whole version, no
// chunk without its row, every row's size the sum of its chunks, and a sound file.
void checkNoHalfStore(const QString& archive)
{
    ArchiveFixtures::RawArchive raw(archive);
    QCOMPARE(raw.value("pragma integrity_check").toString(), QStringLiteral("ok"));
    QCOMPARE(raw.value("select count(*) from ta where q<>?", {int(StatusArchived)}).toInt(), 0);
    QCOMPARE(raw.value("select count(*) from td where b not in (select a from ta)").toInt(), 0);
    QCOMPARE(raw.value("select count(*) from ta where o<>(select coalesce(sum(f), 0) from td where td.b=ta.a)")
                 .toInt(),
             0);
}

// Extracts the whole archive into dest; what landed there, keyed by the path
// below the archive's own folder (dest/<archive name>/...).
QMap<QString, QByteArray> extractAll(const QString& archive, const QString& dest)
{
    auto prefs = batchPreferences(dest);
    auto extract = extractJob(prefs.get(), archive, Password, dest);
    if (!extract || !runJob(*extract) || !extract->errors().isEmpty())
        return {{QStringLiteral("<extraction failed>"), extract ? extract->errors().join('\n').toUtf8() : ""}};
    return filesBelow(dest + QLatin1Char('/') + QFileInfo(archive).completeBaseName());
}

// The same keyed by file name alone.
QMap<QString, QByteArray> byName(const QMap<QString, QByteArray>& files)
{
    QMap<QString, QByteArray> named;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        named.insert(QFileInfo(it.key()).fileName(), it.value());
    return named;
}

// The child of crashInsideABatchKeepsCommittedFilesWhole: adds the folder's
// files to the archive, waits in the eleventh long enough for its batch to be
// committed after it, and stalls in the thirtieth (its row written, the batch
// open) until it is killed.
int runCrashChild(const QString& archive, const QString& folder)
{
    auto prefs = batchPreferences(folder);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {folder + QLatin1Char('/')};
    job.mbr_password = Password;
    if (!job.authenticate(archive, Password))
        return 2;
    onStatus(job, QStringLiteral("Copying..."), 11, [] { QThread::msleep(400); });
    onStatus(job, QStringLiteral("Copying..."), 30, [] {
        std::fputs("stalled\n", stdout);
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1);
    });
    runJob(job);
    return 3; // never reached: the parent kills the process
}

} // namespace

class TestStoreBatches : public QObject
{
    Q_OBJECT

private slots:
    void smallFileChangedAfterTheWalkIsStoredAsRead_data();
    void smallFileChangedAfterTheWalkIsStoredAsRead();
    void abortInTheMiddleOfABatchKeepsTheFilesBefore_data();
    void abortInTheMiddleOfABatchKeepsTheFilesBefore();
    void crashInsideABatchKeepsCommittedFilesWhole();
};

void TestStoreBatches::smallFileChangedAfterTheWalkIsStoredAsRead_data()
{
    QTest::addColumn<QByteArray>("atWalk");
    QTest::addColumn<QByteArray>("atRead");

    QTest::newRow("shrinks") << textBytes(3000) << textBytes(100);
    QTest::newRow("grows within a chunk") << textBytes(100) << textBytes(4096);
    QTest::newRow("grows past one chunk") << textBytes(100) << randomBytes(3 * 4096 + 17, 3);
    QTest::newRow("grows by one byte past the chunk") << textBytes(4096) << textBytes(4097);
    QTest::newRow("is emptied") << textBytes(2000) << QByteArray();
    QTest::newRow("was empty") << QByteArray() << textBytes(50);
}

// The change is made when the job names the first file, after the walk has
// sized every file and before m.txt, twenty files further on (beyond what
// the job reads ahead), is read: the row's size is what was read and stored,
// and so is what comes back.
void TestStoreBatches::smallFileChangedAfterTheWalkIsStoredAsRead()
{
    QFETCH(QByteArray, atWalk);
    QFETCH(QByteArray, atRead);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QMap<QString, QByteArray> expected;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("a%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        expected.insert(name, smallContent(i));
        QVERIFY(writeFile(box + "/" + name, smallContent(i)));
    }
    QVERIFY(writeFile(box + "/m.txt", atWalk));
    QVERIFY(writeFile(box + "/z.txt", randomBytes(2500, 9)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = batchPreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = Password;
    const QString changed = box + "/m.txt";
    onFile(job, "a00.txt", [&] { QVERIFY(writeFile(changed, atRead)); });
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{});
    const QString archive = job.savedArchivePath();
    QCOMPARE(archive, out + "/Box.enc");
    checkNoHalfStore(archive);
    {
        ArchiveFixtures::RawArchive raw(archive);
        const QMap<QString, qint64> ids = idsByName(archive, Password);
        QCOMPARE(raw.value("select o from ta where a=?", {ids.value("m.txt")}).toLongLong(), qint64(atRead.size()));
        // A file read ahead keeps the date and mode QFileInfo gives for it.
        const QFileInfo first(box + "/a00.txt");
        QCOMPARE(raw.value("select n from ta where a=?", {ids.value("a00.txt")}).toUInt(),
                 uint(first.lastModified().toSecsSinceEpoch()));
        QCOMPARE(raw.value("select g from ta where a=?", {ids.value("a00.txt")}).toInt(), int(first.permissions()));
    }
    expected.insert("m.txt", atRead);
    expected.insert("z.txt", randomBytes(2500, 9));
    QCOMPARE(byName(extractAll(archive, root.path() + "/x")), expected);
}

void TestStoreBatches::abortInTheMiddleOfABatchKeepsTheFilesBefore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("occurrence");

    // Box holds f001.txt ... f008.txt, all in one batch; the abort comes in
    // the fifth, which leaves nothing, and none is begun after it.
    QTest::newRow("before it is read") << "Copying..." << 5;
    QTest::newRow("before its chunk is stored") << "Archiving" << 5;
}

void TestStoreBatches::abortInTheMiddleOfABatchKeepsTheFilesBefore()
{
    QFETCH(QString, text);
    QFETCH(int, occurrence);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", "one"));
    const QString box = root.path() + "/Box";
    QVERIFY(writeSmallFiles(box, 8));
    auto prefs = batchPreferences(root.path());
    const QString archive = makeArchive({root.path() + "/src/first.txt"}, root.path(), Password, prefs.get());
    QVERIFY(!archive.isEmpty());

    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    QVERIFY(job.authenticate(archive, Password));
    cancelOnStatus(job, text, occurrence);
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{});
    checkNoHalfStore(archive);
    QMap<QString, QByteArray> expected{{"first.txt", "one"}};
    for (int i = 1; i <= 4; ++i)
        expected.insert("Box/" + smallName(i), smallContent(i));
    const QMap<QString, QByteArray> extracted = extractAll(archive, root.path() + "/x");
    QCOMPARE(extracted.keys(), expected.keys());
    QCOMPARE(extracted, expected);
}

// A process killed between the files of an open batch: what the archive lists
// afterwards is the files of the batches committed before, each whole, in the
// order they were stored, and nothing of the open batch.
void TestStoreBatches::crashInsideABatchKeepsCommittedFilesWhole()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", "one"));
    const QString box = root.path() + "/Box";
    QVERIFY(writeSmallFiles(box, 40));
    auto prefs = batchPreferences(root.path());
    const QString archive = makeArchive({root.path() + "/src/first.txt"}, root.path(), Password, prefs.get());
    QVERIFY(!archive.isEmpty());

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--crash-child", archive, box});
    QVERIFY(child.waitForStarted(30000));
    QByteArray said;
    QDeadlineTimer deadline(120000);
    while (!said.contains("stalled\n") && !deadline.hasExpired() && child.state() == QProcess::Running) {
        child.waitForReadyRead(1000);
        said += child.readAllStandardOutput();
    }
    QVERIFY2(said.contains("stalled\n"), said.constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // Opening the archive rolls the open batch back.
    const QMap<QString, QByteArray> extracted = extractAll(archive, root.path() + "/x");
    QVERIFY(!extracted.contains("<extraction failed>"));
    checkNoHalfStore(archive);
    QMap<QString, QByteArray> expected{{"first.txt", "one"}};
    int stored = 0;
    while (extracted.contains("Box/" + smallName(stored + 1))) {
        ++stored;
        expected.insert("Box/" + smallName(stored), smallContent(stored));
    }
    // At least the files stored before the pause were committed; the one the
    // process stalled in was not.
    QVERIFY2(stored >= 11 && stored < 30, qPrintable(QString::number(stored)));
    QCOMPARE(extracted, expected);
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--crash-child") == 0) {
        QCoreApplication app(argc, argv);
        return runCrashChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestStoreBatches test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store_batches.moc"
