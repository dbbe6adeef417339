// The hidden file a killed build left in a folder goes with the next build
// there, when it is the user's own, no job holds it and nothing else stands
// at its name; anything else at such a name stays.

#include "JobHarness.h"

#include "fs/NewArchiveFile.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

// Lists every entry of the folder, hidden and system ones included, sorted by name, so the tests
// can compare it with a sorted list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A build in another process, killed after it wrote bytes: its hidden name,
// or empty when none was left.
QString buildKilledIn(const QString& folder)
{
    // The child makes the hidden build file and writes 16 bytes (the 15 characters plus the
    // terminating NUL). It then kills itself with SIGKILL, so no destructor or cleanup runs. If
    // the create or the write fails, it exits with 1 instead.
    const pid_t child = ::fork();
    if (child == 0) {
        auto* file = new NewArchiveFile; // never deleted: the process is killed
        if (!file->createHidden(folder, "Box") || ::write(file->descriptor(), "SQLite format 3", 16) != 16)
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    // The status is not examined. Success is judged only by what is left in the folder.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A name comes back only when exactly one entry is left. None or several give an empty string,
    // which the caller rejects.
    const QStringList left = entriesOf(folder);
    return left.size() == 1 ? left.first() : QString();
}

bool setChangedAgo(const QString& path, int seconds)
{
    // Both the access and the modification times are set to now minus seconds; for example, 3600
    // puts both one hour back.
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW dates a symbolic link itself rather than its target. This matters in the
    // "swapped" row, where path is a link.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

class TestAbandonedBuilds : public QObject
{
    Q_OBJECT

private slots:
    void aKilledBuildIsRemovedByTheNextOneOnlyWhenAbandoned_data();
    void aKilledBuildIsRemovedByTheNextOneOnlyWhenAbandoned();
    void aLiveBuildOfThisProcessIsLeftAlone();
};

void TestAbandonedBuilds::aKilledBuildIsRemovedByTheNextOneOnlyWhenAbandoned_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("removed");

    // Only the untouched row expects removal. Each other row breaks one condition, and its file
    // must stay.
    QTest::newRow("left by a killed build long ago") << "none" << true;
    QTest::newRow("changed a moment ago") << "recent" << false;
    QTest::newRow("its lock held by a job that still runs") << "locked" << false;
    QTest::newRow("given a second name") << "linked" << false;
    QTest::newRow("not marked as a build: a file of the user's") << "unmarked" << false;
    QTest::newRow("another user's") << "chowned" << false;
    QTest::newRow("a link to it put at its name") << "swapped" << false;
}

void TestAbandonedBuilds::aKilledBuildIsRemovedByTheNextOneOnlyWhenAbandoned()
{
    QFETCH(QString, change);
    QFETCH(bool, removed);
    if (change == "chowned" && ::geteuid() != 0)
        QSKIP("A file of another user can be made only when the tests run as root.");

    QTemporaryDir root;
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    const QString left = buildKilledIn(out);
    QVERIFY(!left.isEmpty());
    // The name is a dot, then Box.enc, then a dot and six lowercase letters or digits.
    QVERIFY2(QRegularExpression("^\\.Box\\.enc\\.[a-z0-9]{6}$").match(left).hasMatch(), qPrintable(left));
    const QString path = out + "/" + left;
    // A size of 0 asks only for the mark's length. A negative result means no mark can be read
    // here, and every row depends on the mark.
    if (::getxattr(QFile::encodeName(path).constData(), "user.quorvex.unfinished", nullptr, 0) < 0)
        QSKIP("this file system keeps no marks on files");

    QStringList expected{left};
    int lockFd = -1;
    if (change == "locked") {
        // The lock is taken on a separate descriptor. That descriptor stays open until the very
        // end, so the lock is held while the next build sweeps the folder.
        lockFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    } else if (change == "linked") {
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(out + "/kept.enc").constData()), 0);
        expected.append("kept.enc");
    } else if (change == "unmarked") {
        QCOMPARE(::removexattr(QFile::encodeName(path).constData(), "user.quorvex.unfinished"), 0);
    } else if (change == "chowned") {
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    } else if (change == "swapped") {
        // The file is moved away and a symbolic link is put at its hidden name. Both the moved
        // file and the link are aged, so only the link's nature keeps it.
        QVERIFY(QFile::rename(path, out + "/moved"));
        QVERIFY(QFile::link(out + "/moved", path));
        QVERIFY(setChangedAgo(out + "/moved", 3600));
        expected.append("moved");
    }
    if (change != "recent")
        QVERIFY(setChangedAgo(path, 3600));
    expected.sort();

    // Creating another build in the same folder runs the sweep. Its own new hidden file is removed
    // from the listing before the comparison.
    NewArchiveFile next;
    QVERIFY(next.createHidden(out, "Other"));
    QStringList after = entriesOf(out);
    QVERIFY(after.removeOne(QFileInfo(next.path()).fileName()));
    QCOMPARE(after, removed ? QStringList{} : expected);
    if (lockFd >= 0)
        ::close(lockFd);
}

// Two builds in one folder at once: the later one's sweep passes over the
// earlier one's file, however long it has not changed.
void TestAbandonedBuilds::aLiveBuildOfThisProcessIsLeftAlone()
{
    QTemporaryDir root;
    NewArchiveFile first;
    // The first build's file is aged an hour, yet the second build's sweep must leave it. isAtPath
    // and the count of two confirm that it stayed.
    QVERIFY(first.createHidden(root.path(), "Box"));
    QCOMPARE(::write(first.descriptor(), "SQLite format 3", 16), ssize_t(16));
    QVERIFY(setChangedAgo(first.path(), 3600));

    NewArchiveFile second;
    QVERIFY(second.createHidden(root.path(), "Box"));
    QVERIFY(first.isAtPath());
    QCOMPARE(entriesOf(root.path()).size(), 2);
}

QTEST_GUILESS_MAIN(TestAbandonedBuilds)
#include "tst_abandoned_builds.moc"
