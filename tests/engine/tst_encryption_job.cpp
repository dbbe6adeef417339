// The encryption job: naming, destination rules, e-mail mode, stop points,
// failed files, the recorded cipher, and adding to an open archive.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

QStringList archivesBelow(const QString& root)
{
    QStringList found;
    // The walk descends into every sub-folder and, through QDir::Hidden, also lists hidden
    // entries, so an archive saved in any fallback folder or under a dotted name is still found.
    // Each hit is reduced to a path relative to root, such as "out/Box.enc".
    QDirIterator it(root, {"*.enc"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator's order depends on the file system, so the list is sorted to let tests compare
    // it with a fixed expected list.
    found.sort();
    return found;
}

// Joins each relative path onto root with one slash and keeps any trailing slash, which the job
// reads as a folder dropped with a slash, so "Photos/" and "Photos" stay distinct. An empty input
// yields an empty list, which is how the "no path at all" row hands the job no target.
QStringList absolute(const QString& root, const QStringList& relative)
{
    QStringList paths;
    for (const QString& path : relative)
        paths.append(root + QLatin1Char('/') + path);
    return paths;
}

// Counts the opens of one file by anyone, from the moment it is made.
class OpenCounter
{
public:
    // The inotify instance is non-blocking so that take() returns once the queue is drained
    // instead of waiting. The watch asks only for IN_OPEN on the file at path. It follows that
    // file, not a name, so opens by any process are counted, the job's own included.
    explicit OpenCounter(const QString& path)
        : mbr_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // If the watch cannot be added, for instance because path does not exist yet, the
        // descriptor is closed and set to -1 so that neither the destructor nor isWatching()
        // treats it as live.
        if (mbr_fd >= 0 && ::inotify_add_watch(mbr_fd, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            ::close(mbr_fd);
            mbr_fd = -1;
        }
    }
    ~OpenCounter()
    {
        if (mbr_fd >= 0)
            ::close(mbr_fd);
    }
    // A counter that is not watching still answers take() with 0, because read() on -1 fails at
    // once. Callers check this first so that a zero count means no opens rather than no watch.
    bool isWatching() const { return mbr_fd >= 0; }
    // The opens since the last call.
    int take()
    {
        // Each call drains the whole queue, so the count covers only the opens since the previous
        // call; the kernel drops events once they are read.
        int opens = 0;
        // The buffer is aligned as inotify_event so that the first record can be read through the
        // cast. The kernel pads each record's name so that the following record stays aligned.
        alignas(inotify_event) char buffer[4096];
        // Reads repeat until the non-blocking read returns -1 (nothing queued) or 0, because one
        // read may return only part of a long queue.
        for (;;) {
            const ssize_t got = ::read(mbr_fd, buffer, sizeof buffer);
            if (got <= 0)
                return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++opens;
                // Each record is a header followed by len bytes of name. For a watch on a plain
                // file len is 0, so three queued opens fill 3 × sizeof(inotify_event) bytes and
                // the inner loop counts three.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    // Holds the inotify descriptor, or -1 when no watch could be set up.
    int mbr_fd;
};

// Adds the paths to the archive as the browser's add does; the job's failure texts.
QStringList addTo(const QString& archive, const QStringList& paths, PreferencesModel& prefs)
{
    // Like the browser's add, the job first authenticates against an existing archive and then
    // stores the targets into that archive instead of making a new one. prefs must outlive the
    // job, because the job keeps the pointer to it.
    EncryptionClass job;
    job.setPreferences(&prefs);
    job.mbr_targets = paths;
    job.mbr_password = "pw";
    // "<not run>" is not a text the job produces, so a failed authentication or run shows up in a
    // QCOMPARE as something plainly different from the job's own failure texts.
    if (!job.authenticate(archive, "pw"))
        return {"<not run>"};
    // A job that reads the archive it writes would go on until the disk is full.
    QTimer::singleShot(30000, &job, [&job] { job.cancelOperation(); });
    if (!runJob(job))
        return {"<not run>"};
    return job.errors();
}

} // namespace

// QtTest calls each private slot as one test, and for a slot X with an X_data companion it runs X
// once per row that X_data adds. QFETCH reads that row's columns by name.
class TestEncryptionJob : public QObject
{
    Q_OBJECT

private slots:
    void archiveIsNamedAfterWhatWasDropped_data();
    void archiveIsNamedAfterWhatWasDropped();
    void destinationRules_data();
    void destinationRules();
    void nothingToStoreMakesNoArchive_data();
    void nothingToStoreMakesNoArchive();
    void emailModeMailsACopyNamedBesideTheWorkingArchive();
    void stopRequestsSaveNothing_data();
    void stopRequestsSaveNothing();
    void filesThatCannotBeCopiedAreRecordedAndTheArchiveStillSaved();
    void recordedCipherIsTheFirstOfTheListOrAes_data();
    void recordedCipherIsTheFirstOfTheListOrAes();
    void addingToAnOpenArchiveChangesItInPlace();
    void anArchiveInTheFolderAddedIsLeftOutAndNamed_data();
    void anArchiveInTheFolderAddedIsLeftOutAndNamed();
    void aFileRowThatCannotBeWrittenIsNamedWithTheReason();
    void addingStopsBeforeTheFirstFileWhenCancelled();
    void addingStopsAfterTheFileInHand_data();
    void addingStopsAfterTheFileInHand();
    void unreadableFoldersAreNamedInOneFailureText_data();
    void unreadableFoldersAreNamedInOneFailureText();
    void filesThatCouldNotBeStoredAreNeverExtractedAsWhole_data();
    void filesThatCouldNotBeStoredAreNeverExtractedAsWhole();
    void aFileGoneBeforeItsTurnIsNamed();
    void filesChangedInAFolderNotYetReached_data();
    void filesChangedInAFolderNotYetReached();
    void namesThatAreNotUtf8AreNamedAsNotStored();
    void namesThatAreNotUtf8MadeDuringTheJobAreNamedAsNotStored();
    void unknownCipherOrCompressionStoresNothing_data();
    void unknownCipherOrCompressionStoresNothing();
    void storeOnAFullDiskNamesTheReason_data();
    void storeOnAFullDiskNamesTheReason();
};

void TestEncryptionJob::archiveIsNamedAfterWhatWasDropped_data()
{
    // files are created under the test's root, dropped are the paths handed to the job, taken are
    // names already present in out (a leading '@' makes a dangling link instead of a file), and
    // expected is the archive name the job must pick.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");

    // Only the last suffix of "report.tar.gz" is dropped, giving "report.tar". Because
    // report.tar.enc and report.tar_2.enc exist, the counter moves on to _3.
    QTest::newRow("report.tar.gz next to report.tar.enc and report.tar_2.enc")
        << QStringList{"src/report.tar.gz"} << QStringList{"src/report.tar.gz"}
        << QStringList{"report.tar.enc", "report.tar_2.enc"} << "report.tar_3.enc";
    QTest::newRow("folder with a trailing slash") << QStringList{"src/Photos/p.jpg"} << QStringList{"src/Photos/"}
                                                  << QStringList{} << "Photos.enc";
    QTest::newRow("folder without a trailing slash") << QStringList{"src/Photos/p.jpg"} << QStringList{"src/Photos"}
                                                     << QStringList{} << "Photos.enc";
    // Without a trailing slash the dotted folder is named as a file would be, losing everything
    // after its last dot, so "My.Photos" gives "My.enc".
    QTest::newRow("dotted folder without a trailing slash")
        << QStringList{"src/My.Photos/p.jpg"} << QStringList{"src/My.Photos"} << QStringList{} << "My.enc";
    // With the trailing slash the folder's whole name is kept, dot included.
    QTest::newRow("dotted folder with a trailing slash")
        << QStringList{"src/My.Photos/p.jpg"} << QStringList{"src/My.Photos/"} << QStringList{} << "My.Photos.enc";
    // A dropped hidden file does not give its own name; the archive takes the name of the folder
    // that holds it, here "Home".
    QTest::newRow("hidden file alone is named after its folder")
        << QStringList{"src/Home/.profile"} << QStringList{"src/Home/.profile"} << QStringList{} << "Home.enc";
    // Two dropped paths give the fixed default name. The existing a.enc shows that the first
    // path's name is not consulted at all.
    QTest::newRow("several paths") << QStringList{"src/a.txt", "src/b.txt"} << QStringList{"src/a.txt", "src/b.txt"}
                                   << QStringList{"a.enc"} << "QuorvexArchive.enc";
    // gone.txt is never created, so the walk keeps only a.txt. The name still follows the count of
    // dropped paths, not of found ones.
    QTest::newRow("several paths of which the walk keeps one")
        << QStringList{"src/a.txt"} << QStringList{"src/a.txt", "src/gone.txt"} << QStringList{}
        << "QuorvexArchive.enc";
    // out/notes.enc becomes a link to a path that is never made. The name counts as taken even
    // though the link leads nowhere, so the job picks notes_2.enc.
    QTest::newRow("a dangling link holds the name") << QStringList{"src/notes.md"} << QStringList{"src/notes.md"}
                                                    << QStringList{"@notes.enc"} << "notes_2.enc";
}

void TestEncryptionJob::archiveIsNamedAfterWhatWasDropped()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);

    QTemporaryDir root;
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    for (const QString& file : files)
        QVERIFY(writeFile(root.path() + "/" + file, "content of " + file.toUtf8()));
    for (const QString& name : taken) {
        if (name.startsWith('@'))
            QVERIFY(QFile::link(root.path() + "/nowhere", out + "/" + name.mid(1)));
        else
            QVERIFY(writeFile(out + "/" + name, "taken"));
    }

    const QString saved = makeArchive(absolute(root.path(), dropped), out, "pw");
    QCOMPARE(saved, out + "/" + expected);
    // The number of stored names must equal the number of files created, so a dropped path that
    // does not exist adds no entry.
    QCOMPARE(JobHarness::idsByName(saved, "pw").size(), files.size());
    // Each pre-existing archive must still hold "taken", which proves the job did not overwrite it
    // while searching for a free name. Links are skipped because a dangling link cannot be read.
    for (const QString& name : taken) {
        if (!name.startsWith('@'))
            QCOMPARE(readFile(out + "/" + name), QByteArray("taken"));
    }
}

void TestEncryptionJob::destinationRules_data()
{
    // preference is one of the Dest* values passed as an int, location is the chosen folder, home
    // is the value HOME takes, expectedFolder is where the archive must appear ("" means nowhere),
    // and expectFailure tells whether a failure text must come with the empty result.
    QTest::addColumn<int>("preference");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("expectedFolder");
    QTest::addColumn<bool>("expectFailure");

    // Relative to the test's root folder; "home/Desktop" exists unless the home
    // named is another one.
    QTest::newRow("same location, folder with a trailing slash")
        << int(DestSameLocation) << "" << "home" << "Work/Photos/" << "Work" << false;
    // Without the trailing slash the archive lands in the test's root, one level above the "Work"
    // that the slash form in the row before gives.
    QTest::newRow("same location, folder without a trailing slash")
        << int(DestSameLocation) << "" << "home" << "Work/Photos" << "." << false;
    QTest::newRow("same location, a file") << int(DestSameLocation) << "" << "home" << "Work/a.txt" << "Work" << false;
    QTest::newRow("another folder that exists") << int(DestDiffDirectory) << "out" << "home" << "Work/a.txt" << "out"
                                                << false;
    // "missing" is never created, so the job falls back to the desktop below HOME.
    QTest::newRow("another folder that is missing falls back to the desktop")
        << int(DestDiffDirectory) << "missing" << "home" << "Work/a.txt" << "home/Desktop" << false;
    // bare-home has no Desktop folder, so the second fallback is HOME itself.
    QTest::newRow("missing folder and no desktop falls back to home")
        << int(DestDiffDirectory) << "missing" << "bare-home" << "Work/a.txt" << "bare-home" << false;
    // no-home is never created, so both fallbacks fail; the job saves nothing and names the chosen
    // folder in its failure text.
    QTest::newRow("missing folder and no home saves nothing")
        << int(DestDiffDirectory) << "missing" << "no-home" << "Work/a.txt" << "" << true;
    QTest::newRow("desktop") << int(DestDesktop) << "" << "home" << "Work/a.txt" << "home/Desktop" << false;
    // With DestPrompt nothing answers the prompt, and an unanswered choice is treated as no
    // failure: no archive and no text.
    QTest::newRow("no folder chosen saves nothing and says nothing")
        << int(DestPrompt) << "" << "home" << "Work/a.txt" << "" << false;
}

void TestEncryptionJob::destinationRules()
{
    QFETCH(int, preference);
    QFETCH(QString, location);
    QFETCH(QString, home);
    QFETCH(QString, dropped);
    QFETCH(QString, expectedFolder);
    QFETCH(bool, expectFailure);

    QTemporaryDir root;
    // home has a Desktop, bare-home has none, and no-home is left uncreated, which gives the three
    // fallback cases of the data rows.
    QVERIFY(QDir().mkpath(root.path() + "/home/Desktop"));
    QVERIFY(QDir().mkpath(root.path() + "/bare-home"));
    QVERIFY(QDir().mkpath(root.path() + "/out"));
    QVERIFY(writeFile(root.path() + "/Work/Photos/p1.txt", "photo one"));
    QVERIFY(writeFile(root.path() + "/Work/Photos/2008/p2.txt", "photo two"));
    QVERIFY(writeFile(root.path() + "/Work/a.txt", "a file"));
    // HOME points at the row's home folder, relative to the root, for the job's run, so the
    // desktop and home fallbacks resolve inside the temporary folder.
    ScopedEnv homeEnv("HOME", root.path() + "/" + home);

    // An empty location becomes a null QString rather than root + "/", so rows without a chosen
    // folder do not name the root by mistake.
    auto prefs = makePreferences(location.isEmpty() ? QString() : root.path() + "/" + location, preference);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {root.path() + "/" + dropped};
    job.mbr_password = "pw";
    QVERIFY(runJob(job));

    // The search starts at the root, so an archive saved in any folder, fallback or not, is
    // counted.
    const QStringList archives = archivesBelow(root.path());
    if (expectedFolder.isEmpty()) {
        QVERIFY2(archives.isEmpty(), qPrintable(archives.join(", ")));
        QVERIFY(job.savedArchivePath().isEmpty());
        if (expectFailure)
            QCOMPARE(job.errors(),
                     QStringList{QString("Could not save the archive to %1. Please check your settings and try again.")
                                     .arg(root.path() + "/missing")});
        else
            QVERIFY(job.errors().isEmpty());
        return;
    }
    QVERIFY(job.errors().isEmpty());
    QCOMPARE(archives.size(), 1);
    // cleanPath turns the "." row into the root path itself, to match what QFileInfo::absolutePath
    // returns.
    QCOMPARE(QFileInfo(job.savedArchivePath()).absolutePath(),
             QDir::cleanPath(root.path() + "/" + expectedFolder));
    // A non-empty id map proves that the saved file opens with the password and holds stored
    // files.
    QVERIFY(!idsByName(job.savedArchivePath(), "pw").isEmpty());
}

void TestEncryptionJob::nothingToStoreMakesNoArchive_data()
{
    QTest::addColumn<QStringList>("dropped");
    // Each text is built by replacing %1 with the root path, so the row can name the absolute
    // paths the job reports.
    QTest::addColumn<QString>("said"); // %1 is the test's root folder

    QTest::newRow("an empty file alone") << QStringList{"Box/empty.txt"}
                                         << "Nothing was archived: %1/Box/empty.txt is empty.";
    QTest::newRow("an empty folder alone")
        << QStringList{"Empty/"} << "Nothing was archived: %1/Empty holds no file to store (hidden files are left out).";
    QTest::newRow("a folder of hidden files")
        << QStringList{"Hidden/"}
        << "Nothing was archived: %1/Hidden holds no file to store (hidden files are left out).";
    QTest::newRow("a named pipe") << QStringList{"pipe"} << "Nothing was archived: %1/pipe is a named pipe, not a file.";
    QTest::newRow("a path that no longer exists")
        << QStringList{"gone.txt"} << "Nothing was archived: %1/gone.txt no longer exists.";
    // Each dropped path gets its own reason, joined by "; " in the order the paths were given. Box
    // holds only the zero-byte empty.txt, hence "only empty files".
    QTest::newRow("several, each with its reason")
        << QStringList{"gone.txt", "Box/"}
        << "Nothing was archived: %1/gone.txt no longer exists; %1/Box holds only empty files.";
    // An empty target list still runs the job and gets its own single text.
    QTest::newRow("no path at all") << QStringList{} << "Nothing was archived: no file or folder was given.";
}

void TestEncryptionJob::nothingToStoreMakesNoArchive()
{
    QFETCH(QStringList, dropped);
    QFETCH(QString, said);

    QTemporaryDir root;
    // Box holds one zero-byte file, Empty holds nothing, Hidden holds only a dotfile, and pipe is
    // a FIFO, one fixture per data row.
    QVERIFY(writeFile(root.path() + "/Box/empty.txt", QByteArray()));
    QVERIFY(QDir().mkpath(root.path() + "/Empty"));
    QVERIFY(writeFile(root.path() + "/Hidden/.profile", "settings"));
    QCOMPARE(::mkfifo(QFile::encodeName(root.path() + "/pipe").constData(), 0600), 0);
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    // The path is read before the run because the job owns mbr_temp_dir; the last check looks
    // there for the working archive "Archive.enc".
    const QString tempFolder = job.mbr_temp_dir->absolutePath();
    job.setPreferences(prefs.get());
    job.mbr_targets = absolute(root.path(), dropped);
    job.mbr_password = "pw";
    SignalLog log(job);
    QVERIFY(runJob(job));

    // Exactly one text is expected, with every %1 in the row replaced by the root.
    QCOMPARE(job.errors(), QStringList{said.arg(root.path())});
    // No file signal was emitted, so no file was even begun.
    QVERIFY(log.files.isEmpty());
    QVERIFY(job.savedArchivePath().isEmpty());
    // out must hold nothing at all, hidden names included, so no partial or temporary file was
    // left there.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    QCOMPARE(archivesBelow(root.path()), QStringList{});
    // Not even a working archive was begun.
    QVERIFY(!QFileInfo::exists(tempFolder + "/Archive.enc"));
}

void TestEncryptionJob::emailModeMailsACopyNamedBesideTheWorkingArchive()
{
    // The mail script writes its arguments one per line to "args" beside itself and copies its
    // first argument to "received.enc", which keeps the mailed archive after the job's temp folder
    // is gone.
    FakeUtilities tools;
    // The fake mail script keeps what it was handed, as a mail program would.
    QVERIFY(tools.writeMailScript(
        "d=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\ncp \"$1\" \"$d/received.enc\"\n"));

    QTemporaryDir root;
    // The source is named Archive.txt so that its archive would be Archive.enc, the working
    // archive's name in the temp folder. The copy therefore becomes Archive_2.enc beside it, and
    // the textBytes(5000) content is checked after extraction.
    QVERIFY(writeFile(root.path() + "/Archive.txt", textBytes(5000)));
    auto prefs = makePreferences(QString(), DestEmail);
    QString tempFolder;
    {
        // The job is scoped so that its destruction, which removes the temp folder, happens before
        // the checks that follow the block.
        EncryptionClass job;
        tempFolder = job.mbr_temp_dir->absolutePath();
        job.setPreferences(prefs.get());
        job.mbr_targets = {root.path() + "/Archive.txt"};
        job.mbr_password = "pw";
        QVERIFY(runJob(job));
        tools.restore();

        QVERIFY(job.errors().isEmpty());
        QCOMPARE(job.savedArchivePath(), tempFolder + "/Archive_2.enc");
        // In e-mail mode the destination is the job's own temp folder, with a trailing slash.
        QCOMPARE(job.mbr_destination, tempFolder + "/");
    }
    // The mail program got exactly one argument, the path of the copy.
    QCOMPARE(readFile(tools.path() + "/args"), (tempFolder + "/Archive_2.enc\n").toUtf8());
    // Once the job is gone its temp folder is removed with the copy in it, so the script's own
    // copy is all that remains of the mailed file.
    QVERIFY(!QFileInfo::exists(tempFolder));
    // Nothing was saved anywhere else.
    QCOMPARE(archivesBelow(root.path()), QStringList{});

    // What the mail program got is a whole archive.
    auto extract = extractJob(prefs.get(), tools.path() + "/received.enc", "pw", root.path() + "/check");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(readFile(root.path() + "/check/received/Archive.txt"), textBytes(5000));
}

void TestEncryptionJob::stopRequestsSaveNothing_data()
{
    // An empty statusText cancels before the run starts. Otherwise the job is cancelled at the
    // occurrence-th emission of that status, and expectedFiles lists the file signals seen by
    // then.
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QStringList>("expectedFiles");

    // The folder holds a_empty.txt (0 bytes), b.txt and c.txt, walked in that
    // order. No later file is begun after an abort, and an abort is no failure.
    QTest::newRow("cancelled before the start: stops right after the archive is made")
        << QString() << 0 << QStringList{};
    // The first "Archiving" belongs to a_empty.txt. Even though its store completes, nothing is
    // saved.
    QTest::newRow("cancelled while an empty file is stored: stops after it")
        << "Archiving" << 1 << QStringList{"a_empty.txt"};
    // The second "Copying..." is b.txt's. Cancelling there still lets b.txt's file signal through,
    // but c.txt is never begun.
    QTest::newRow("cancelled while a middle file is copied: no later file is begun")
        << "Copying..." << 2 << QStringList{"a_empty.txt", "b.txt"};
    QTest::newRow("cancelled while a middle file is stored: no later file is begun")
        << "Archiving" << 2 << QStringList{"a_empty.txt", "b.txt"};
    // Even with the last file under way the abort saves no archive: an abort discards the whole
    // new archive.
    QTest::newRow("cancelled while the last file is stored")
        << "Archiving" << 3 << QStringList{"a_empty.txt", "b.txt", "c.txt"};
}

void TestEncryptionJob::stopRequestsSaveNothing()
{
    QFETCH(QString, statusText);
    QFETCH(int, occurrence);
    QFETCH(QStringList, expectedFiles);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QVERIFY(writeFile(box + "/a_empty.txt", QByteArray()));
    QVERIFY(writeFile(box + "/b.txt", textBytes(3000)));
    QVERIFY(writeFile(box + "/c.txt", randomBytes(3000, 7)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    SignalLog log(job);
    // Cancelling before runJob checks the stop that comes right after the working archive is made,
    // before any file.
    if (statusText.isEmpty())
        job.cancelOperation();
    else
        cancelOnStatus(job, statusText, occurrence);
    QVERIFY(runJob(job));

    QCOMPARE(log.files, expectedFiles);
    // An abort adds no failure text.
    QCOMPARE(job.errors(), QStringList{});
    QVERIFY(job.savedArchivePath().isEmpty());
    // out stays empty and no archive exists anywhere under the root, whichever file the job had
    // reached.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    QCOMPARE(archivesBelow(root.path()), QStringList{});
}

void TestEncryptionJob::filesThatCannotBeCopiedAreRecordedAndTheArchiveStillSaved()
{
    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QVERIFY(writeFile(box + "/locked.txt", "secret"));
    QVERIFY(writeFile(box + "/ok.txt", "fine"));
    // Removing every permission bit makes locked.txt unreadable to ordinary users.
    QVERIFY(QFile::setPermissions(box + "/locked.txt", QFile::Permissions()));
    // An open that still succeeds means the process ignores file permissions, so the failure this
    // test needs cannot happen.
    if (QFile(box + "/locked.txt").open(QIODevice::ReadOnly))
        QSKIP("running with rights that ignore file permissions");
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    // One readable and one unreadable file.
    const QString mixed = makeArchive({box + "/"}, out, "pw");
    QCOMPARE(mixed, out + "/Box.enc");

    {
        // Raw queries run against the archive's own tables with the ids that idsByName reports for
        // each name.
        const QMap<QString, qint64> ids = idsByName(mixed, "pw");
        ArchiveFixtures::RawArchive raw(mixed);
        // locked.txt's row has q set to StatusCopyFailed and no td row refers to it through b,
        // while ok.txt's row has StatusArchived.
        QCOMPARE(raw.value("select q from ta where a=?", {ids.value("locked.txt")}).toInt(), int(StatusCopyFailed));
        QCOMPARE(raw.value("select count(*) from td where b=?", {ids.value("locked.txt")}).toInt(), 0);
        QCOMPARE(raw.value("select q from ta where a=?", {ids.value("ok.txt")}).toInt(), int(StatusArchived));
    }

    // Every file fails: an archive of failure records alone used to be saved
    // as if it held the file. Nothing is saved, and nothing is left behind.
    auto prefs = makePreferences(out);
    // A second job with only the unreadable file: since no file at all could be stored, nothing is
    // saved and a second text says so after the copy failure.
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/locked.txt"};
    job.mbr_password = "pw";
    QVERIFY(runJob(job));
    QCOMPARE(job.errors(), QStringList({QString("Failed to copy file\n %1: could not read it (Permission denied).")
                                            .arg(box + "/locked.txt"),
                                        "Nothing was archived: no file could be stored."}));
    QVERIFY(job.savedArchivePath().isEmpty());
    // Only the first run's Box.enc is in out, so the second job left no archive or stray file
    // behind.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Box.enc"});
    QFile::setPermissions(box + "/locked.txt", QFile::ReadOwner | QFile::WriteOwner);
}

void TestEncryptionJob::recordedCipherIsTheFirstOfTheListOrAes_data()
{
    QTest::addColumn<QList<int>>("ciphers");
    QTest::addColumn<int>("recorded");

    // An empty cipher list records 1, while a list records its first entry, here 10; the later
    // entries are not recorded for this file.
    QTest::newRow("empty list records AES") << QList<int>{} << 1;
    QTest::newRow("first of a rotating list") << QList<int>{10, 5, 14} << 10;
}

void TestEncryptionJob::recordedCipherIsTheFirstOfTheListOrAes()
{
    QFETCH(QList<int>, ciphers);
    QFETCH(int, recorded);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/data.bin", randomBytes(2000, 3)));
    auto prefs = makePreferences(root.path());
    // Both settings are changed before makeArchive so that the job reads them for the new archive.
    prefs->mbr_encryption_types = ciphers;
    prefs->mbr_compression_type = 2;
    const QString archive = makeArchive({root.path() + "/data.bin"}, root.path(), "pw", prefs.get());
    QVERIFY(!archive.isEmpty());

    // The recorded cipher and compression are read for data.bin's id alone.
    const StoredTypes types = storedTypes(archive, "pw", idsByName(archive, "pw").value("data.bin"));
    QCOMPARE(types.cipher, recorded);
    QCOMPARE(types.compression, 2);

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QVERIFY(extract->errors().isEmpty());
    // The archive is data.enc, named after data.bin, so extraction puts the file under x/data.
    QCOMPARE(readFile(root.path() + "/x/data/data.bin"), randomBytes(2000, 3));
}

void TestEncryptionJob::addingToAnOpenArchiveChangesItInPlace()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", textBytes(1200)));
    QVERIFY(writeFile(root.path() + "/more/second.bin", randomBytes(1500, 11)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    const QString archive = makeArchive({root.path() + "/src/first.txt"}, out, "pw");
    // The archive is named after its single file, so it is first.enc.
    QCOMPARE(archive, out + "/first.enc");

    auto prefs = makePreferences(out);
    // The add runs with a list different from the one that made the archive, which shows that the
    // added file takes its cipher from the job's list and not from the archive's.
    prefs->mbr_encryption_types = {14, 2};
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {root.path() + "/more/second.bin"};
    job.mbr_password = "pw";
    // authenticate() opens the existing archive with its password, which puts the job in add mode
    // before runJob.
    QVERIFY(job.authenticate(archive, "pw"));
    SignalLog log(job);
    QVERIFY(runJob(job));

    QVERIFY(job.errors().isEmpty());
    // In add mode a single file signal is emitted, with an empty name, followed only by the copy
    // and archive statuses.
    QCOMPARE(log.files, QStringList{QString()});
    QCOMPARE(log.statuses, (QStringList{"Copying...", "Archiving"}));
    // An add changes the open archive and saves no new file, so savedArchivePath stays empty and
    // out holds first.enc alone.
    QVERIFY(job.savedArchivePath().isEmpty());
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"first.enc"});

    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    QCOMPARE(ids.keys(), (QStringList{"first.txt", "second.bin"}));
    // The added file records 14, the first of the new list, as a new archive would.
    QCOMPARE(storedTypes(archive, "pw", ids.value("second.bin")).cipher, 14);

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QVERIFY(extract->errors().isEmpty());
    const QMap<QString, QByteArray> expected{{"first.txt", textBytes(1200)}, {"second.bin", randomBytes(1500, 11)}};
    // Both files come out at the top of the "first" folder, so a single-file add sits beside the
    // archive's first file.
    QCOMPARE(filesBelow(root.path() + "/x/first"), expected);
}

void TestEncryptionJob::anArchiveInTheFolderAddedIsLeftOutAndNamed_data()
{
    // chunk is the chunk size preference, beside is a suffix for a file next to the archive (""
    // for none), and others are the files placed in the project folder.
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("beside");
    QTest::addColumn<QStringList>("others");
    const QStringList others{"a.txt", "sub/b.bin"};
    // The two chunk sizes make the job either read the archive piece by piece in its turn or take
    // it as a file of a single chunk ahead of its turn. Both must leave it out.
    QTest::newRow("read in its turn, chunk by chunk") << 8 << QString() << others;
    QTest::newRow("read ahead as a file of one chunk") << 20 << QString() << others;
    // "-shm" is the suffix SQLite gives the shared-memory file it keeps beside a database, so a
    // file with that name is treated as part of the archive.
    QTest::newRow("a file SQLite keeps beside it") << 8 << "-shm" << others;
    // With nothing else to store, the archive must come out of the add byte for byte the same.
    QTest::newRow("nothing else in the folder") << 8 << QString() << QStringList();
}

// The archive kept in the folder it backs up, and that folder added to it:
// the archive is never opened as a source (each chunk stored would grow the
// file being read, and the close of a descriptor of ours would drop the
// job's locks on it); it is named, and everything else is stored.
void TestEncryptionJob::anArchiveInTheFolderAddedIsLeftOutAndNamed()
{
    QFETCH(int, chunk);
    QFETCH(QString, beside);
    QFETCH(QStringList, others);
    QTemporaryDir root;
    const QString project = root.path() + "/project";
    // seed/zz.txt is archived into project, so the archive zz.enc sits inside the folder that is
    // added later.
    QVERIFY(writeFile(root.path() + "/seed/zz.txt", randomBytes(3000, 5)));
    for (int i = 0; i < others.size(); ++i)
        QVERIFY(writeFile(project + "/" + others[i], randomBytes(700 + 100 * i, 20 + i)));
    // Added from a folder without the archive: what an add opens of the archive's file by itself.
    const QString elsewhere = root.path() + "/elsewhere";
    QVERIFY(writeFile(elsewhere + "/e.txt", randomBytes(600, 9)));
    // project is created even when others is empty, because the archive is saved there.
    QVERIFY(QDir().mkpath(project));
    auto prefs = makePreferences(project);
    // The same prefs, and so the same chunk, serve makeArchive, both adds and the extraction.
    prefs->mbr_chunk = chunk;
    const QString archive = makeArchive({root.path() + "/seed/zz.txt"}, project, "pw", prefs.get());
    QCOMPARE(archive, project + "/zz.enc");
    if (!beside.isEmpty())
        QVERIFY(writeFile(archive + beside, randomBytes(100, 7)));

    // Counting starts only after the archive exists, so only the opens made by the two adds are
    // seen.
    OpenCounter opens(archive);
    QVERIFY(opens.isWatching());
    // The first add stores a folder without the archive. The number of opens it makes is what an
    // add needs to open the archive for writing, and nothing more.
    QCOMPARE(addTo(archive, {elsewhere + "/"}, *prefs), QStringList());
    const int opensOfItsOwn = opens.take();
    QVERIFY(opensOfItsOwn > 0);

    const QByteArray before = readFile(archive);
    // The archive is named first, then the file beside it, each with its own text.
    QStringList expected{archive + " was not stored: it is the archive being written."};
    if (!beside.isEmpty())
        expected.append(archive + beside + " was not stored: it is part of the archive being written.");
    QCOMPARE(addTo(archive, {project + "/"}, *prefs), expected);
    // The project add opens the archive exactly as often as the baseline add. One open more would
    // mean it was read as a source.
    QCOMPARE(opens.take(), opensOfItsOwn);
    if (others.isEmpty())
        QCOMPARE(readFile(archive), before);
    else
        QVERIFY(readFile(archive).size() < before.size() + 64 * 1024);

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList());
    // The extracted tree holds zz.txt at the top, project/ with the others, and elsewhere/e.txt,
    // with no copy of zz.enc or of its side file.
    QMap<QString, QByteArray> expectedFiles{{"zz.txt", randomBytes(3000, 5)}};
    for (int i = 0; i < others.size(); ++i)
        expectedFiles.insert("project/" + others[i], randomBytes(700 + 100 * i, 20 + i));
    expectedFiles.insert("elsewhere/e.txt", randomBytes(600, 9));
    QCOMPARE(filesBelow(root.path() + "/x/zz"), expectedFiles);
}

// Another program holds the archive's write lock: the file's row cannot be
// written, and the text says why instead of naming the file alone.
void TestEncryptionJob::aFileRowThatCannotBeWrittenIsNamedWithTheReason()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", textBytes(1200)));
    QVERIFY(writeFile(root.path() + "/more/second.txt", textBytes(900)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    const QString archive = makeArchive({root.path() + "/src/first.txt"}, out, "pw");
    QVERIFY(!archive.isEmpty());
    // The bytes are taken before the add so the check after it can show that the failed add left
    // the archive untouched.
    const QByteArray before = readFile(archive);

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {root.path() + "/more/second.txt"};
    job.mbr_password = "pw";
    QVERIFY(job.authenticate(archive, "pw"));
    {
        ArchiveFixtures::RawArchive writer(archive);
        // "begin immediate" takes SQLite's write lock on the archive and holds it while the job
        // runs, so the job's write of the file's row is refused.
        QVERIFY(writer.exec("begin immediate"));
        QVERIFY(runJob(job));
        // The lock is released only after runJob returns, so every write of the job met the held
        // lock.
        QVERIFY(writer.exec("rollback"));
    }

    QCOMPARE(job.errors(), QStringList{QString("Failed to write attributes for file\n %1: another program is using the "
                                               "archive %2; close that program and try again.")
                                           .arg(root.path() + "/more/second.txt", archive)});
    // The refused add leaves the archive byte for byte as it was.
    QCOMPARE(readFile(archive), before);
}

void TestEncryptionJob::addingStopsBeforeTheFirstFileWhenCancelled()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", "one"));
    QVERIFY(writeFile(root.path() + "/src/second.txt", "two"));
    const QString archive = makeArchive({root.path() + "/src/first.txt"}, root.path(), "pw");
    QVERIFY(!archive.isEmpty());
    const QByteArray before = readFile(archive);

    auto prefs = makePreferences(root.path());
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {root.path() + "/src/second.txt"};
    QVERIFY(job.authenticate(archive, "pw"));
    // The cancel comes after authenticate and before the run, so the add stops before its first
    // file is begun.
    job.cancelOperation();
    SignalLog log(job);
    QVERIFY(runJob(job));

    // No file signal and an unchanged archive prove that not even the archive's contents were
    // touched.
    QVERIFY(log.files.isEmpty());
    QCOMPARE(idsByName(archive, "pw").keys(), QStringList{"first.txt"});
    QCOMPARE(readFile(archive), before);
}

void TestEncryptionJob::addingStopsAfterTheFileInHand_data()
{
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QStringList>("archived");

    // The folder holds a_empty.txt (0 bytes), b.txt and c.txt, walked in that
    // order. A store the abort cut short leaves nothing; none is begun after it.
    QTest::newRow("cancelled while an empty file is stored: its store completes, nothing after it")
        << "Archiving" << 1 << QStringList{"a_empty.txt"};
    QTest::newRow("cancelled in the middle of a file with bytes: it leaves nothing")
        << "Archiving" << 2 << QStringList{"a_empty.txt"};
    QTest::newRow("cancelled between the last two files: the files before stay whole")
        << "Copying..." << 3 << QStringList{"a_empty.txt", "b.txt"};
}

void TestEncryptionJob::addingStopsAfterTheFileInHand()
{
    QFETCH(QString, statusText);
    QFETCH(int, occurrence);
    QFETCH(QStringList, archived);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", "one"));
    const QString box = root.path() + "/Box";
    // QMap keeps its keys sorted, so the files are written in the order a_empty.txt, b.txt, c.txt,
    // which is also the walk order the rows count on.
    const QMap<QString, QByteArray> contents{
        {"a_empty.txt", QByteArray()}, {"b.txt", textBytes(3000)}, {"c.txt", randomBytes(3000, 7)}};
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        QVERIFY(writeFile(box + "/" + it.key(), it.value()));
    const QString archive = makeArchive({root.path() + "/src/first.txt"}, root.path(), "pw");
    QVERIFY(!archive.isEmpty());

    auto prefs = makePreferences(root.path());
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    QVERIFY(job.authenticate(archive, "pw"));
    cancelOnStatus(job, statusText, occurrence);
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{});
    QVERIFY(job.savedArchivePath().isEmpty());

    // idsByName returns its names in sorted order, so the expected names are sorted too.
    QStringList expectedNames = QStringList{"first.txt"} + archived;
    expectedNames.sort();
    QCOMPARE(idsByName(archive, "pw").keys(), expectedNames);
    {
        // No row of a store that did not complete, and no chunk without a whole version.
        ArchiveFixtures::RawArchive raw(archive);
        // Every remaining ta row must have q equal to StatusArchived, and every td row's b must
        // match some ta row's a, so a cut store left no row behind.
        QCOMPARE(raw.value("select count(*) from ta where q<>?", {int(StatusArchived)}).toInt(), 0);
        QCOMPARE(raw.value("select count(*) from td where b not in (select a from ta)").toInt(), 0);
    }

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList{});
    QMap<QString, QByteArray> expected{{"first.txt", "one"}};
    for (const QString& name : archived)
        expected.insert("Box/" + name, contents.value(name));
    // The added folder comes out as Box/ inside "first", the folder named after the archive.
    QCOMPARE(filesBelow(root.path() + "/x/first"), expected);
}

