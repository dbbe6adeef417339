// Jobs in a process of their own, set up as the program sets up its process:
// an extraction and a creation killed in the middle of a file, jobs that meet
// the process's file-size limit, and an extraction under a memory limit.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "codec/encryption/EncryptionType.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace JobHarness;

// AddressSanitizer reserves the address space for its shadow: a child built
// with it is limited in its resident memory, by the sanitizer's own option.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZED 1
#endif
#endif

namespace {

const QString JobChild = QStringLiteral(QV_JOB_CHILD);

bool hasUnnamedFiles(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Reads the child's lines until it reports at least `bytes` done; the bytes it
// reported then, or -1 when it ended or went quiet first.
qint64 waitForProgress(QProcess& child, qint64 bytes)
{
    static const QRegularExpression progress(QStringLiteral("^progress (\\d+) of \\d+$"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            const QRegularExpressionMatch match = progress.match(line);
            if (match.hasMatch() && match.captured(1).toLongLong() >= bytes)
                return match.captured(1).toLongLong();
        }
        if (child.state() != QProcess::Running || !child.waitForReadyRead(5000))
            return -1;
    }
    return -1;
}

// What the process's open descriptors lead to below folder.
QStringList openFilesBelow(qint64 pid, const QString& folder)
{
    QStringList targets;
    QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString target = QFile::symLinkTarget(it.next());
        if (target.startsWith(folder + QLatin1Char('/')))
            targets.append(target);
    }
    return targets;
}

// The child starts with the limit on its file sizes and SIGXFSZ at its
// default action, whatever this process has.
void limitFileSize(QProcess& child, rlim_t bytes)
{
    child.setChildProcessModifier([bytes] {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
    });
}

// The peak memory a child reported, in KiB: resident, and address space.
struct PeakMemory
{
    qint64 resident = -1;
    qint64 addressSpace = -1;
};

PeakMemory peakMemory(const QString& output)
{
    static const QRegularExpression peak(QStringLiteral("^peak rss (\\d+) vm (\\d+)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = peak.match(output);
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

// The child may take at most `kibibytes` of memory: of its address space, or
// of resident memory where the sanitizer has the address space.
void limitMemory(QProcess& child, qint64 kibibytes)
{
#ifdef QV_ADDRESS_SANITIZED
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    if (!options.isEmpty())
        options += QLatin1Char(':');
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       options + QStringLiteral("hard_rss_limit_mb=%1").arg(kibibytes / 1024));
    child.setProcessEnvironment(environment);
#else
    child.setChildProcessModifier([kibibytes] {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(kibibytes) * 1024;
        setrlimit(RLIMIT_AS, &limit);
    });
#endif
}

// What a child that ran to its end printed after its progress lines.
QString endOfRun(const QString& output)
{
    return output.mid(output.indexOf(QStringLiteral("peak rss ")));
}

} // namespace

class TestJobProcess : public QObject
{
    Q_OBJECT

private slots:
    void aKilledExtractionLeavesNoFileNamed_data();
    void aKilledExtractionLeavesNoFileNamed();
    void aKilledCreationLeavesNoArchiveNamedAndNoPlainCopy();
    void aFileSizeLimitFailsTheJobWithItsReason_data();
    void aFileSizeLimitFailsTheJobWithItsReason();
    void aDamagedSizeCostsNoMoreMemoryThanASoundOne();
};

void TestJobProcess::aKilledExtractionLeavesNoFileNamed_data()
{
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("a file written without a name leaves nothing") << false;
    // The way of file systems without unnamed files: what the kill leaves there
    // shows that it came in the middle of the file.
    QTest::newRow("a file written under a hidden name leaves it, cut short") << true;
}

void TestJobProcess::aKilledExtractionLeavesNoFileNamed()
{
    QFETCH(bool, hiddenNames);

    QTemporaryDir root;
    const QString dest = root.path() + "/dest";
    QVERIFY(QDir().mkpath(dest));
    if (!hiddenNames && !hasUnnamedFiles(dest))
        QSKIP("the test folder's file system has no unnamed files");

    // 32 chunks of 1 MiB, kept as they are and enciphered with AES alone, so
    // that the archive is made quickly.
    const QByteArray content = randomBytes(32 << 20, 31);
    QVERIFY(writeFile(root.path() + "/src/Big/big.bin", content));
    auto prefs = makePreferences(root.path());
    prefs->mbr_chunk = 20;
    prefs->mbr_compression_type = 0;
    prefs->mbr_encryption_types = {EncAES};
    const QString archive = makeArchive({root.path() + "/src/Big/"}, root.path(), "pw", prefs.get());
    QCOMPARE(archive, root.path() + "/Big.enc");

    QProcess child;
    QStringList arguments{"extract", archive, "pw", dest};
    if (hiddenNames)
        arguments.prepend("--hidden-names");
    child.start(JobChild, arguments);
    QVERIFY(child.waitForStarted());
    const qint64 done = waitForProgress(child, 1 << 20);
    const QStringList open = openFilesBelow(child.processId(), dest);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QVERIFY2(done > 0 && done < content.size(), qPrintable(QString::number(done)));

    const QString folder = dest + "/Big/Big";
    QCOMPARE(open.size(), 1);
    QMap<QString, QByteArray> left = snapshot(dest);
    QCOMPARE(left.take("Big"), QByteArray("<dir>"));
    QCOMPARE(left.take("Big/Big"), QByteArray("<dir>"));
    if (!hiddenNames) {
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(folder) + "/#\\d+ \\(deleted\\)$")
                     .match(open.first())
                     .hasMatch(),
                 qPrintable(open.first()));
        QCOMPARE(left, (QMap<QString, QByteArray>{}));
        return;
    }
    QVERIFY2(open.first().startsWith(folder + "/.big.bin."), qPrintable(open.first()));
    QCOMPARE(left.size(), 1);
    const QByteArray partial = left.first();
    QCOMPARE(left.firstKey(), "Big/Big/" + QFileInfo(open.first()).fileName());
    QVERIFY(partial.size() >= done && partial.size() < content.size());
    QVERIFY(partial == content.left(partial.size()));
}

