// Where a new archive is built and how it gets its name: in the output folder
// under a hidden name, named once whole without replacing anything, and a
// creation that fails for want of room ending the job with its reason.

#include "JobHarness.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "archive/ArchiveFileLayer.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "fs/NewArchiveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A memory file system of a few pages mounted on a folder while the object
// lives; inactive where this process may not mount one.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString& folder, int kibibytes)
        : mbr_folder(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0700";
        mbr_active = ::mount("tmpfs", mbr_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~SmallFileSystem()
    {
        if (mbr_active)
            ::umount2(mbr_folder.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool isActive() const { return mbr_active; }

private:
    QByteArray mbr_folder;
    bool mbr_active = false;
};

std::unique_ptr<EncryptionClass> createJob(PreferencesModel* prefs, const QString& source)
{
    auto job = std::make_unique<EncryptionClass>();
    job->setPreferences(prefs);
    job->mbr_targets = {source};
    job->mbr_password = "pw";
    return job;
}

} // namespace

class TestArchiveSaving : public QObject
{
    Q_OBJECT

private slots:
    void theArchiveIsBuiltUnderAHiddenNameInItsFolder();
    void aNameTakenWhileTheArchiveWasBuiltGivesTheNextFreeName();
    void parallelCreatesIntoOneFolderKeepEveryArchive();
    void aNameThatCannotBeGivenIsReportedWithItsReason();
    void aFailedMailHandOffMovesTheArchiveToTheDesktop_data();
    void aFailedMailHandOffMovesTheArchiveToTheDesktop();
    void aFailedCreationEndsTheJobWithItsReason_data();
    void aFailedCreationEndsTheJobWithItsReason();
    void aFileSwappedInAtTheHiddenNameIsNeverWrittenTo_data();
    void aFileSwappedInAtTheHiddenNameIsNeverWrittenTo();
};

// Seen from just before the naming: the archive is whole in the output folder
// under a hidden name only, and the job's own folder holds no copy of it.
void TestArchiveSaving::theArchiveIsBuiltUnderAHiddenNameInItsFolder()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    const QString tempFolder = job->mbr_temp_dir->absolutePath();

    QStringList beforeNaming;
    QStringList inTempFolder;
    QFile::Permissions modeWhileBuilt;
    onStatus(*job, "Archiving", 1, [&] {
        const QStringList building = entriesOf(out);
        if (building.size() == 1)
            modeWhileBuilt = QFileInfo(out + "/" + building.first()).permissions();
    });
    NewArchiveFile::setBeforeNamingForTesting([&](const QString&) {
        beforeNaming = entriesOf(out);
        inTempFolder = entriesOf(tempFolder);
    });
    const auto restore = qScopeGuard([] { NewArchiveFile::setBeforeNamingForTesting(nullptr); });
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(job->savedArchivePath(), out + "/Box.enc");
    QCOMPARE(beforeNaming.size(), 1);
    QVERIFY2(QRegularExpression("^\\.Box\\.enc\\.[a-z0-9]{6}$").match(beforeNaming.first()).hasMatch(),
             qPrintable(beforeNaming.first()));
    QCOMPARE(inTempFolder, QStringList{});
    QCOMPARE(modeWhileBuilt, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Only the named archive is left, as open as saved archives always were
    // (the hidden one was its owner's alone).
    QCOMPARE(entriesOf(out), QStringList{"Box.enc"});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(modeOf(out + "/Box.enc"), mode_t(0644 & ~mask));
    QCOMPARE(listing(job->savedArchivePath(), "pw"), QStringList{"/Box/a.txt"});
}

// Another job saves under the free name while this one is being built: the
// name is not replaced, the next free one is taken, and both archives open.
void TestArchiveSaving::aNameTakenWhileTheArchiveWasBuiltGivesTheNextFreeName()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/mine.txt", textBytes(5000)));
    QVERIFY(writeFile(root.path() + "/Other/Box/theirs.txt", textBytes(7000)));
    const QString out = root.path() + "/out";
    const QString elsewhere = root.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QDir().mkpath(elsewhere));
    auto prefs = makePreferences(out);
    const QString theirs = makeArchive({root.path() + "/Other/Box/"}, elsewhere, "pw", prefs.get());
    QCOMPARE(theirs, elsewhere + "/Box.enc");

    QStringList tried;
    NewArchiveFile::setBeforeNamingForTesting([&](const QString& candidate) {
        if (tried.isEmpty())
            QVERIFY(QFile::rename(theirs, candidate));
        tried.append(candidate);
    });
    const auto restore = qScopeGuard([] { NewArchiveFile::setBeforeNamingForTesting(nullptr); });
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(tried, QStringList({out + "/Box.enc", out + "/Box_2.enc"}));
    QCOMPARE(job->savedArchivePath(), out + "/Box_2.enc");
    QCOMPARE(entriesOf(out), QStringList({"Box.enc", "Box_2.enc"}));
    QCOMPARE(listing(out + "/Box.enc", "pw"), QStringList{"/Box/theirs.txt"});
    QCOMPARE(listing(out + "/Box_2.enc", "pw"), QStringList{"/Box/mine.txt"});
}

