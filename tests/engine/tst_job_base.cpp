// The job base: temporary folder, settings copy, password check, mail hand-off.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "FakeTools.h"
#include "FifoWatch.h"
#include "JobLeftovers.h"
#include "PromptRecorder.h"
#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "engine/JobTempFolders.h"
#include "engine/PrivateTempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

// Gives the absolute path of the job's temporary folder, or an empty string when the job has none,
// as after a folder that could not be made.
QString tempFolderOf(const EngineClass& job)
{
    return job.mbr_temp_dir ? job.mbr_temp_dir->absolutePath() : QString();
}

// Sets the modification time of path and of everything directly in it to
// secondsAgo, links themselves included.
bool age(const QString& path, int secondsAgo)
{
    // Only the folder and its direct entries are aged: the contents of subfolders keep their own
    // times.
    QStringList paths{path};
    // Hidden and System are included so dot files, FIFOs and dangling links are aged along with
    // plain entries.
    for (const QString& name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                    | QDir::NoDotAndDotDot))
        paths.append(path + "/" + name);
    // Access and modification times are both set to now minus secondsAgo, e.g. 2 * 60 * 60 sets
    // them 7200 seconds back.
    const timespec when{::time(nullptr) - secondsAgo, 0};
    const timespec times[2]{when, when};
    for (const QString& entry : paths) {
        // AT_SYMLINK_NOFOLLOW changes a link's own time, not its target's. The first failure
        // returns false, and entries already aged stay aged.
        if (::utimensat(AT_FDCWD, QFile::encodeName(entry).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
    }
    return true;
}

// The user's private folder in the temporary folder tmp, made as the jobs make
// it; empty when the jobs would use another.
QString privateFolderIn(const QString& tmp)
{
    // The name is "quorvex-" followed by the effective user id, e.g. uid 1000 in /tmp gives
    // /tmp/quorvex-1000.
    const QString own = tmp + "/quorvex-" + QString::number(::geteuid());
    // Compared with PrivateTempFolder::path() as it resolves now, so callers get a path only when
    // the jobs would pick this same folder. Otherwise their QVERIFY on a non-empty result fails.
    return PrivateTempFolder::path() == own ? own : QString();
}

// resize extends the file without writing data, so on file systems with holes the 8 GB lock costs
// little disk.
bool makeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

// Each test points TMPDIR, and where needed the XDG folders, at a fresh QTemporaryDir through
// ScopedEnv, so jobs made inside it build their folders there. Each _data slot feeds rows to the
// slot of the same name.
class TestJobBase : public QObject
{
    Q_OBJECT

private slots:
    void tempFoldersTakeTheFirstFreeNumber();
    void tempFolderSkipsLeftEntriesAndLeavesThem();
    void tempFolderIsReadableByItsOwnerOnly();
    void whatOthersPutAtThePrivateFolderNameIsPassedOver_data();
    void whatOthersPutAtThePrivateFolderNameIsPassedOver();
    void unusableTempFolderFallsBackToOneOfTheUsersOwn_data();
    void unusableTempFolderFallsBackToOneOfTheUsersOwn();
    void aNewJobRemovesTheFoldersOfJobsThatNoLongerRun();
    void sweepRemovesOnlyWhatIsSurelyAbandoned_data();
    void sweepRemovesOnlyWhatIsSurelyAbandoned();
    void foldersOfOlderBuildsInTheSharedTempFolderStay();
    void tempFolderThatCannotBeMadeStopsTheJob();
    void deletingTheJobKeepsOnlyHiddenEntries();
    void deletingTheJobNeverFollowsALinkOutOfTheTempFolder();
    void cleanupRefusesPathsOutsideTheJobsFolder();
    void setPreferencesCopiesTheSettings_data();
    void setPreferencesCopiesTheSettings();
    void authenticateChecksThePasswordAndClosesAgain();
    void passwordCheckLogsOnceAndTheJobThreadNever();
    void mailHandOff_data();
    void mailHandOff();
    void mailHandOffIsKilledOnCancel();
    void missingMailScriptIsRecordedAndTheCommandStillRuns();
};

void TestJobBase::tempFoldersTakeTheFirstFreeNumber()
{
    QTemporaryDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    const QString own = privateFolderIn(tmp.path());
    QVERIFY(!own.isEmpty());

    // Held through a unique_ptr so this job can be destroyed in the middle of the test while the
    // second one lives on.
    auto first = std::make_unique<EncryptionClass>();
    DecryptionClass second;
    QCOMPARE(tempFolderOf(*first), own + "/QuorvexTempDir_1");
    QCOMPARE(tempFolderOf(second), own + "/QuorvexTempDir_2");
    QVERIFY(QFileInfo(tempFolderOf(second)).isDir());
    // The private folder holding the job folders is made with mode 0700.
    QCOMPARE(TestFiles::modeOf(own), 0700);

    // Destroying the first job removes its folder, freeing number 1. The next job takes it again
    // even though number 2 is still in use.
    first.reset();
    QVERIFY(!QFileInfo::exists(own + "/QuorvexTempDir_1"));
    DeleteClass third;
    QCOMPARE(tempFolderOf(third), own + "/QuorvexTempDir_1");
}

void TestJobBase::tempFolderSkipsLeftEntriesAndLeavesThem()
{
    QTemporaryDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    const QString own = privateFolderIn(tmp.path());
    QVERIFY(!own.isEmpty());
    // A plain file at number 1 and a dangling link at number 2 both count as taken, so the job
    // must take number 3. After the job ends, both entries must be left exactly as planted.
    QVERIFY(writeFile(own + "/QuorvexTempDir_1", "a plain file"));
    QVERIFY(QFile::link(own + "/nowhere", own + "/QuorvexTempDir_2"));

    {
        FreshenClass job;
        QCOMPARE(tempFolderOf(job), own + "/QuorvexTempDir_3");
    }
    QCOMPARE(readFile(own + "/QuorvexTempDir_1"), QByteArray("a plain file"));
    QVERIFY(QFileInfo(own + "/QuorvexTempDir_2").isSymLink());
    QVERIFY(!QFileInfo::exists(own + "/QuorvexTempDir_3"));
}

void TestJobBase::tempFolderIsReadableByItsOwnerOnly()
{
    QTemporaryDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    // With a umask of 0 the process mask removes no bits, so the 0700 checks show modes the code
    // sets itself. The mask is restored right after the job is made.
    const mode_t oldMask = umask(0);
    EncryptionClass job;
    umask(oldMask);

    QCOMPARE(TestFiles::modeOf(tempFolderOf(job)), 0700);
    // The parent, the private folder, must be 0700 as well.
    QCOMPARE(TestFiles::modeOf(QFileInfo(tempFolderOf(job)).path()), 0700);
}

// The temporary folder is shared with every user of the machine: what another
// user put at the private folder's name is passed over and left as it is. The
// same user stands in for the other one, with what only another user would leave.
void TestJobBase::whatOthersPutAtThePrivateFolderNameIsPassedOver_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("a folder open to everyone") << "open folder";
    QTest::newRow("a folder readable by the group") << "group folder";
    QTest::newRow("a symbolic link to a folder") << "link";
    QTest::newRow("a dangling symbolic link") << "dangling link";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a plain file") << "file";
}