void TestEncryptionJob::unreadableFoldersAreNamedInOneFailureText_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QStringList>("locked");
    // lockedMode is the permission set given to each locked folder: none, or read without execute.
    QTest::addColumn<int>("lockedMode");
    // named lists the folders the one failure text must give, and stored lists the base names that
    // must end up in the archive.
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("stored");

    // Below the test's root; Box holds a.txt, locked/x.txt, sub/y.txt,
    // sub/deep/z.txt and .secret/h.txt.
    const int none = 0;
    // With read but no execute bits a folder can be listed but not entered, so its files cannot be
    // opened.
    const int readOnly = int(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QTest::newRow("an unreadable sub-folder is named, the rest is stored")
        << "Box/" << QStringList{"Box/locked"} << none << QStringList{"Box/locked"}
        << QStringList{"a.txt", "y.txt", "z.txt"};
    // Only sub/deep is locked below sub, so y.txt is still stored while z.txt is lost with x.txt.
    QTest::newRow("two unreadable folders at different depths share one text")
        << "Box/" << QStringList{"Box/locked", "Box/sub/deep"} << none << QStringList{"Box/locked", "Box/sub/deep"}
        << QStringList{"a.txt", "y.txt"};
    // Only Box/sub is named, because sub/deep behind it is never reached, and y.txt and z.txt are
    // both lost.
    QTest::newRow("a folder that can be listed but not entered")
        << "Box/" << QStringList{"Box/sub"} << readOnly << QStringList{"Box/sub"} << QStringList{"a.txt", "x.txt"};
    // When the dropped folder itself cannot be read, the folder text comes with "Nothing was
    // archived" and no archive is saved.
    QTest::newRow("an unreadable folder dropped alone: named, nothing saved")
        << "Box/locked/" << QStringList{"Box/locked"} << none << QStringList{"Box/locked"} << QStringList{};
    // Hidden folders are left out before they are read, so locking .secret produces no text and
    // the other four files are stored.
    QTest::newRow("an unreadable hidden folder stays skipped without a word")
        << "Box/" << QStringList{"Box/.secret"} << none << QStringList{}
        << QStringList{"a.txt", "x.txt", "y.txt", "z.txt"};
}