void TestArchiveSaving::parallelCreatesIntoOneFolderKeepEveryArchive()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(20000)));
    QVERIFY(writeFile(root.path() + "/Box/b.bin", randomBytes(50000, 5)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);

    std::vector<std::unique_ptr<EncryptionClass>> jobs;
    QList<EngineClass*> running;
    for (int i = 0; i < 6; ++i) {
        jobs.push_back(createJob(prefs.get(), root.path() + "/Box/"));
        running.append(jobs.back().get());
    }
    QVERIFY(runJobs(running));

    QStringList saved;
    for (const auto& job : jobs) {
        QCOMPARE(job->errors(), QStringList{});
        saved.append(QFileInfo(job->savedArchivePath()).fileName());
    }
    saved.sort();
    const QStringList expected{"Box.enc", "Box_2.enc", "Box_3.enc", "Box_4.enc", "Box_5.enc", "Box_6.enc"};
    QCOMPARE(saved, expected);
    QCOMPARE(entriesOf(out), expected);
    for (const QString& name : expected)
        QCOMPARE(listing(out + "/" + name, "pw"), QStringList({"/Box/a.txt", "/Box/b.bin"}));
}

// A base name of 252 bytes leaves no room for ".enc" in a folder entry: the
// archive is built all the same (its hidden name is shorter), and the save
// fails with the system's reason, leaving nothing behind.
void TestArchiveSaving::aNameThatCannotBeGivenIsReportedWithItsReason()
{
    QTemporaryDir root;
    const QString baseName(252, QLatin1Char('n'));
    const QString source = root.path() + "/" + baseName + ".t";
    QVERIFY(writeFile(source, textBytes(3000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), source);
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(), QStringList{QString("Could not save the archive to %1/%2.enc: File name too long.")
                                            .arg(out, baseName)});
    QVERIFY(job->savedArchivePath().isEmpty());
    QCOMPARE(entriesOf(out), QStringList{});
}

void TestArchiveSaving::aFailedMailHandOffMovesTheArchiveToTheDesktop_data()
{
    QTest::addColumn<bool>("smallTemporaryFolder");

    QTest::newRow("one file system: the archive is linked there") << false;
    // Where the temporary folder is a memory file system of its own (as /tmp
    // and the session's runtime folder often are), the archive is copied.
    QTest::newRow("the temporary folder on another file system: the archive is copied") << true;
}

// The mailed archive lies in the job's folder; when the mail program does not
// take it, it ends up on the Desktop, whole, and nothing else is left there.
void TestArchiveSaving::aFailedMailHandOffMovesTheArchiveToTheDesktop()
{
    QFETCH(bool, smallTemporaryFolder);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(20000)));
    QVERIFY(writeFile(root.path() + "/Box/b.bin", randomBytes(300000, 9)));
    const QString tmp = root.path() + "/tmp";
    const QString desktop = root.path() + "/home/Desktop";
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(desktop));
    std::unique_ptr<SmallFileSystem> mounted;
    if (smallTemporaryFolder) {
        mounted = std::make_unique<SmallFileSystem>(tmp, 4096);
        if (!mounted->isActive())
            QSKIP("this process may not mount a small file system");
    }
    const ScopedEnv tmpdir("TMPDIR", tmp);
    const ScopedEnv home("HOME", root.path() + "/home");
    FakeUtilities tools;
    QVERIFY(tools.writeMailScript("exit 9\n"));

    auto prefs = makePreferences(QString(), DestEmail);
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    QVERIFY(runJob(*job));
    tools.restore();

    const QString kept = desktop + "/Box.enc";
    QCOMPARE(job->errors(), QStringList{QString("The archive could not be handed to the mail program: the mail "
                                                "script ended with code 9. It was saved as %1 instead.")
                                            .arg(kept)});
    QCOMPARE(job->savedArchivePath(), kept);
    QCOMPARE(entriesOf(desktop), QStringList{"Box.enc"});
    QCOMPARE(listing(kept, "pw"), QStringList({"/Box/a.txt", "/Box/b.bin"}));
    auto extract = extractJob(prefs.get(), kept, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(readFile(root.path() + "/x/Box/Box/b.bin"), randomBytes(300000, 9));
}