void TestJobBase::whatOthersPutAtThePrivateFolderNameIsPassedOver()
{
    QFETCH(QString, planted);
    QTemporaryDir tmp;
    QTemporaryDir elsewhere;
    QVERIFY(writeFile(elsewhere.path() + "/theirs.txt", "theirs"));
    ScopedEnv env("TMPDIR", tmp.path());
    // The same name privateFolderIn would give. Here it is occupied by the planted entry.
    const QString name = tmp.path() + "/quorvex-" + QString::number(::geteuid());

    // Both folder rows hold a planted lock file for number 1 and are then widened to 0777 or 0750,
    // so a folder is only taken when it is the user's own with owner-only access.
    if (planted.endsWith("folder")) {
        QVERIFY(QDir().mkdir(name));
        QVERIFY(writeFile(name + "/QuorvexTempDir_1.lock", "planted"));
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), planted == "open folder" ? 0777 : 0750), 0);
    } else if (planted == "link") {
        QVERIFY(QFile::link(elsewhere.path(), name));
    } else if (planted == "dangling link") {
        QVERIFY(QFile::link(elsewhere.path() + "/gone", name));
    } else if (planted == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0666), 0);
    } else {
        QVERIFY(writeFile(name, "theirs"));
    }
    // Snapshots of both folders before the job, compared afterwards to show nothing was changed or
    // followed.
    const QMap<QString, QByteArray> before = snapshot(tmp.path());
    const QMap<QString, QByteArray> elsewhereBefore = snapshot(elsewhere.path());

    {
        // For the FIFO row the watch records whether anything opened the FIFO. For the other rows
        // it is given an empty path.
        const FifoWatch watch(planted == "fifo" ? name : QString());
        // The sweep runs first, as a new job would start, and must pass over the planted entry
        // too.
        JobTempFolders().removeAbandoned();
        EncryptionClass job;
        // The occupied name is skipped and "-1" is appended to it, giving the next candidate for
        // the private folder.
        QCOMPARE(tempFolderOf(job), name + "-1/QuorvexTempDir_1");
        QVERIFY(!watch.wasOpened());
    }
    QMap<QString, QByteArray> after = snapshot(tmp.path());
    // The new private folder stays after the job ends. Only its entry is dropped before comparing,
    // so every other difference fails the test.
    after.remove(QFileInfo(name).fileName() + "-1");
    QCOMPARE(after, before);
    QCOMPARE(snapshot(elsewhere.path()), elsewhereBefore);
    QFileInfo left(name);
    // A planted link is still a link, and a planted folder keeps its widened mode.
    QCOMPARE(left.isSymLink(), planted.endsWith("link"));
    if (planted.endsWith("folder"))
        QCOMPARE(TestFiles::modeOf(name), planted == "open folder" ? 0777 : 0750);
}

