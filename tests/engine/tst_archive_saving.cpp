// Where a new archive is built and how it gets its name: in the output folder
// under a hidden name, named once whole without replacing anything (also where
// the file system has no hard links), never beside files SQLite would take for
// its own, kept once named, and a creation that fails for want of room ending
// the job with its reason.

#include "JobHarness.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "archive/ArchiveFileLayer.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "fs/DiskFlush.h"
#include "fs/FolderNaming.h"
#include "fs/NewArchiveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

// A folder Box holding one file, and an empty output folder beside it.
struct BoxAndOutput
{
    QTemporaryDir root;
    const QString out = root.path() + "/out";

    // Writes the file and makes the output folder.
    bool make() const { return writeFile(root.path() + "/Box/a.txt", textBytes(5000)) && QDir().mkpath(out); }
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
    void cleanup();
    void theArchiveIsBuiltUnderAHiddenNameInItsFolder();
    void aNameTakenWhileTheArchiveWasBuiltGivesTheNextFreeName();
    void parallelCreatesIntoOneFolderKeepEveryArchive();
    void namesTooLongForTheFolderAreShortened_data();
    void namesTooLongForTheFolderAreShortened();
    void anUnfinishedArchiveThatCannotBeRemovedIsNamed();
    void anArchiveIsNamedWhereTheFileSystemLacksLinks_data();
    void anArchiveIsNamedWhereTheFileSystemLacksLinks();
    void aNameWithSideFilesBesideItIsPassedOver_data();
    void aNameWithSideFilesBesideItIsPassedOver();
    void aNamedArchiveIsKeptWhenItsFolderCannotBeSynced();
    void aFailedMailHandOffMovesTheArchiveToTheDesktop_data();
    void aFailedMailHandOffMovesTheArchiveToTheDesktop();
    void aFailedCreationEndsTheJobWithItsReason_data();
    void aFailedCreationEndsTheJobWithItsReason();
    void aFileTheDiskHasNoRoomForIsNamedInTheUsersWords();
    void aFileSwappedInAtTheHiddenNameIsNeverWrittenTo_data();
    void aFileSwappedInAtTheHiddenNameIsNeverWrittenTo();
    void anOutputFolderSwappedForALinkKeepsTheArchive();
    void anArchiveNamedAfterALongFolderCanBeAddedTo();
    void aNameTheFolderRefusesAsTooLongIsCutFurther();
    void anAppendOnlyFolderKeepsTheBuildNameAndTheJobSaysSo();
    void aHiddenFileMovedAwayIsNotSaidToBeDeleted();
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

void TestArchiveSaving::anArchiveIsNamedWhereTheFileSystemLacksLinks_data()
{
    QTest::addColumn<int>("linkError");
    QTest::addColumn<int>("renameError");

    // VM shared folders, vfat and many FUSE file systems refuse hard links;
    // some refuse a rename that will not replace, too.
    QTest::newRow("no hard links (EPERM)") << EPERM << 0;
    QTest::newRow("no hard links (EINVAL)") << EINVAL << 0;
    QTest::newRow("no hard links nor no-replace rename (EPERM)") << EPERM << EPERM;
    QTest::newRow("no hard links nor no-replace rename (EINVAL)") << EINVAL << EINVAL;
}

// The archive ends under the first free name; a file and a dangling link at
// the names before it stay as they were.
void TestArchiveSaving::anArchiveIsNamedWhereTheFileSystemLacksLinks()
{
    QFETCH(int, linkError);
    QFETCH(int, renameError);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    QVERIFY(writeFile(out + "/Box.enc", "was here"));
    QVERIFY(QFile::link(root.path() + "/nowhere", out + "/Box_2.enc"));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    FolderNaming::setRefusalsForTesting(linkError, renameError);
    QVERIFY(runJob(*job));
    FolderNaming::setRefusalsForTesting(0, 0);

    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(job->savedArchivePath(), out + "/Box_3.enc");
    QMap<QString, QByteArray> after = snapshot(out);
    QCOMPARE(after.take("Box.enc"), QByteArray("was here"));
    QCOMPARE(after.take("Box_2.enc"), "-> " + (root.path() + "/nowhere").toUtf8());
    QCOMPARE(after.keys(), QStringList{"Box_3.enc"});
    QVERIFY(!QFileInfo::exists(root.path() + "/nowhere"));
    QCOMPARE(listing(out + "/Box_3.enc", "pw"), QStringList{"/Box/a.txt"});
}

void TestArchiveSaving::aNameWithSideFilesBesideItIsPassedOver_data()
{
    QTest::addColumn<QStringList>("planted");

    // "@" plants a dangling link, "/" a folder.
    QTest::newRow("an empty journal") << QStringList{"Box.enc-journal"};
    QTest::newRow("a write-ahead log") << QStringList{"Box.enc-wal"};
    QTest::newRow("an empty journal and a write-ahead log")
        << QStringList{"Box.enc-journal", "Box.enc-wal"};
    QTest::newRow("a dangling link as the journal") << QStringList{"@Box.enc-journal"};
    QTest::newRow("a dangling link as the log") << QStringList{"@Box.enc-wal"};
    QTest::newRow("a folder as the shared memory") << QStringList{"/Box.enc-shm"};
}

// Another user plants files beside the name a new archive is about to take:
// an archive given that name could never be opened again. The next number is
// taken instead, and what was planted stays as it was.
void TestArchiveSaving::aNameWithSideFilesBesideItIsPassedOver()
{
    QFETCH(QStringList, planted);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    QMap<QString, QByteArray> expected;
    for (const QString& entry : planted) {
        const QString name = entry.mid(entry.startsWith('@') || entry.startsWith('/') ? 1 : 0);
        if (entry.startsWith('@')) {
            QVERIFY(QFile::link(root.path() + "/nowhere", out + "/" + name));
            expected.insert(name, "-> " + (root.path() + "/nowhere").toUtf8());
        } else if (entry.startsWith('/')) {
            QVERIFY(QDir().mkpath(out + "/" + name));
            expected.insert(name, "<dir>");
        } else {
            const QByteArray bytes = name.endsWith("-wal") ? "x" : "";
            QVERIFY(writeFile(out + "/" + name, bytes));
            expected.insert(name, bytes);
        }
    }
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(job->savedArchivePath(), out + "/Box_2.enc");
    QMap<QString, QByteArray> after = snapshot(out);
    QVERIFY(after.remove("Box_2.enc"));
    QCOMPARE(after, expected);
    QCOMPARE(listing(out + "/Box_2.enc", "pw"), QStringList{"/Box/a.txt"});
}

// The archive was whole and named when its folder could not be synced: it is
// kept where it is, and the job says so with the system's reason.
void TestArchiveSaving::aNamedArchiveIsKeptWhenItsFolderCannotBeSynced()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");
    DiskFlush::setFolderSyncErrorForTesting(EIO);
    QVERIFY(runJob(*job));
    DiskFlush::setFolderSyncErrorForTesting(0);