void TestArchiveSaving::aFailedCreationEndsTheJobWithItsReason_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("reason");

    // A few pages of room: the archive's file is made, its tables are not.
    QTest::newRow("the output folder on a nearly full file system")
        << "output" << int(DestDiffDirectory) << "No space left on device";
    QTest::newRow("the job's folder on a nearly full file system, for the mail hand-off")
        << "temporary" << int(DestEmail) << "No space left on device";
    QTest::newRow("a file-size limit below the archive's tables")
        << "limit" << int(DestDiffDirectory) << "File too large";
    // Found before anything is stored, not once every file is.
    QTest::newRow("an output folder the user may not write to")
        << "read-only" << int(DestDiffDirectory) << "Permission denied";
}

void TestArchiveSaving::aFailedCreationEndsTheJobWithItsReason()
{
    QFETCH(QString, where);
    QFETCH(int, destination);
    QFETCH(QString, reason);

    QTemporaryDir root;
    for (int i = 0; i < 50; ++i)
        QVERIFY(writeFile(root.path() + QStringLiteral("/Box/f%1.txt").arg(i), textBytes(300)));
    const QString small = root.path() + "/small";
    QVERIFY(QDir().mkpath(small));
    std::unique_ptr<SmallFileSystem> mounted;
    if (where == "output" || where == "temporary") {
        mounted = std::make_unique<SmallFileSystem>(small, 16);
        if (!mounted->isActive())
            QSKIP("this process may not mount a small file system");
    }
    const ScopedEnv tmpdir("TMPDIR", where == "temporary" ? small : root.path() + "/tmp");
    QVERIFY(QDir().mkpath(root.path() + "/tmp"));

    const QString out = where == "output" ? small : root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    if (where == "read-only") {
        if (::geteuid() == 0)
            QSKIP("running with rights that ignore folder permissions");
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
    }
    auto prefs = makePreferences(destination == DestEmail ? QString() : out, destination);
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    QVERIFY(job->mbr_temp_dir);
    const QString buildFolder = destination == DestEmail ? job->mbr_temp_dir->absolutePath() : out;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (where == "limit") {
            limit = std::make_unique<FileSizeLimit>(8192);
            QVERIFY(limit->isActive());
        }
        QVERIFY(runJob(*job));
    }

    // One failure with the system's reason, and nothing saved or left.
    QCOMPARE(job->errors(),
             QStringList{QString("Failed to create the encrypted archive in %1: %2.").arg(buildFolder, reason)});
    QCOMPARE(job->mbr_steps_done, 0);
    QVERIFY(job->savedArchivePath().isEmpty());
    QCOMPARE(entriesOf(buildFolder), QStringList{});
    if (out != buildFolder)
        QCOMPARE(entriesOf(out), QStringList{});
}

void TestArchiveSaving::aFileSwappedInAtTheHiddenNameIsNeverWrittenTo_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("another's file put at the name") << "file";
    QTest::newRow("a link to another's file put at the name") << "link";
    QTest::newRow("nothing left at the name") << "nothing";
}

// In a folder others may write, the job's hidden file is renamed aside the
// moment it is made, before SQLite opens it by its name: the archive is not
// built in whatever stands there, nothing is made there, and nothing is saved.
void TestArchiveSaving::aFileSwappedInAtTheHiddenNameIsNeverWrittenTo()
{
    QFETCH(QString, planted);
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");

    const QString aside = out + "/taken";
    const QString theirs = root.path() + "/theirs";
    const QByteArray words = "a file of the other user's";
    QVERIFY(writeFile(theirs, words));
    QVERIFY(QFile::setPermissions(theirs, QFileDevice::Permissions(0x6666)));
    QString hidden;
    ArchiveFileLayer::setBeforeHeldOpenForTesting([&](const QString& path) {
        hidden = path;
        QVERIFY(QFile::rename(path, aside));
        if (planted == "file")
            QVERIFY(QFile::copy(theirs, path));
        else if (planted == "link")
            QVERIFY(QFile::link(theirs, path));
    });
    const auto restore = qScopeGuard([] { ArchiveFileLayer::setBeforeHeldOpenForTesting(nullptr); });
    QVERIFY(runJob(*job));

    QVERIFY(!hidden.isEmpty());
    QCOMPARE(job->errors(),
             QStringList{QString("Failed to create the encrypted archive in %1: \"%2\", the file it was being built "
                                 "in, was moved or replaced.")
                             .arg(out, out + "/" + QFileInfo(hidden).fileName())});
    QVERIFY(job->savedArchivePath().isEmpty());
    QCOMPARE(readFile(aside), QByteArray());
    QCOMPARE(readFile(theirs), words);
    QStringList left{QFileInfo(aside).fileName()};
    if (planted != "nothing") {
        QCOMPARE(readFile(hidden), words);
        left.append(QFileInfo(hidden).fileName());
    }
    left.sort();
    QCOMPARE(entriesOf(out), left);
}

QTEST_MAIN(TestArchiveSaving)
#include "tst_archive_saving.moc"