// A missing or unusable TMPDIR falls back to the session's runtime folder, or
// to the cache folder: never to the working folder, where a user's own
// "QuorvexTempDir_2" once went with the clean-up.
void TestJobBase::unusableTempFolderFallsBackToOneOfTheUsersOwn_data()
{
    QTest::addColumn<QString>("tmpdir");
    // runtimeDir decides whether XDG_RUNTIME_DIR points at an existing folder. When it does not,
    // the cache folder is the expected fallback.
    QTest::addColumn<bool>("runtimeDir");
    QTest::newRow("TMPDIR names a folder that does not exist") << "missing" << true;
    QTest::newRow("TMPDIR is a relative name") << "relative" << true;
    QTest::newRow("TMPDIR names a plain file") << "file" << true;
    QTest::newRow("TMPDIR missing, no runtime folder") << "missing" << false;
}

void TestJobBase::unusableTempFolderFallsBackToOneOfTheUsersOwn()
{
    QFETCH(QString, tmpdir);
    QFETCH(bool, runtimeDir);
    QTemporaryDir root;
    const QString working = root.path() + "/working";
    QVERIFY(writeFile(working + "/QuorvexTempDir_2/mine.txt", "the user's own"));
    QVERIFY(writeFile(working + "/notes.txt", "notes"));
    // A "tmp" folder in the working folder means the relative TMPDIR row would find a real folder
    // if the name were taken relative to it.
    QVERIFY(QDir().mkdir(working + "/tmp"));
    QVERIFY(writeFile(root.path() + "/afile", "a file"));
    QVERIFY(age(working + "/QuorvexTempDir_2", 2 * 60 * 60));
    const QString runtime = root.path() + "/runtime";
    QVERIFY(QDir().mkdir(runtime));
    const QString cache = root.path() + "/cache";

    // "missing" gives root/gone/tmp, "file" gives root/afile, and "relative" gives the bare name
    // "tmp".
    const QString value = tmpdir == "missing" ? root.path() + "/gone/tmp" : tmpdir == "file" ? root.path() + "/afile" : "tmp";
    ScopedEnv tmpEnv("TMPDIR", value);
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtimeDir ? runtime : QString());
    ScopedEnv cacheEnv("XDG_CACHE_HOME", cache);
    const QString wasWorking = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working));
    const QMap<QString, QByteArray> before = snapshot(working);

    QString folder;
    {
        JobTempFolders().removeAbandoned();
        EncryptionClass job;
        folder = tempFolderOf(job);
        // A file written into the job folder must go with the folder, and the working folder must
        // stay unchanged while the job lives.
        QVERIFY(writeFile(folder + "/file.uncompressed", "plain copy"));
        QCOMPARE(snapshot(working), before);
    }
    QDir::setCurrent(wasWorking);
    // e.g. runtime/quorvex-1000 when a runtime folder is set, otherwise cache/quorvex-1000.
    const QString expected = (runtimeDir ? runtime : cache) + "/quorvex-" + QString::number(::geteuid());
    QCOMPARE(folder, expected + "/QuorvexTempDir_1");
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(snapshot(working), before);
    // The missing TMPDIR's parent must not be created on the way.
    QVERIFY(!QFileInfo::exists(root.path() + "/gone"));
}

// A killed job's folder kept a plain copy of the user's file for good.
void TestJobBase::aNewJobRemovesTheFoldersOfJobsThatNoLongerRun()
{
    QTemporaryDir tmp;
    QTemporaryDir outside;
    QVERIFY(writeFile(outside.path() + "/precious.txt", "keep me"));
    ScopedEnv env("TMPDIR", tmp.path());
    const QString own = privateFolderIn(tmp.path());
    QVERIFY(!own.isEmpty());

    // The live job holds number 1 and its file must survive the next job's sweep.
    DecryptionClass live;
    QCOMPARE(tempFolderOf(live), own + "/QuorvexTempDir_1");
    QVERIFY(writeFile(tempFolderOf(live) + "/Archive.file", "in use"));
    // A folder left as a killed job would leave it at number 2. The test adds a hidden file, a
    // nested file and a link pointing outside.
    const QString killed = JobLeftovers::leaveKilledJobFolder(2);
    QVERIFY(!killed.isEmpty());
    QVERIFY(writeFile(killed + "/.hidden", "hidden"));
    QVERIFY(writeFile(killed + "/sub/deeper.txt", "deeper"));
    QVERIFY(QFile::link(outside.path(), killed + "/linked"));
    // A lock with no folder beside it, at number 5.
    const QString strayLock = JobTempFolders::lockFileOf(own + "/QuorvexTempDir_5");
    QVERIFY(JobLeftovers::writeStaleLock(strayLock));

    {
        EncryptionClass next;
        // The sweep empties and removes the killed job's folder, so number 2 is free and the new
        // job takes it with none of the old entries inside.
        QCOMPARE(tempFolderOf(next), killed);
        QVERIFY(!QFileInfo::exists(killed + "/file.uncompressed"));
        QVERIFY(!QFileInfo::exists(killed + "/.hidden"));
        QVERIFY(!QFileInfo::exists(killed + "/linked"));
    }
    QCOMPARE(readFile(tempFolderOf(live) + "/Archive.file"), QByteArray("in use"));
    // Removing the link must not reach into the folder it pointed at.
    QCOMPARE(readFile(outside.path() + "/precious.txt"), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(strayLock));
    // Only the live job's folder and its lock remain, showing the lock name is the folder name
    // plus ".lock".
    QCOMPARE(TestFiles::jobTempFolders(), (QStringList{"QuorvexTempDir_1", "QuorvexTempDir_1.lock"}));
}