    QCOMPARE(job->errors(), QStringList{QString("The archive was saved as %1/Box.enc, but its folder could not be "
                                                "synced to the disk: Input/output error. A crash of the system may "
                                                "still lose it.")
                                            .arg(out)});
    QCOMPARE(job->savedArchivePath(), out + "/Box.enc");
    QCOMPARE(entriesOf(out), QStringList{"Box.enc"});
    QCOMPARE(listing(out + "/Box.enc", "pw"), QStringList{"/Box/a.txt"});
}

void TestArchiveSaving::namesTooLongForTheFolderAreShortened_data()
{
    QTest::addColumn<QString>("dropped"); // below the test's folder; a folder ends with "/"
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    // Every archive name below leaves exactly the room SQLite's "-journal"
    // takes within the 255 bytes of a folder entry.
    QTest::newRow("a folder named with 252 bytes")
        << QString(252, 'F') + "/" << QString(243, 'F') + ".enc" << QString(241, 'F') + "_2.enc";
    QTest::newRow("a file named with 242 bytes and .txt: the first name fits, the second would not")
        << QString(242, 'z') + ".txt" << QString(242, 'z') + ".enc" << QString(241, 'z') + "_2.enc";
    // Two bytes a character: the cut falls between characters, never inside one.
    QTest::newRow("a folder named with 126 two-byte characters")
        << QString(126, QChar(0xE9)) + "/" << QString(121, QChar(0xE9)) + ".enc"
        << QString(120, QChar(0xE9)) + "_2.enc";
}