void TestEncryptionJob::unreadableFoldersAreNamedInOneFailureText()
{
    QFETCH(QString, dropped);
    QFETCH(QStringList, locked);
    QFETCH(int, lockedMode);
    QFETCH(QStringList, named);
    QFETCH(QStringList, stored);

    QTemporaryDir root;
    for (const char* file : {"a.txt", "locked/x.txt", "sub/y.txt", "sub/deep/z.txt", ".secret/h.txt"})
        QVERIFY(writeFile(root.path() + "/Box/" + file, "content of " + QByteArray(file)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    // Deepest first, so each folder can still be reached while it is locked.
    for (auto it = locked.crbegin(); it != locked.crend(); ++it)
        QVERIFY(QFile::setPermissions(root.path() + "/" + *it, QFileDevice::Permissions::fromInt(lockedMode)));
    // The guard gives back owner rights, including execute, even on QSKIP or an early return;
    // QTemporaryDir cannot remove files in a folder it cannot enter and write.
    const auto unlock = qScopeGuard([&] {
        for (const QString& folder : locked)
            QFile::setPermissions(root.path() + "/" + folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // A locked folder that is still executable means the process ignores folder permissions, so
    // the failure this test needs cannot happen.
    if (QFileInfo(root.path() + "/" + locked.first()).isExecutable())
        QSKIP("running with rights that ignore folder permissions");

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {root.path() + "/" + dropped};
    job.mbr_password = "pw";
    QVERIFY(runJob(job));

    QStringList expectedErrors;
    // Every unreadable folder shares one text, one absolute path per line, in the order the row
    // lists them.
    if (!named.isEmpty())
        expectedErrors.append("These folders could not be read, and nothing in them was stored:\n"
                              + absolute(root.path(), named).join('\n'));
    // The dropped path is passed through cleanPath, so "Box/locked/" is reported without its
    // trailing slash.
    if (stored.isEmpty())
        expectedErrors.append(QString("Nothing was archived: %1 could not be read.")
                                  .arg(QDir::cleanPath(root.path() + "/" + dropped)));
    QCOMPARE(job.errors(), expectedErrors);
    if (stored.isEmpty()) {
        QVERIFY(job.savedArchivePath().isEmpty());
        QCOMPARE(archivesBelow(root.path()), QStringList{});
        return;
    }
    // idsByName keys are base names, which is why the stored column lists "y.txt" and not
    // "sub/y.txt".
    QCOMPARE(idsByName(job.savedArchivePath(), "pw").keys(), stored);
}

void TestEncryptionJob::filesThatCouldNotBeStoredAreNeverExtractedAsWhole_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    // The reason column is the system's error text the job must quote for each fault.
    QTest::newRow("a source removed after the walk") << "removed" << "No such file or directory";
    QTest::newRow("a source that cannot be read") << "unreadable" << "Permission denied";
}

// Such a file is named when the archive is made; its row stays as a record of
// the failure, listed as not stored (so it can be deleted), never written out.
void TestEncryptionJob::filesThatCouldNotBeStoredAreNeverExtractedAsWhole()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QVERIFY(writeFile(box + "/a.txt", textBytes(2000)));
    QVERIFY(writeFile(box + "/b.txt", randomBytes(5000, 4)));
    QVERIFY(writeFile(box + "/c.txt", "third"));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    if (fault == "unreadable") {
        // b.txt loses every permission bit before the run, so the walk lists it but it cannot be
        // read.
        QVERIFY(QFile::setPermissions(box + "/b.txt", QFile::Permissions()));
        if (QFileInfo(box + "/b.txt").isReadable())
            QSKIP("running with rights that ignore file permissions");
    }

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    if (fault == "removed")
        onFile(job, "b.txt", [&box] { QFile::remove(box + "/b.txt"); });
    QVERIFY(runJob(job));
    // Owner rights are given back whatever the fault. For the removed file the call finds no file
    // and changes nothing.
    QFile::setPermissions(box + "/b.txt", QFile::ReadOwner | QFile::WriteOwner);

    QCOMPARE(job.errors(),
             QStringList{QString("Failed to copy file\n %1: could not read it (%2).").arg(box + "/b.txt", reason)});
    const QString archive = job.savedArchivePath();
    QCOMPARE(archive, out + "/Box.enc");

    // b.txt's row stays in the archive and is listed with "(not stored)", so it can be seen and
    // deleted.
    QCOMPARE(JobHarness::listing(archive, "pw"),
             (QStringList{"/Box/a.txt", "/Box/b.txt (not stored)", "/Box/c.txt"}));

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    // Extraction leaves b.txt out, names it with its original path, and still writes a.txt and
    // c.txt.
    QCOMPARE(extract->errors(), QStringList{"These files were never stored whole, and were not extracted:\n" + box
                                            + "/b.txt"});
    const QMap<QString, QByteArray> expected{{"Box/a.txt", textBytes(2000)}, {"Box/c.txt", "third"}};
    QCOMPARE(filesBelow(root.path() + "/x/Box"), expected);
}

// The walk lists a folder's names before their files' turns, and the job works
// ahead of the file it stores: a file removed in between is named as not stored.
void TestEncryptionJob::aFileGoneBeforeItsTurnIsNamed()
{
    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    // More files before the last one than the job takes ahead of its store.
    QStringList expected;
    // a00 to a23 come before zz.txt, more than the job takes ahead of its store, so zz.txt is
    // removed before its own turn.
    for (int i = 0; i < 24; ++i) {
        // Two-digit, zero-padded numbers keep the sorted listing in the same order as the walk.
        const QString name = QString("a%1.txt").arg(i, 2, 10, QChar('0'));
        QVERIFY(writeFile(box + "/" + name, textBytes(100 + i)));
        expected << "/Box/" + name;
    }
    QVERIFY(writeFile(box + "/zz.txt", "last"));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    // zz.txt is deleted when the job reaches a00.txt, after the walk has listed it but before it
    // is read.
    onFile(job, "a00.txt", [&box] { QVERIFY(QFile::remove(box + "/zz.txt")); });
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{QString("Failed to copy file\n %1: could not read it (No such file or "
                                               "directory).").arg(box + "/zz.txt")});
    // The listing holds the 24 a files only: the vanished file has no row.
    QCOMPARE(JobHarness::listing(job.savedArchivePath(), "pw"), expected);
}

void TestEncryptionJob::filesChangedInAFolderNotYetReached_data()
{
    QTest::addColumn<bool>("adding");
    // Several added files are separated by commas and split before use.
    QTest::addColumn<QString>("added");   // below Box, made at the first file's turn
    QTest::addColumn<QString>("removed"); // below Box, removed then

    QTest::newRow("a file added: stored, and the last file too") << false << "d1/new.txt" << QString();
    // d1/0.txt sorts before d1/f00.txt and d2/zz.txt after d2/f04.txt, so new files are placed on
    // both sides of existing ones.
    QTest::newRow("three files added") << false << "d1/new.txt,d1/0.txt,d2/zz.txt" << QString();
    QTest::newRow("a file removed: left out") << false << QString() << "d2/f04.txt";
    QTest::newRow("one added, one removed") << false << "d2/new.txt" << "d1/f00.txt";
    // The two add-mode rows check that an open archive finds the same late changes as a new one.
    QTest::newRow("adding to an open archive: a file added") << true << "d1/new.txt" << QString();
    QTest::newRow("adding to an open archive: a file removed") << true << QString() << "d2/f04.txt";
}

// The walk lists a folder when the job reaches it, and the job works only a
// few files ahead: changes in a folder further on are what the job finds there.
void TestEncryptionJob::filesChangedInAFolderNotYetReached()
{
    QFETCH(bool, adding);
    QFETCH(QString, added);
    QFETCH(QString, removed);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QMap<QString, QByteArray> files;
    // More files in the first folder than the job takes ahead of its store.
    for (int i = 0; i < 20; ++i)
        files.insert(QString("d0/f%1.txt").arg(i, 2, 10, QChar('0')), textBytes(100 + i));
    for (const char* folder : {"d1", "d2"})
        for (int i = 0; i < 5; ++i)
            files.insert(QString("%1/f%2.txt").arg(folder).arg(i, 2, 10, QChar('0')), textBytes(300 + i));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(writeFile(box + "/" + it.key(), it.value()));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    QString archive;
    QStringList expected;
    if (adding) {
        QVERIFY(writeFile(root.path() + "/first.txt", "first"));
        archive = makeArchive({root.path() + "/first.txt"}, out, "pw");
        QVERIFY(!archive.isEmpty());
        // In add mode the expected listing starts with what the archive already holds, first.txt.
        expected = JobHarness::listing(archive, "pw");
    }

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    if (adding)
        QVERIFY(job.authenticate(archive, "pw"));
    const QStringList addedFiles = added.isEmpty() ? QStringList() : added.split(',');
    // The changes happen at the first "Copying...", while the job is still in d0.
    onStatus(job, "Copying...", 1, [&] {
        for (const QString& file : addedFiles)
            QVERIFY(writeFile(box + "/" + file, "added at the first file's turn"));
        if (!removed.isEmpty())
            QVERIFY(QFile::remove(box + "/" + removed));
    });
    QVERIFY(runJob(job));

    QVERIFY2(job.errors().isEmpty(), qPrintable(job.errors().join('\n')));
    for (const QString& file : addedFiles)
        files.insert(file, "added at the first file's turn");
    // With no file removed this removes the key "", which is not present, so nothing changes.
    files.remove(removed);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        expected << "/Box/" + it.key();
    expected.sort();
    if (!adding)
        archive = job.savedArchivePath();
    QCOMPARE(JobHarness::listing(archive, "pw"), expected);
    // The progress total was corrected to what was found.
    QCOMPARE(job.mbr_total_bytes.load(), job.mbr_archive.getCompletedBytes());

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QVERIFY(extract->errors().isEmpty());
    // The extraction folder takes the archive's base name, "Box" for a new archive or "first" when
    // adding, and Box sits below it.
    const QString extracted = root.path() + "/x/" + QFileInfo(archive).completeBaseName() + "/Box";
    QCOMPARE(filesBelow(extracted), files);
}

// Qt cannot hold such a name as text, so the file cannot be opened by it again:
// it is named as not stored, with everything in such a folder.
void TestEncryptionJob::namesThatAreNotUtf8AreNamedAsNotStored()
{
    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QVERIFY(writeFile(box + "/ok.txt", "fine"));
    // The names are built as raw bytes and made with POSIX calls, because a QString cannot carry
    // bytes that are not valid UTF-8.
    const QByteArray rawBox = QFile::encodeName(box);
    const QByteArray badFile = rawBox + "/bad\xffname.txt";
    // The literal is split so that "d" is not read as part of the hex escape; a C++ hex escape
    // takes every hex digit that follows.
    const QByteArray badFolder = rawBox + "/old\xe9" "dir";
    const int fd = ::open(badFile.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "lost", 4), ssize_t(4));
    ::close(fd);
    // A folder with an invalid name holds inner.txt, which must be covered by its folder's entry
    // and not named on its own.
    QCOMPARE(::mkdir(badFolder.constData(), 0700), 0);
    const int inner = ::open((badFolder + "/inner.txt").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(inner >= 0);
    QCOMPARE(::write(inner, "inside", 6), ssize_t(6));
    ::close(inner);
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    QVERIFY(runJob(job));

    // Bad bytes are shown as uppercase \xHH, and a folder is marked with a trailing slash and
    // stands for everything below it.
    QCOMPARE(job.errors(), QStringList{"These files and folders were not stored, nor anything in those folders: their "
                                       "names are not valid UTF-8 (each byte that does not fit is shown as \\xHH). "
                                       "Rename them to store them:\n"
                                       + box + "/bad\\xFFname.txt\n" + box + "/old\\xE9dir/"});
    // Only ok.txt is stored; neither the bad file nor anything in the bad folder has a row.
    QCOMPARE(JobHarness::listing(job.savedArchivePath(), "pw"), QStringList{"/Box/ok.txt"});
}

// Such names made in a folder the job has not reached yet used to be passed
// over without a word: they are named like those found at the start.
void TestEncryptionJob::namesThatAreNotUtf8MadeDuringTheJobAreNamedAsNotStored()
{
    QTemporaryDir root;
    const QString top = root.path() + "/top";
    // More files before top/b than the job takes ahead of its store.
    QStringList expected;
    // The 24 files under top/a keep the job busy before top/b, so the names made at f00.txt's turn
    // appear in a folder not yet listed.
    for (int i = 0; i < 24; ++i) {
        const QString name = QString("a/f%1.txt").arg(i, 2, 10, QChar('0'));
        QVERIFY(writeFile(top + "/" + name, textBytes(100 + i)));
        expected << "/top/" + name;
    }
    QVERIFY(writeFile(top + "/b/ok.txt", "fine"));
    expected << "/top/b/ok.txt";
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    // The helper makes a folder, or a file holding four bytes, and returns whether that worked. It
    // closes the descriptor even when the write falls short.
    const auto makeRaw = [](const QByteArray& path, bool folder) {
        if (folder)
            return ::mkdir(path.constData(), 0700) == 0;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const bool written = fd >= 0 && ::write(fd, "lost", 4) == 4;
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {top + "/"};
    job.mbr_password = "pw";
    const QByteArray rawB = QFile::encodeName(top + "/b");
    // At f00.txt's turn a bad file and a bad folder holding a file appear in top/b, next to
    // ok.txt.
    onFile(job, "f00.txt", [&] {
        QVERIFY(makeRaw(rawB + "/new-\xff-latin.txt", false));
        // The literal is split so the hex escape stops after fe and "dir" stays plain text.
        QVERIFY(makeRaw(rawB + "/\xfe" "dir", true));
        QVERIFY(makeRaw(rawB + "/\xfe" "dir/inner.txt", false));
    });
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{"These files and folders were not stored, nor anything in those folders: their "
                                       "names are not valid UTF-8 (each byte that does not fit is shown as \\xHH). "
                                       "Rename them to store them:\n"
                                       + top + "/b/new-\\xFF-latin.txt\n" + top + "/b/\\xFEdir/"});
    // The listing is the 24 a files plus b/ok.txt, with nothing from the bad names.
    QCOMPARE(JobHarness::listing(job.savedArchivePath(), "pw"), expected);
}

// Chunks stored under a number this build does not know would hold nothing,
// and the job used to end as if all had gone well.
void TestEncryptionJob::unknownCipherOrCompressionStoresNothing_data()
{
    QTest::addColumn<bool>("adding");
    // ciphers is the job's cipher list and compression its compression type. failures lists the
    // texts expected, one per distinct unknown value.
    QTest::addColumn<QList<int>>("ciphers");
    QTest::addColumn<int>("compression");
    QTest::addColumn<QStringList>("failures");

    const QString cipher = QStringLiteral("The cipher number %1 is unknown: nothing was stored.");
    const QString compression = QStringLiteral("The compression type %1 is unknown: nothing was stored.");
    QTest::newRow("a new archive with cipher 64 in the list")
        << false << QList<int>{1, 64} << 2 << QStringList{cipher.arg(64)};
    QTest::newRow("a new archive with compression 7") << false << QList<int>{1} << 7 << QStringList{compression.arg(7)};
    QTest::newRow("adding under cipher 64") << true << QList<int>{64, 1} << 1 << QStringList{cipher.arg(64)};
    // -1 appears twice but is named once. The cipher texts come in list order, followed by the
    // compression text.
    QTest::newRow("adding with compression 7 and the ciphers -1 and 15, each named once")
        << true << QList<int>{-1, 15, -1} << 7 << QStringList{cipher.arg(-1), cipher.arg(15), compression.arg(7)};
}

void TestEncryptionJob::unknownCipherOrCompressionStoresNothing()
{
    QFETCH(bool, adding);
    QFETCH(QList<int>, ciphers);
    QFETCH(int, compression);
    QFETCH(QStringList, failures);

    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/src/first.txt", textBytes(1200)));
    QVERIFY(writeFile(root.path() + "/src/second.bin", randomBytes(1500, 12)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    // In add mode an archive holding first.txt is made first, and its bytes are kept to show that
    // the refused add changed nothing.
    const QString archive = adding ? makeArchive({root.path() + "/src/first.txt"}, out, "pw") : QString();
    const QByteArray archiveBefore = adding ? readFile(archive) : QByteArray();

    auto prefs = makePreferences(out);
    prefs->mbr_encryption_types = ciphers;
    prefs->mbr_compression_type = compression;
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {root.path() + "/src/second.bin"};
    job.mbr_password = "pw";
    if (adding)
        QVERIFY(job.authenticate(archive, "pw"));
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), failures);
    QVERIFY(job.savedArchivePath().isEmpty());
    // archivesBelow gives names relative to out, so the add row expects the one existing archive
    // and the new-archive rows expect none.
    QCOMPARE(archivesBelow(out), adding ? QStringList{"first.enc"} : QStringList{});
    if (adding)
        QCOMPARE(readFile(archive), archiveBefore);
}

void TestEncryptionJob::storeOnAFullDiskNamesTheReason_data()
{
    QTest::addColumn<int>("sourceSize");
    // limit is the file-size cap in bytes handed to FileSizeLimit while the job runs, and listing
    // is what the saved archive must still hold.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("listing");

    // The file is read straight into the archive. The limit is not a whole
    // page, so the archive's last write goes through in part before the
    // refusal, as on a disk that fills up. SQLite calls the kernel's refusal
    // at the limit a "disk I/O error" (on a full disk it says "database or
    // disk is full").
    QTest::newRow("a file far larger than the room left")
        << 3 * 1024 * 1024 << 2 * 1024 * 1024 + 100 << "Failed to archive file\n %1: disk I/O error."
        << QStringList{"/Box/a.txt"};
    // The cap is 1000 bytes above the 1 MiB source, but the archive also holds a.txt and its own
    // structure, so big.bin still fails near its end.
    QTest::newRow("a file just larger than the room left")
        << 1024 * 1024 << 1024 * 1024 + 1000 << "Failed to archive file\n %1: disk I/O error."
        << QStringList{"/Box/a.txt"};
}

// A store that fails for want of room says why, and the archive still holds
// every file that did fit.
void TestEncryptionJob::storeOnAFullDiskNamesTheReason()
{
    QFETCH(int, sourceSize);
    QFETCH(int, limit);
    QFETCH(QString, failure);
    QFETCH(QStringList, listing);

    QTemporaryDir root;
    const QString box = root.path() + "/Box";
    QVERIFY(writeFile(box + "/a.txt", textBytes(3000)));
    // The random content is seeded with 21, so it cannot be compressed enough to fit under the
    // cap.
    QVERIFY(writeFile(box + "/big.bin", randomBytes(sourceSize, 21)));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    EncryptionClass job;
    job.setPreferences(prefs.get());
    job.mbr_targets = {box + "/"};
    job.mbr_password = "pw";
    {
        // The cap holds only for this block, so the checks after it read and open files without
        // it.
        const FileSizeLimit full{rlim_t(limit)};
        QVERIFY(full.isActive());
        QVERIFY(runJob(job));
    }

    QCOMPARE(job.errors(), QStringList{failure.arg(box + "/big.bin")});
    // The job's temporary "file.uncompressed" is removed even after the refused write.
    QVERIFY(!QFileInfo::exists(job.mbr_temp_dir->filePath("file.uncompressed")));
    QCOMPARE(job.savedArchivePath(), out + "/Box.enc");
    // A refused write in the middle of a large file's transaction is undone
    // before the archive is saved: nothing of that file is left in it.
    QVERIFY(!QFileInfo::exists(job.savedArchivePath() + "-journal"));
    {
        ArchiveFixtures::RawArchive raw(job.savedArchivePath());
        // SQLite's integrity check returns the single row "ok" only for an undamaged database
        // file.
        QCOMPARE(raw.value("pragma integrity_check").toString(), QStringLiteral("ok"));
    }
    QCOMPARE(JobHarness::listing(job.savedArchivePath(), "pw"), listing);
}

QTEST_MAIN(TestEncryptionJob)
#include "tst_encryption_job.moc"