void TestJobBase::sweepRemovesOnlyWhatIsSurelyAbandoned_data()
{
    QTest::addColumn<QString>("left");
    // removed is true only for the stale lock and the two unlocked rows. A folder without a lock
    // goes even when it changed a minute ago.
    QTest::addColumn<bool>("removed");
    QTest::newRow("a folder whose lock names a process that has ended") << "stale lock" << true;
    QTest::newRow("a folder without a lock, untouched for two hours") << "no lock, quiet" << true;
    QTest::newRow("a folder without a lock, changed a minute ago") << "no lock, busy" << true;
    QTest::newRow("a lock that is not in the lock file's form") << "garbled lock" << false;
    QTest::newRow("a FIFO at the lock's name") << "fifo lock" << false;
    QTest::newRow("an 8 GB sparse file at the lock's name") << "huge lock" << false;
    QTest::newRow("a folder at the lock's name") << "folder lock" << false;
    QTest::newRow("a symbolic link named like a job folder") << "link" << false;
    QTest::newRow("another user's folder") << "other user" << false;
    QTest::newRow("a name that is not all digits") << "odd name" << false;
}

void TestJobBase::sweepRemovesOnlyWhatIsSurelyAbandoned()
{
    QFETCH(QString, left);
    QFETCH(bool, removed);

    QTemporaryDir tmp;
    QTemporaryDir outside;
    QVERIFY(writeFile(outside.path() + "/precious.txt", "keep me"));
    ScopedEnv env("TMPDIR", tmp.path());
    const QString own = privateFolderIn(tmp.path());
    QVERIFY(!own.isEmpty());

    // The "odd name" row uses a suffix after the number, which the sweep must not treat as a job
    // folder.
    const QString folder = own + (left == "odd name" ? "/QuorvexTempDir_2x" : "/QuorvexTempDir_2");
    const QString lock = JobTempFolders::lockFileOf(folder);
    // In the link row the job folder name is a link to outside. Every other row gets a real folder
    // with a plain copy inside.
    if (left == "link")
        QVERIFY(QFile::link(outside.path(), folder));
    else
        QVERIFY(writeFile(folder + "/file.uncompressed", "plain copy"));
    if (left == "garbled lock")
        QVERIFY(writeFile(lock, "not a lock"));
    else if (left == "fifo lock")
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    else if (left == "huge lock")
        QVERIFY(makeSparseFile(lock, qint64(8) << 30));
    else if (left == "folder lock")
        QVERIFY(QDir().mkdir(lock));
    else if (!left.startsWith("no lock"))
        QVERIFY(JobLeftovers::writeStaleLock(lock));
    // Every row but "no lock, busy" is aged two hours.
    if (left != "no lock, busy")
        QVERIFY(age(folder, 2 * 60 * 60));

    // Another user's folder: a real one where the test may hand it over,
    // otherwise the sweep runs for another user and finds this one's.
    uint sweepFor = uint(::geteuid());
    // As root the folder itself is handed to uid and gid 65534. Otherwise the sweep runs for the
    // next uid, so this user's folder looks like another user's.
    if (left == "other user") {
        if (::geteuid() == 0)
            QCOMPARE(::lchown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        else
            sweepFor += 1;
    }
    {
        const FifoWatch watch(left == "fifo lock" ? lock : QString());
        // The sweep is given the private folder and the user it runs for directly.
        JobTempFolders(own, sweepFor).removeAbandoned();
        // Rows with an unreadable lock form: the job passes over number 2 and takes number 1
        // rather than reading what stands at the lock's name.
        if (left.endsWith(" lock") && left != "stale lock") {
            // A job goes on with the next number, and never reads what stands there.
            EncryptionClass job;
            QCOMPARE(tempFolderOf(job), own + "/QuorvexTempDir_1");
        }
        QVERIFY(!watch.wasOpened());
    }

    // "Removed" means neither a folder nor a link remains at the name. When something is removed,
    // its lock must be gone too.
    QCOMPARE(!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink(), removed);
    if (removed)
        QVERIFY(!QFileInfo::exists(lock));
    else if (left == "link")
        QVERIFY(QFileInfo(folder).isSymLink());
    else
        QCOMPARE(readFile(folder + "/file.uncompressed"), QByteArray("plain copy"));
    // The FIFO lock is still there and still not a plain file.
    if (left == "fifo lock")
        QVERIFY(QFileInfo(lock).isFile() == false && QFileInfo::exists(lock));
    // The sparse lock keeps its full size: it was neither truncated nor rewritten.
    if (left == "huge lock")
        QCOMPARE(QFileInfo(lock).size(), qint64(8) << 30);
    QCOMPARE(readFile(outside.path() + "/precious.txt"), QByteArray("keep me"));
}

// Folders of builds that made them straight in the shared temporary folder lie
// where other users may put names too: no clean-up looks there any more.
void TestJobBase::foldersOfOlderBuildsInTheSharedTempFolderStay()
{
    QTemporaryDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    // Folders, a stale lock and a FIFO lock laid directly in the shared temporary folder, aged
    // like abandoned ones.
    QVERIFY(writeFile(tmp.path() + "/QuorvexTempDir_1/file.uncompressed", "older build"));
    QVERIFY(writeFile(tmp.path() + "/QuorvexTempDir_2/file.uncompressed", "build with locks"));
    QVERIFY(JobLeftovers::writeStaleLock(tmp.path() + "/QuorvexTempDir_2.lock"));
    QCOMPARE(::mkfifo(QFile::encodeName(tmp.path() + "/QuorvexTempDir_3.lock").constData(), 0600), 0);
    QVERIFY(age(tmp.path() + "/QuorvexTempDir_1", 2 * 60 * 60));
    QVERIFY(age(tmp.path() + "/QuorvexTempDir_2", 2 * 60 * 60));
    const QMap<QString, QByteArray> before = snapshot(tmp.path());

    {
        const FifoWatch watch(tmp.path() + "/QuorvexTempDir_3.lock");
        JobTempFolders().removeAbandoned();
        EncryptionClass job;
        // The job goes into the private folder instead, starting again at number 1.
        QCOMPARE(tempFolderOf(job), privateFolderIn(tmp.path()) + "/QuorvexTempDir_1");
        QVERIFY(!watch.wasOpened());
    }
    QMap<QString, QByteArray> after = snapshot(tmp.path());
    // The private folder is the only new entry, so it is dropped before the comparison.
    after.remove("quorvex-" + QString::number(::geteuid()));
    QCOMPARE(after, before);
}

void TestJobBase::tempFolderThatCannotBeMadeStopsTheJob()
{
    QTemporaryDir tmp;
    QTemporaryDir source;
    QVERIFY(writeFile(source.path() + "/a.txt", "data"));
    const QString locked = tmp.path() + "/locked";
    QVERIFY(QDir().mkdir(locked));
    // The owner may only read and enter, so no folder can be made inside.
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // When mkdir succeeds anyway the permissions are not enforced for this process, and the test
    // would prove nothing.
    if (QDir(locked).mkdir("probe")) {
        QDir(locked).rmdir("probe");
        QSKIP("running with rights that ignore folder permissions");
    }
    // Every place a private folder could be made in is closed.
    ScopedEnv env("TMPDIR", locked);
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", locked);
    ScopedEnv cacheEnv("XDG_CACHE_HOME", locked);
    PromptRecorder prompts;

    EncryptionClass job;
    // No temporary folder, status 2, and exactly one prompt, shown as its title and message joined
    // by "|".
    QVERIFY(!job.mbr_temp_dir);
    QCOMPARE(job.mbr_status.load(), 2);
    QCOMPARE(prompts.lines("|"), QStringList{"Quorvex|Unable to create temporary files. Aborting."});

    // Started anyway, it does nothing at all.
    auto prefs = makePreferences(source.path());
    // Even with preferences, targets and a password set, running the job leaves the source folder
    // with only a.txt and records no error.
    job.setPreferences(prefs.get());
    job.mbr_targets = {source.path() + "/a.txt"};
    job.mbr_password = "pw";
    QVERIFY(runJob(job));
    QCOMPARE(QDir(source.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"a.txt"});
    QVERIFY(job.errors().isEmpty());
    // Write permission is given back so QTemporaryDir can remove the folder.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestJobBase::deletingTheJobKeepsOnlyHiddenEntries()
{
    QTemporaryDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    QString folder;
    {
        DecryptionClass job;
        folder = tempFolderOf(job);
        QVERIFY(writeFile(folder + "/Archive.file", "plain"));
        QVERIFY(writeFile(folder + "/.keep", "hidden"));
        QVERIFY(writeFile(folder + "/sub/inner.txt", "inner"));
        QVERIFY(writeFile(folder + "/sub/deeper/x.bin", "x"));
        QVERIFY(writeFile(folder + "/held/.hidden", "hidden inside"));
        QVERIFY(writeFile(folder + "/.secret/y.txt", "in a hidden folder"));
    }
    // Non-hidden entries go recursively, while hidden ones and the folders holding them stay.
    // "sub" goes because nothing hidden is inside it, and "held" stays for its .hidden.
    const QMap<QString, QByteArray> left = snapshot(folder);
    const QMap<QString, QByteArray> expected{
        {".keep", "hidden"},
        {"held", "<dir>"},
        {"held/.hidden", "hidden inside"},
        {".secret", "<dir>"},
        {".secret/y.txt", "in a hidden folder"},
    };
    QCOMPARE(left, expected);
}

void TestJobBase::deletingTheJobNeverFollowsALinkOutOfTheTempFolder()
{
    QTemporaryDir tmp;
    QTemporaryDir outside;
    QVERIFY(writeFile(outside.path() + "/precious.txt", "keep me"));
    ScopedEnv env("TMPDIR", tmp.path());
    QString folder;
    {
        EncryptionClass job;
        folder = tempFolderOf(job);
        // A link inside the job folder to a folder outside with content.
        QVERIFY(QFile::link(outside.path(), folder + "/linked"));
    }
    QCOMPARE(readFile(outside.path() + "/precious.txt"), QByteArray("keep me"));
    // With nothing hidden left, the folder itself is removed as well, while the link's target
    // keeps its file.
    QVERIFY(!QFileInfo::exists(folder));
}

// The clean-up empties the job's own folder and nothing else, also a
// neighbour whose name begins like it.
void TestJobBase::cleanupRefusesPathsOutsideTheJobsFolder()
{
    QTemporaryDir root;
    // A deep TMPDIR gives a long job folder path. The short folder lies outside it, under the same
    // root.
    const QString deepTemp = root.path() + "/a/rather/deep/temporary/folder";
    QVERIFY(QDir().mkpath(deepTemp));
    const QString shortFolder = root.path() + "/x";
    QVERIFY(writeFile(shortFolder + "/file.txt", "stays"));
    QVERIFY(QDir().mkpath(shortFolder + "/empty"));

    ScopedEnv env("TMPDIR", deepTemp);
    EncryptionClass job;
    // e.g. .../QuorvexTempDir_1 becomes .../QuorvexTempDir_10, which a plain prefix test on the
    // path would take for part of the job folder.
    const QString neighbour = tempFolderOf(job) + "0";
    QVERIFY(writeFile(neighbour + "/file.txt", "stays too"));
    // Both clean-up calls are tried on each path. Afterwards every file and the empty folder must
    // still be there.
    for (const QString& path : {shortFolder, neighbour}) {
        job.deleteFiles(path);
        job.deleteDirectories(path);
    }
    QCOMPARE(readFile(shortFolder + "/file.txt"), QByteArray("stays"));
    QVERIFY(QFileInfo(shortFolder + "/empty").isDir());
    QCOMPARE(readFile(neighbour + "/file.txt"), QByteArray("stays too"));
}

void TestJobBase::setPreferencesCopiesTheSettings_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("preference");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("expectedChunkSize");
    QTest::addColumn<QString>("expectedDestination");
    QTest::addColumn<bool>("email");
    QTest::addColumn<bool>("sameLocation");

    // The folder the desktop choice is expected to give.
    const QString desktop = QDir::homePath() + "/Desktop";
    // The chunk column is an exponent: 8 gives 2^8 = 256, 20 gives 2^20, and 40 is held at 2^20.
    // The location text is kept only for the other-folder choice, so the prompt row's "/ignored"
    // yields an empty destination.
    QTest::newRow("smallest chunk, other folder") << 8 << int(DestDiffDirectory) << "/srv/box" << 256 << "/srv/box"
                                                  << false << false;
    QTest::newRow("largest chunk, desktop") << 20 << int(DestDesktop) << "" << (1 << 20) << desktop << false << false;
    QTest::newRow("hand-edited exponent 40 gives the largest chunk") << 40 << int(DestDesktop) << "" << (1 << 20)
                                                                     << desktop << false << false;
    QTest::newRow("exponent 0 gives one byte, prompt") << 0 << int(DestPrompt) << "/ignored" << 1 << "" << false
                                                       << false;
    QTest::newRow("same location keeps the folder text") << 12 << int(DestSameLocation) << "" << 4096 << ""
                                                         << false << true;
    QTest::newRow("e-mail keeps the folder text") << 12 << int(DestEmail) << "" << 4096 << "" << true << false;
}

void TestJobBase::setPreferencesCopiesTheSettings()
{
    QFETCH(int, chunk);
    QFETCH(int, preference);
    QFETCH(QString, location);
    QFETCH(int, expectedChunkSize);
    QFETCH(QString, expectedDestination);
    QFETCH(bool, email);
    QFETCH(bool, sameLocation);

    // The chunk exponent, compression, encryption types, passphrase and logging are set on top of
    // the location and destination choice.
    auto prefs = makePreferences(location, preference);
    prefs->mbr_chunk = chunk;
    prefs->mbr_compression_type = 2;
    prefs->mbr_compression_strength = 9;
    prefs->mbr_encryption_types = {10, 5};
    prefs->mbr_passphrase = "held passphrase";
    prefs->mbr_logging = true;

    EncryptionClass job;
    // Each value must reach both the job and its archive member. The passphrase becomes the
    // password in both.
    QVERIFY(job.setPreferences(prefs.get()));
    QCOMPARE(job.mbr_chunk_size, expectedChunkSize);
    QCOMPARE(job.mbr_archive.mbr_chunk_size, expectedChunkSize);
    QCOMPARE(job.mbr_destination, expectedDestination);
    QCOMPARE(job.mbr_email, email);
    QCOMPARE(job.mbr_same_location, sameLocation);
    QCOMPARE(job.mbr_password, QString("held passphrase"));
    QCOMPARE(job.mbr_archive.mbr_password, QString("held passphrase"));
    QCOMPARE(job.mbr_encryption_types, (QList<int>{10, 5}));
    QCOMPARE(job.mbr_archive.mbr_encryption_types, (QList<int>{10, 5}));
    QCOMPARE(job.mbr_compression_type, 2);
    QCOMPARE(job.mbr_archive.mbr_compression_type, 2u);
    QCOMPARE(job.mbr_archive.mbr_compression_strength, 9u);
    QVERIFY(job.mbr_logging);
    // Expected true after these preferences, although the test sets no value for it.
    QVERIFY(job.mbr_resolve_symlinks);
}

void TestJobBase::authenticateChecksThePasswordAndClosesAgain()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.path() + "/src/Report.txt", "content"));
    // The archive is named after the source file's base name, Report.txt giving Report.enc.
    const QString archive = makeArchive({dir.path() + "/src/Report.txt"}, dir.path(), "right");
    QCOMPARE(archive, dir.path() + "/Report.enc");

    auto prefs = makePreferences(dir.path());
    DecryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_archive_name = "before";

    // A missing archive fails with one error and leaves the archive name untouched.
    QVERIFY(!job.authenticate(dir.path() + "/missing.enc", "right"));
    QCOMPARE(job.mbr_archive_name, QString("before"));
    QCOMPARE(job.errors(), QStringList{"Archive doesn't exist"});

    // A wrong password still sets the archive name from the file name before failing, and adds an
    // error holding the path.
    QVERIFY(!job.authenticate(archive, "wrong"));
    QVERIFY(!job.mbr_authenticated);
    QCOMPARE(job.mbr_archive_name, QString("Report"));
    QCOMPARE(job.errors().last(), QString("Failed Opening Archiving\n%1").arg(archive));

    // Success sets the flag and path and adds no error: the count stays at 2.
    QVERIFY(job.authenticate(archive, "right"));
    QVERIFY(job.mbr_authenticated);
    QCOMPARE(job.mbr_archive_path, archive);
    QCOMPARE(job.errors().size(), 2);
    // No connection of the test's thread is left behind.
    QVERIFY(!QSqlDatabase::contains(job.mbr_archive.connectionName()));
}