// Such a name used to fail only once every file was stored, and the archive
// was lost: now both archives of the same input are saved, and both extract.
void TestArchiveSaving::namesTooLongForTheFolderAreShortened()
{
    QFETCH(QString, dropped);
    QFETCH(QString, first);
    QFETCH(QString, second);

    QTemporaryDir root;
    const bool folder = dropped.endsWith('/');
    const QString file = root.path() + "/" + dropped + (folder ? "inner.txt" : "");
    QVERIFY(writeFile(file, textBytes(3000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);

    QStringList hiddenNames;
    NewArchiveFile::setBeforeNamingForTesting([&](const QString&) { hiddenNames += entriesOf(out); });
    const auto restore = qScopeGuard([] { NewArchiveFile::setBeforeNamingForTesting(nullptr); });
    for (const QString& expected : {first, second}) {
        auto job = createJob(prefs.get(), root.path() + "/" + dropped);
        QVERIFY(runJob(*job));
        QCOMPARE(job->errors(), QStringList{});
        QCOMPARE(QFileInfo(job->savedArchivePath()).fileName(), expected);
    }
    QStringList saved{first, second};
    saved.sort();
    QCOMPARE(entriesOf(out), saved);
    for (const QString& name : std::as_const(hiddenNames))
        QVERIFY2(QFile::encodeName(name + "-journal").size() <= 255, qPrintable(name));

    // A dropped file is stored under its whole folder path, a folder's file under the folder.
    const QString inArchive = folder ? "/" + dropped + "inner.txt" : file;
    for (const QString& name : {first, second}) {
        QCOMPARE(listing(out + "/" + name, "pw"), QStringList{inArchive});
        const QString x = root.path() + "/x-" + QString::number(name == first ? 1 : 2);
        auto extract = extractJob(prefs.get(), out + "/" + name, "pw", x);
        QVERIFY(extract);
        QVERIFY(runJob(*extract));
        QCOMPARE(extract->errors(), QStringList{});
        const QMap<QString, QByteArray> extracted = filesBelow(x);
        QCOMPARE(extracted.size(), 1);
        const QString key = extracted.firstKey();
        QVERIFY2(key.startsWith(QFileInfo(name).completeBaseName() + "/")
                     && key.endsWith("/" + QFileInfo(inArchive).fileName()),
                 qPrintable(key));
        QCOMPARE(extracted.first(), textBytes(3000));
    }
}

// The output folder turned read-only once the archive was built: it can be
// neither named nor removed, and the user is told where the hidden file is.
void TestArchiveSaving::anUnfinishedArchiveThatCannotBeRemovedIsNamed()
{
    if (::geteuid() == 0)
        QSKIP("running with rights that ignore folder permissions");
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");

    NewArchiveFile::setBeforeNamingForTesting(
        [&](const QString&) { QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner)); });
    const auto restore = qScopeGuard([&] {
        NewArchiveFile::setBeforeNamingForTesting(nullptr);
        QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QVERIFY(runJob(*job));

    const QStringList left = entriesOf(out);
    QCOMPARE(left.size(), 1);
    QVERIFY2(QRegularExpression("^\\.Box\\.enc\\.[a-z0-9]{6}$").match(left.first()).hasMatch(),
             qPrintable(left.first()));
    QCOMPARE(job->errors(), QStringList{QString("Could not save the archive to %1/Box.enc: Permission denied. The "
                                                "unfinished archive %1/%2 could not be removed: Permission denied.")
                                            .arg(out, left.first())});
    QVERIFY(job->savedArchivePath().isEmpty());
}

void TestArchiveSaving::aFailedMailHandOffMovesTheArchiveToTheDesktop_data()
{
    QTest::addColumn<bool>("smallTemporaryFolder");
    QTest::addColumn<int>("linkError");

    QTest::newRow("one file system: the archive is linked there") << false << 0;
    QTest::newRow("one file system without hard links: the archive is moved there") << false << EPERM;
    // Where the temporary folder is a memory file system of its own (as /tmp
    // and the session's runtime folder often are), the archive is copied.
    QTest::newRow("the temporary folder on another file system: the archive is copied") << true << 0;
    QTest::newRow("another file system without hard links: the archive is copied") << true << EPERM;
}

// The mailed archive lies in the job's folder; when the mail program does not
// take it, it ends up on the Desktop, whole, and nothing else is left there.
void TestArchiveSaving::aFailedMailHandOffMovesTheArchiveToTheDesktop()
{
    QFETCH(bool, smallTemporaryFolder);
    QFETCH(int, linkError);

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
    FolderNaming::setRefusalsForTesting(linkError, 0);
    QVERIFY(runJob(*job));
    FolderNaming::setRefusalsForTesting(0, 0);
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

// A disk that fills up while a file is stored: the file is named with what
// to do, not with SQLite's "database or disk is full", and the files stored
// before it are saved whole.
void TestArchiveSaving::aFileTheDiskHasNoRoomForIsNamedInTheUsersWords()
{
    BoxAndOutput box;
    QVERIFY(box.make());
    const QString big = box.root.path() + "/big.bin";
    QVERIFY(writeFile(big, randomBytes(3 * 1024 * 1024, 4)));
    const SmallFileSystem mounted(box.out, 1024);
    if (!mounted.isActive())
        QSKIP("this process may not mount a small file system");

    auto prefs = makePreferences(box.out);
    auto job = std::make_unique<EncryptionClass>();
    job->setPreferences(prefs.get());
    job->mbr_targets = {box.root.path() + "/Box/a.txt", big};
    job->mbr_password = "pw";
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(), QStringList{QString("Failed to archive file\n %1: the disk that holds the archive has "
                                                "no room left; make room on it and try again.")
                                            .arg(big)});
    QCOMPARE(listing(job->savedArchivePath(), "pw"), QStringList{box.root.path() + "/Box/a.txt"});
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

void TestArchiveSaving::cleanup()
{
    FolderNaming::setRefusalsForTesting(0, 0);
    FolderNaming::setNamesCountedInUnitsForTesting(0);
    DiskFlush::setFolderSyncErrorForTesting(0);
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

// Another user who may write the folder above moves the output folder aside
// just before the naming and puts a link to a folder of theirs at its name:
// the archive is named in the folder it was built in, and the job says where.
void TestArchiveSaving::anOutputFolderSwappedForALinkKeepsTheArchive()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/Box/a.txt", textBytes(5000)));
    const QString out = root.path() + "/out";
    const QString aside = root.path() + "/aside";
    const QString theirs = root.path() + "/theirs";
    QVERIFY(QDir().mkpath(out));
    QVERIFY(QDir().mkpath(theirs));
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), root.path() + "/Box/");

    QStringList tried;
    NewArchiveFile::setBeforeNamingForTesting([&](const QString& candidate) {
        if (tried.isEmpty()) {
            QVERIFY(QFile::rename(out, aside));
            QVERIFY(QFile::link(theirs, out));
        }
        tried.append(candidate);
    });
    const auto restore = qScopeGuard([] { NewArchiveFile::setBeforeNamingForTesting(nullptr); });
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(), QStringList{QString("The folder %1 was moved or replaced while the archive was built. "
                                                "The archive was saved in the folder it was built in, as %2.")
                                            .arg(out, aside + "/Box.enc")});
    QCOMPARE(job->savedArchivePath(), aside + "/Box.enc");
    QCOMPARE(entriesOf(theirs), QStringList{});
    QCOMPARE(entriesOf(aside), QStringList{"Box.enc"});
    QCOMPARE(listing(aside + "/Box.enc", "pw"), QStringList{"/Box/a.txt"});
}