// The archive is built in its folder under a hidden name and a file of many
// chunks is read straight into it: a kill in the middle leaves that hidden
// file alone in the output folder, with only ciphertext in it, and none of
// the file's bytes in plain form in the temporary folder.
void TestJobProcess::aKilledCreationLeavesNoArchiveNamedAndNoPlainCopy()
{
    QTemporaryDir root;
    const QString temp = root.path() + "/tmp";
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(QDir().mkpath(out));
    const QByteArray content = randomBytes(24 << 20, 33);
    QVERIFY(writeFile(root.path() + "/src/Big/big.bin", content));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temp);
    child.setProcessEnvironment(environment);
    child.start(JobChild, {"create", root.path() + "/src/Big/", "pw", out});
    QVERIFY(child.waitForStarted());
    const qint64 done = waitForProgress(child, 2 << 20);
    QStringList open = openFilesBelow(child.processId(), out);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    QVERIFY2(done > 0 && done < content.size(), qPrintable(QString::number(done)));

    // The job holds the file it made, and SQLite holds it too.
    open.removeDuplicates();
    QCOMPARE(open.size(), 1);
    const QMap<QString, QByteArray> left = snapshot(out);
    QCOMPARE(left.keys(), QStringList{QFileInfo(open.first()).fileName()});
    QVERIFY2(QRegularExpression("^\\.Big\\.enc\\.[a-z0-9]{6}$").match(left.firstKey()).hasMatch(),
             qPrintable(left.firstKey()));
    QVERIFY(!left.first().isEmpty());

    // Pieces of the file from all over it, each far too long to turn up by chance.
    QList<QByteArray> pieces;
    for (qint64 at = 0; at < content.size(); at += 1 << 20)
        pieces.append(content.mid(at + 4096, 64));
    for (const QString& folder : {temp, out}) {
        const QMap<QString, QByteArray> files = TestFiles::treeContents(folder);
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            for (const QByteArray& piece : std::as_const(pieces))
                QVERIFY2(!file.value().contains(piece), qPrintable(folder + "/" + file.key()));
    }
}

void TestJobProcess::aFileSizeLimitFailsTheJobWithItsReason_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("setUp");
    QTest::addColumn<QString>("failure"); // %1: the source file; empty when the signal ends the child

    // A 3 MiB file, in a process whose files may not grow past 2 MiB.
    QTest::newRow("extraction") << "extract" << true
                                << "failure: Failed to extract big.bin: could not write it to the destination "
                                   "(File too large).";
    QTest::newRow("creation") << "create" << true
                              << "failure: Failed to archive file\n %1: disk I/O error.\n"
                                 "failure: Nothing was archived: no file could be stored.";
    // What the process set-up is there for.
    QTest::newRow("extraction in a process not set up") << "extract" << false << QString();
    QTest::newRow("creation in a process not set up") << "create" << false << QString();
}