void TestJobBase::passwordCheckLogsOnceAndTheJobThreadNever()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.path() + "/src/a.txt", "alpha"));
    auto prefs = makePreferences(dir.path());
    prefs->mbr_logging = true;
    // Logging is on both when the archive is made and for the job.
    const QString archive = makeArchive({dir.path() + "/src/a.txt"}, dir.path(), "pw", prefs.get());
    QVERIFY(!archive.isEmpty());

    DeleteClass job; // an empty list: the job only opens and closes the archive
    job.setPreferences(prefs.get());
    // authenticate runs on the test's thread and the job run on the job's thread. The archive must
    // hold exactly one password-accepted event, so only the check logged it.
    QVERIFY(job.authenticate(archive, "pw"));
    QVERIFY(runJob(job));
    QVERIFY(job.errors().isEmpty());

    ArchiveFixtures::RawArchive raw(archive);
    QVERIFY(raw.isOpen());
    QCOMPARE(raw.value("select count(*) from tb where c=?", {int(EventPasswordAccepted)}).toInt(), 1);
}

void TestJobBase::mailHandOff_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("statusAfter");
    QTest::addColumn<QString>("failure");

    // Each script first notes how many arguments it got, and the first one.
    // The exit codes are those of utilities/mailfile.
    const QString noteArguments = "printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n";
    // Each row pairs the script's exit with the expected result, status and failure text: 0
    // succeeds, 3, 4 and 5 have their own texts, other codes name the code, and a killed script
    // counts as stopped unexpectedly.
    QTest::newRow("script ends well") << noteArguments + "exit 0\n" << true << 0 << QString();
    QTest::newRow("the outbox copy could not be made")
        << noteArguments + "echo 'mailfile: cannot make the folder' >&2\nexit 3\n" << false << 2
        << "its copy for the mail program could not be made in the outbox folder";
    QTest::newRow("no mail program") << noteArguments + "exit 4\n" << false << 2 << "no mail program is installed";
    QTest::newRow("the mail program failed")
        << noteArguments + "exit 5\n" << false << 2 << "the mail program reported a failure";
    QTest::newRow("a code the script does not give") << noteArguments + "exit 9\n" << false << 2
                                                     << "the mail script ended with code 9";
    // The shell sends SIGKILL to itself, so the script ends by signal rather than with an exit
    // code.
    QTest::newRow("a crash is a failure") << noteArguments + "kill -KILL $$\n" << false << 2
                                          << "the mail script stopped unexpectedly";
}