// The hidden file is moved to another name while the archive is built: the
// archive lies whole at that name, so the job says it was moved, not deleted,
// and nothing is saved or removed.
void TestArchiveSaving::aHiddenFileMovedAwayIsNotSaidToBeDeleted()
{
    BoxAndOutput box;
    QVERIFY(box.make());
    const QString& out = box.out;
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), box.root.path() + "/Box/");

    QString hidden;
    onStatus(*job, "Archiving", 1, [&] {
        const QStringList building = entriesOf(out);
        QCOMPARE(building.size(), 1);
        hidden = building.first();
        QVERIFY(QFile::rename(out + "/" + hidden, out + "/moved.enc"));
    });
    QVERIFY(runJob(*job));

    QVERIFY(!hidden.isEmpty());
    QCOMPARE(job->errors(), QStringList{QString("The unfinished archive %1/%2 was moved or replaced by an outside "
                                                "process before it could be saved. Operation failed.")
                                            .arg(out, hidden)});
    QVERIFY(job->savedArchivePath().isEmpty());
    QCOMPARE(entriesOf(out), QStringList{"moved.enc"});
}

// A folder named with 250 bytes used to give a 254-byte archive name, beside
// which SQLite's journal could not be named: the first Add then failed.
void TestArchiveSaving::anArchiveNamedAfterALongFolderCanBeAddedTo()
{
    QTemporaryDir root;
    const QString dropped = root.path() + "/" + QString(250, 'b');
    QVERIFY(writeFile(dropped + "/a.txt", textBytes(3000)));
    QVERIFY(writeFile(root.path() + "/later.txt", textBytes(4000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);
    auto create = createJob(prefs.get(), dropped + "/");
    QVERIFY(runJob(*create));
    QCOMPARE(create->errors(), QStringList{});
    const QString archive = create->savedArchivePath();
    QCOMPARE(archive, out + "/" + QString(243, 'b') + ".enc");

    EncryptionClass add;
    add.setPreferences(prefs.get());
    QVERIFY(add.authenticate(archive, "pw"));
    add.mbr_targets = {root.path() + "/later.txt"};
    QVERIFY(runJob(add));
    QCOMPARE(add.errors(), QStringList{});
    QCOMPARE(listing(archive, "pw"), QStringList({"/" + QString(250, 'b') + "/a.txt", root.path() + "/later.txt"}));
}

// vfat says 1530 bytes (255 characters of up to six bytes) and then refuses
// a name of 256 characters: the name is cut by whole characters, with room
// for the journal, and the archive that was built is saved.
void TestArchiveSaving::aNameTheFolderRefusesAsTooLongIsCutFurther()
{
    QTemporaryDir root;
    const QString dropped = root.path() + "/" + QString(252, 'F');
    QVERIFY(writeFile(dropped + "/a.txt", textBytes(3000)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    auto prefs = makePreferences(out);

    QStringList tried;
    NewArchiveFile::setBeforeNamingForTesting([&](const QString& candidate) { tried.append(candidate); });
    FolderNaming::setNamesCountedInUnitsForTesting(255);
    const auto restore = qScopeGuard([] {
        NewArchiveFile::setBeforeNamingForTesting(nullptr);
        FolderNaming::setNamesCountedInUnitsForTesting(0);
    });
    auto job = createJob(prefs.get(), dropped + "/");
    QVERIFY(runJob(*job));
    FolderNaming::setNamesCountedInUnitsForTesting(0);

    const QString saved = out + "/" + QString(243, 'F') + ".enc";
    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(tried, QStringList({out + "/" + QString(252, 'F') + ".enc", saved}));
    QCOMPARE(job->savedArchivePath(), saved);
    QCOMPARE(entriesOf(out), QStringList{QFileInfo(saved).fileName()});
    auto extract = extractJob(prefs.get(), saved, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList{});
    QCOMPARE(filesBelow(root.path() + "/x").values(), QList<QByteArray>{textBytes(3000)});
}

// A folder marked append-only takes the archive's name but keeps the hidden
// one it was built under: the job names that second name of the archive.
void TestArchiveSaving::anAppendOnlyFolderKeepsTheBuildNameAndTheJobSaysSo()
{
    BoxAndOutput box;
    QVERIFY(box.make());
    const QString& out = box.out;
    auto prefs = makePreferences(out);
    auto job = createJob(prefs.get(), box.root.path() + "/Box/");

    const int folderFd = ::open(QFile::encodeName(out).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folderFd >= 0);
    int flags = 0;
    const auto setAppendOnly = [&](bool on) {
        int now = flags;
        now = on ? now | FS_APPEND_FL : now & ~FS_APPEND_FL;
        return ::ioctl(folderFd, FS_IOC_SETFLAGS, &now) == 0;
    };
    const auto restoreFolder = qScopeGuard([&] {
        setAppendOnly(false);
        ::close(folderFd);
    });
    if (::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) != 0 || !setAppendOnly(true) || !setAppendOnly(false))
        QSKIP("this file system, or this process, cannot mark a folder append-only");

    QString hidden;
    NewArchiveFile::setBeforeNamingForTesting([&](const QString&) {
        hidden = entriesOf(out).value(0);
        QVERIFY(setAppendOnly(true));
    });
    const auto restore = qScopeGuard([] { NewArchiveFile::setBeforeNamingForTesting(nullptr); });
    QVERIFY(runJob(*job));
    QVERIFY(setAppendOnly(false));

    QCOMPARE(job->errors(), QStringList{QString("The archive was saved as %1/Box.enc, but the name it was built "
                                                "under, %1/%2, could not be removed: Operation not permitted. It "
                                                "is a second name of the same archive.")
                                            .arg(out, hidden)});
    QCOMPARE(job->savedArchivePath(), out + "/Box.enc");
    QCOMPARE(entriesOf(out), QStringList({hidden, "Box.enc"}));
    QCOMPARE(listing(out + "/Box.enc", "pw"), QStringList{"/Box/a.txt"});
}

QTEST_MAIN(TestArchiveSaving)
#include "tst_archive_saving.moc"