void TestJobProcess::aFileSizeLimitFailsTheJobWithItsReason()
{
    QFETCH(QString, command);
    QFETCH(bool, setUp);
    QFETCH(QString, failure);

    QTemporaryDir root;
    const QString source = root.path() + "/src/Box/big.bin";
    QVERIFY(writeFile(source, randomBytes(3 << 20, 32)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    QStringList arguments;
    if (command == "extract") {
        auto prefs = makePreferences(root.path());
        prefs->mbr_chunk = 16;
        const QString archive = makeArchive({root.path() + "/src/Box/"}, root.path(), "pw", prefs.get());
        QVERIFY(!archive.isEmpty());
        arguments = QStringList{"extract", archive, "pw", out};
    } else {
        arguments = QStringList{"create", root.path() + "/src/Box/", "pw", out};
    }
    if (!setUp)
        arguments.prepend("--no-setup");

    QProcess child;
    limitFileSize(child, 2 << 20);
    child.start(JobChild, arguments);
    QVERIFY(child.waitForFinished(300000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    if (failure.isEmpty()) {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), int(SIGXFSZ));
        return;
    }
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // The job's failure texts, then its normal end.
    if (failure.contains("%1"))
        failure = failure.arg(source);
    QCOMPARE(output.mid(output.indexOf("failure: ")), failure + "\ndone\n");
}

// A file row that says 1000 bytes for a file of 96 MiB made extraction hold
// the file in memory (as a small one) and take every chunk whatever the row
// said. Under a limit of what a sound extraction of the file takes, and a
// little more, the job now ends normally and names the file as damaged.
void TestJobProcess::aDamagedSizeCostsNoMoreMemoryThanASoundOne()
{
    QTemporaryDir root;
    const QByteArray content = randomBytes(96 << 20, 34);
    QVERIFY(writeFile(root.path() + "/src/Big/big.bin", content));
    // Extracted first, it keeps the output folder: a small file that comes
    // after it is held in memory.
    QVERIFY(writeFile(root.path() + "/src/Big/a.txt", "first"));
    auto prefs = makePreferences(root.path());
    prefs->mbr_chunk = 20;
    prefs->mbr_compression_type = 0;
    prefs->mbr_encryption_types = {EncAES};
    const QString archive = makeArchive({root.path() + "/src/Big/"}, root.path(), "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    {
        ArchiveFixtures::RawArchive raw(archive);
        QCOMPARE(raw.column("select o from ta order by a"), (QVariantList{5, content.size()}));
    }

    const QString sound = root.path() + "/sound";
    QVERIFY(QDir().mkpath(sound));
    QProcess first;
    first.start(JobChild, {"extract", archive, "pw", sound});
    QVERIFY(first.waitForFinished(300000));
    const QString firstOutput = QString::fromUtf8(first.readAllStandardOutput());
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(!firstOutput.contains("failure: "), qPrintable(firstOutput));
    QCOMPARE(readFile(sound + "/Big/Big/big.bin"), content);
    const PeakMemory soundPeak = peakMemory(firstOutput);
    QVERIFY2(soundPeak.resident > 0 && soundPeak.addressSpace > 0, qPrintable(firstOutput));

    {
        ArchiveFixtures::RawArchive raw(archive);
        QVERIFY(raw.exec("update ta set o=1000 where o=?", {content.size()}));
    }
    const QString damaged = root.path() + "/damaged";
    QVERIFY(QDir().mkpath(damaged));
    QProcess second;
    // Far less than the file, should it be held whole.
    constexpr qint64 MarginKibibytes = 48 * 1024;
#ifdef QV_ADDRESS_SANITIZED
    limitMemory(second, soundPeak.resident + MarginKibibytes);
#else
    limitMemory(second, soundPeak.addressSpace + MarginKibibytes);
#endif
    second.start(JobChild, {"extract", archive, "pw", damaged});
    QVERIFY(second.waitForFinished(300000));
    const QString secondOutput = QString::fromUtf8(second.readAllStandardOutput());
    QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0,
             qPrintable(QString::fromUtf8(second.readAllStandardError())));
    const QString end = endOfRun(secondOutput);
    QCOMPARE(end.mid(end.indexOf('\n') + 1),
             "failure: Failed to extract big.bin: its data in the archive is damaged.\ndone\n");
    QCOMPARE(filesBelow(damaged), (QMap<QString, QByteArray>{{"Big/Big/a.txt", "first"}}));
}

QTEST_GUILESS_MAIN(TestJobProcess)
#include "tst_job_process.moc"