void TestJobBase::mailHandOff()
{
    QFETCH(QString, script);
    QFETCH(bool, expected);
    QFETCH(int, statusAfter);
    QFETCH(QString, failure);

    // FakeUtilities puts the given script in place of the mail script until restore is called,
    // which happens right after the hand-off.
    FakeUtilities tools;
    QVERIFY(tools.writeMailScript(script.toUtf8()));

    // A name a shell would act on, handed over untouched as one argument.
    QTemporaryDir dir;
    // A quote, a command substitution, a semicolon and spaces: a shell reading the name would
    // split it and run touch.
    const QString archive = dir.path() + "/it's $(touch pwned); a b.enc";
    QVERIFY(writeFile(archive, "archive bytes"));

    EncryptionClass job;
    const bool result = job.DropToEmail(archive);
    tools.restore();

    QCOMPARE(result, expected);
    QCOMPARE(job.mbr_status.load(), statusAfter);
    QCOMPARE(job.mbr_mail_failure, failure);
    // Hand-off failures are kept in mbr_mail_failure, not among the job's errors.
    QVERIFY(job.errors().isEmpty());
    // The args file shows exactly one argument, equal to the archive path byte for byte.
    QCOMPARE(readFile(tools.path() + "/args"), QByteArray("1\n") + archive.toUtf8() + "\n");
    // No "pwned" file next to the archive or in the working folder, so the substitution never ran.
    QVERIFY(!QFileInfo::exists(dir.path() + "/pwned"));
    QVERIFY(!QFileInfo::exists("pwned"));
}

void TestJobBase::mailHandOffIsKilledOnCancel()
{
    FakeUtilities tools;
    // The script marks its start, sleeps 30 seconds, then marks its end. The end mark shows
    // whether it was allowed to finish.
    QVERIFY(tools.writeMailScript("d=$(dirname \"$0\")\n: > \"$d/started\"\nsleep 30\n: > \"$d/finished\"\n"));

    EncryptionClass job;
    // The hand-off processes the calling thread's events while it waits, so a
    // timer of this thread can deliver the cancel once the script runs.
    QTimer poll;
    // The job is the connection's context object, so the lambda only runs while the job exists.
    QObject::connect(&poll, &QTimer::timeout, &job, [&] {
        if (QFileInfo::exists(tools.path() + "/started"))
            job.cancelOperation();
    });
    // Polls every 50 ms and cancels only once the script's start mark exists, so the cancel
    // reaches a running script.
    poll.start(50);
    const bool result = job.DropToEmail(tools.path() + "/some.enc");
    tools.restore();

    // Cancelling gives false and status 2, leaves no failure text, and the end mark never appears,
    // so the script was stopped during its sleep.
    QVERIFY(!result);
    QCOMPARE(job.mbr_status.load(), 2);
    // An abort is no failure of the hand-off.
    QVERIFY(job.mbr_mail_failure.isEmpty());
    QVERIFY(QFileInfo::exists(tools.path() + "/started"));
    QVERIFY(!QFileInfo::exists(tools.path() + "/finished"));
}

void TestJobBase::missingMailScriptIsRecordedAndTheCommandStillRuns()
{
    // No mail script is written, so the hand-off finds none.
    FakeUtilities tools;
    EncryptionClass job;
    const bool result = job.DropToEmail(tools.path() + "/some.enc");
    tools.restore();

    // The runner starts and ends with an error (it finds no script): nothing
    // was handed over.
    QVERIFY(!result);
    // The missing script is recorded as an installation error, and the failure text carries an
    // exit code whose value the test leaves open.
    QCOMPARE(job.errors(), QStringList{"The Quorvex installation appears to be corrupted. Please reinstall."});
    QVERIFY(job.mbr_mail_failure.startsWith("the mail script ended with code "));
}

// QTEST_MAIN builds the main function that runs every private slot of TestJobBase.
QTEST_MAIN(TestJobBase)
#include "tst_job_base.moc"
