// The extract, refresh and delete jobs, end to end on real folders: drop paths,
// build the archive, extract it whole or by picked ids, refresh, delete.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "FileSizeLimit.h"
#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "fs/ExtractedFile.h"
#include "fs/FolderNaming.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

// A dropped folder with files, an empty file, a hidden file and sub-folders,
// plus one file dropped by itself; the archive lands in root/archives.
struct Fixture
{
    // Every path the fixture makes lives under this temporary folder, so each test starts from
    // fresh sources, and its archive and extractions go away with the fixture.
    QTemporaryDir root;
    // The path makeArchive returned; the first test pins it to archives/QuorvexArchive.enc, and
    // the other tests only pass it on.
    QString archive;

    // The password defaults to "pw", the one every test passes when it authenticates, lists or
    // extracts.
    explicit Fixture(const QString& password = "pw")
    {
        // randomBytes gets fixed seeds (1 for b.bin, 2 for d.dat) so expectedWhole can rebuild the
        // same bytes; a size or seed changed here must change there too.
        writeFile(src("Photos/a.txt"), textBytes(1000));
        writeFile(src("Photos/b.bin"), randomBytes(3000, 1));
        // The empty file takes part in every whole extraction, so a store or extraction that
        // skipped zero-length files would show up as a missing key.
        writeFile(src("Photos/empty.txt"), QByteArray());
        // A name starting with a dot: expectedWhole leaves it out, so a whole extraction holding
        // it would fail every comparison against that map.
        writeFile(src("Photos/.hidden"), "never stored");
        writeFile(src("Photos/2008/c.txt"), textBytes(300));
        writeFile(src("Photos/2008/deep/d.dat"), randomBytes(700, 2));
        writeFile(src("notes.md"), "# notes\n");
        // The archive is written into an existing folder, so archives is made first.
        QDir().mkpath(path("archives"));
        // The trailing slash on Photos/ keeps "Photos" above its files in the archive, while
        // notes.md, dropped alone, has no folder above it; expectedWhole mirrors both layouts.
        archive = makeArchive({src("Photos/"), src("notes.md")}, path("archives"), password);
    }

    // Joins with a plain "/" so results compare equal to the paths the jobs report, such as
    // outputFolder().
    QString path(const QString& relative) const { return root.path() + "/" + relative; }
    // Every source lives under root/src; error texts that name stored paths are rebuilt with this
    // so they match what was dropped.
    QString src(const QString& relative) const { return path("src/" + relative); }

    // What a whole extraction holds: the folder below its base path, the lone file at the top.
    static QMap<QString, QByteArray> expectedWhole()
    {
        // Keys are relative to the extraction's output folder; sizes and seeds repeat the
        // constructor's, and .hidden is absent.
        return {
            {"Photos/a.txt", textBytes(1000)},
            {"Photos/b.bin", randomBytes(3000, 1)},
            {"Photos/empty.txt", QByteArray()},
            {"Photos/2008/c.txt", textBytes(300)},
            {"Photos/2008/deep/d.dat", randomBytes(700, 2)},
            {"notes.md", "# notes\n"},
        };
    }
};

// Gives a source file new bytes and a modification time safely past the stored one.
bool changeSource(const QString& path, const QByteArray& bytes)
{
    // Two minutes ahead keeps the new time past the stored one even when the archive was made
    // within the same second, so a refresh sees the file as changed.
    return writeFile(path, bytes, QDateTime::currentDateTime().addSecs(120));
}

// Compared verbatim with the job's status signal; it appears only when an archive in the older
// layout is rewritten.
const QString RewriteStatus = QStringLiteral("Compacting Archive (rewriting it once; this may take a while)");

// An archive "Big.enc" in root/out of a 2 MiB random file and a small text
// file, in 64 KiB chunks; the settings it was made with come back in prefs.
QString makeBigArchive(const QString& root, std::unique_ptr<PreferencesModel>& prefs)
{
    // 2 << 20 is 2,097,152 bytes; any failed write or mkpath returns an empty path, which callers
    // check with QVERIFY.
    if (!writeFile(root + "/Big/big.bin", randomBytes(2 << 20, 7)) || !writeFile(root + "/Big/small.txt", textBytes(5000))
        || !QDir().mkpath(root + "/out"))
        return QString();
    prefs = makePreferences(root + "/out");
    // The comment above gives 16 as 64 KiB chunks: 2,097,152 / 65,536 = 32, the chunk count
    // deleteAndRefreshGiveTheSpaceBack checks for big.bin.
    prefs->mbr_chunk = 16;
    // The preferences handed back are the ones stored with, so later jobs run with the same
    // destination and settings.
    return makeArchive({root + "/Big/"}, root + "/out", "pw", prefs.get());
}

// Waits until another connection holds the archive's lock for its commit, when
// no new reader is let in; false when that did not come within 20 s.
bool waitForPendingWriter(const QString& archive)
{
    // A counter shared by every call gives each probe its own connection name, since Qt keeps
    // connections by name in one process-wide registry and probes on different threads must not
    // share one.
    static QAtomicInt serial;
    const QString name = QStringLiteral("pendingProbe") + QString::number(serial.fetchAndAddRelaxed(1));
    bool pending = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(archive);
        // A busy timeout of zero makes a locked read fail at once instead of waiting, so the
        // failure itself is the signal being polled for.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        QElapsedTimer waited;
        waited.start();
        // Polls until a read is refused, 20 s pass, or open fails; a failed open ends the loop
        // with pending still false.
        while (db.open() && !pending && waited.elapsed() < 20000) {
            QSqlQuery query(db);
            // A refused count is taken as the writer waiting to commit, as the comment above the
            // function has it; a query failing for any other reason counts the same way.
            pending = !query.exec(QStringLiteral("select count(*) from ta"));
            // Sleeping only after a successful read keeps the poll short without spinning.
            if (!pending)
                QThread::msleep(1);
        }
        // The connection is closed and its QSqlDatabase handle leaves scope before removeDatabase,
        // which Qt needs to drop a connection that is no longer in use.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return pending;
}

// Adds paths to an existing archive through the encryption job.
bool addToArchive(PreferencesModel& prefs, const QString& archive, const QStringList& paths)
{
    // Appends to an existing archive rather than making one: the job is aimed at it through
    // authenticate before it runs.
    EncryptionClass job;
    job.setPreferences(&prefs);
    job.mbr_targets = paths;
    job.mbr_password = "pw";
    // Short-circuits: the job never runs when the password check fails, and a run that reports any
    // error counts as a failure.
    return job.authenticate(archive, "pw") && runJob(job) && job.errors().isEmpty();
}

// An archive that logs, "Logged.enc" in root/out, of three small files in a
// folder "Docs"; the settings it was made with come back in prefs.
QString makeLoggingArchive(const QString& root, std::unique_ptr<PreferencesModel>& prefs)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        // Each file gets its own name appended, so the three contents differ and a mixed-up
        // extraction would be seen.
        if (!writeFile(root + "/Logged/Docs/" + name, textBytes(300) + name))
            return QString();
    }
    if (!QDir().mkpath(root + "/out"))
        return QString();
    prefs = makePreferences(root + "/out");
    // With logging on, the archive keeps event rows that lastLogRow and logRowsAfter read back.
    prefs->mbr_logging = true;
    return makeArchive({root + "/Logged/"}, root + "/out", "pw", prefs.get());
}

// The event log's rows after the row `after`: their events and file ids.
struct LogRows
{
    QVariantList events;
    QVariantList fileIds;
};

// Both queries share one filter and order, so events[i] and fileIds[i] come from the same row.
LogRows logRowsAfter(const QString& archive, qint64 after)
{
    ArchiveFixtures::RawArchive raw(archive);
    return {raw.column("select c from tb where a>? order by a", {after}),
            raw.column("select d from tb where a>? order by a", {after})};
}

qint64 lastLogRow(const QString& archive)
{
    // ifnull turns the max of an empty log into 0, so logRowsAfter(archive, 0) then returns every
    // row.
    return ArchiveFixtures::RawArchive(archive).value("select ifnull(max(a), 0) from tb").toLongLong();
}

// Turns ids into the QVariantList form that RawArchive::column returns, so the two compare with
// QCOMPARE.
QVariantList fileIds(const QList<qint64>& ids)
{
    QVariantList list;
    for (const qint64 id : ids)
        list.append(id);
    return list;
}

// Sets the process umask while it lives.
class ScopedUmask
{
public:
    // umask returns the mask it replaces, which is kept to be put back.
    explicit ScopedUmask(int mask) : mbr_old(::umask(mode_t(mask))) {}
    // Restores on every exit path, including an early return from a failed QVERIFY, so later tests
    // see the process's own mask.
    ~ScopedUmask() { ::umask(mbr_old); }
    // Copying is forbidden so the old mask is put back exactly once.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t mbr_old;
};

// A folder made read-only for a test, writable again when the object goes.
class ReadOnlyFolder
{
public:
    // Makes the folder and its parents first, then leaves the owner only read and search, so
    // entries below can be looked up but not made.
    explicit ReadOnlyFolder(const QString& path)
        : mbr_path(path)
    {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Write permission comes back so QTemporaryDir can remove the folder and whatever lies below
    // it.
    ~ReadOnlyFolder() { QFile::setPermissions(mbr_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }

    // False where the run's rights let it write there all the same.
    bool holdsBack() const { return !writeFile(mbr_path + "/probe", "x"); }

private:
    QString mbr_path;
};

} // namespace

// Each slot builds its own archive and folders; a _data slot feeds its namesake one row per run.
class TestExtractJobs : public QObject
{
    Q_OBJECT

private slots:
    void wholeArchiveGoesIntoAFolderNamedAfterIt();
    void pickedFilesGoIntoTheChosenFolderBelowTheirSubFolders();
    void takenNamesGetAnUnderscoreAndOne_data();
    void takenNamesGetAnUnderscoreAndOne();
    void archiveWithoutFilesCreatesNothing();
    void emptyDestinationExtractsNextToTheArchive();
    void stopRequestsLeaveNothingPartial_data();
    void stopRequestsLeaveNothingPartial();
    void extractionFailuresAreRecorded_data();
    void extractionFailuresAreRecorded();
    void aFolderThatCannotBeMadeIsNamedOnceWithItsReason_data();
    void aFolderThatCannotBeMadeIsNamedOnceWithItsReason();
    void damageToTheHeaderOfAStreamOfItsOwnLengthIsFound();
    void refreshStoresNewVersionsOfChangedFilesOnly();
    void refreshUnderAnUnknownCipherStoresNothing();
    void deleteRemovesOnlyTheListedFiles();
    void refreshAndDeleteEndAfterTheFileInHand();
    void twoJobsRunAtOnceOnTwoArchives();
    void incompleteVersionsAreNeverWrittenOut_data();
    void incompleteVersionsAreNeverWrittenOut();
    void aVersionDeletedMeanwhileIsNamedNotCalledDamaged_data();
    void aVersionDeletedMeanwhileIsNamedNotCalledDamaged();
    void extractedFilesGetTheirStoredPermissionBits_data();
    void extractedFilesGetTheirStoredPermissionBits();
    void extractionsOfOneArchiveIntoOneFolderTakeAFolderEach();
    void aStoppedRefreshLeavesAWholeVersionOfEveryFile_data();
    void aStoppedRefreshLeavesAWholeVersionOfEveryFile();
    void aLockedArchiveMakesDeleteAndRefreshFailByName_data();
    void aLockedArchiveMakesDeleteAndRefreshFailByName();
    void filesNotReadUnderAnotherProgramsLockAreNamed();
    void deleteAndRefreshGiveTheSpaceBack_data();
    void deleteAndRefreshGiveTheSpaceBack();
    void aStoppedDeleteLeavesItsSpaceToTheNextOne();
    void aNotStoredVersionIsRefreshedOnlyFromAChangedSource();
    void oneJobExtractsFilesOfEverySettingByteForByte();
    void sameNamesAndFailuresComeInTheOrderOfTheFiles_data();
    void sameNamesAndFailuresComeInTheOrderOfTheFiles();
    void extractedEventsNameOnlyTheFilesMade();
    void eventsWaitForAnotherProgramsLock();
    void eventsNotWrittenAreNamed();
    void aRefusedPasswordIsLoggedOnceTheOtherProgramLetsGo();
};

// A whole extraction takes the first free variant of the archive's base name in the destination,
// whether a folder or a file holds the taken ones, and leaves both untouched.
void TestExtractJobs::wholeArchiveGoesIntoAFolderNamedAfterIt()
{
    Fixture f;
    QCOMPARE(f.archive, f.path("archives/QuorvexArchive.enc"));
    const QString dest = f.path("dest");
    // A folder holds the plain name and a file the _1 name, so the first run must take _2, and the
    // second, finding _2 taken by the first, must take _3.
    QVERIFY(QDir().mkpath(dest + "/QuorvexArchive"));
    QVERIFY(writeFile(dest + "/QuorvexArchive_1", "a file holds this name"));
    auto prefs = makePreferences();

    for (const QString& expectedFolder : {QString("QuorvexArchive_2"), QString("QuorvexArchive_3")}) {
        // No id list, so the whole archive is extracted into a new folder below dest.
        auto job = extractJob(prefs.get(), f.archive, "pw", dest);
        QVERIFY(job);
        SignalLog log(*job);
        QVERIFY(runJob(*job));
        QCOMPARE(job->errors(), QStringList{});
        QCOMPARE(job->outputFolder(), dest + "/" + expectedFolder);
        QCOMPARE(filesBelow(dest + "/" + expectedFolder), Fixture::expectedWhole());

        // Each of the six files, the empty one included, gives one UnArchiving and then one
        // Copying status, twelve in all.
        const int count = int(Fixture::expectedWhole().size());
        QStringList statuses;
        for (int i = 0; i < count; ++i)
            statuses << "UnArchiving" << "Copying";
        QCOMPARE(log.statuses, statuses);
        // log.files holds bare names, one per file, so d.dat shows without its folders.
        QCOMPARE(log.files.size(), count);
        QVERIFY(log.files.contains("d.dat"));
    }
    // The file that held the _1 name keeps its bytes, and the folder holding the plain name stays
    // empty.
    QCOMPARE(readFile(dest + "/QuorvexArchive_1"), QByteArray("a file holds this name"));
    QCOMPARE(QDir(dest + "/QuorvexArchive").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

// Picked files go straight into the chosen folder, with no folder named after the archive, yet
// keep the folders below the dropped folder's base: c.txt lands at Photos/2008/c.txt and notes.md,
// dropped alone, at the top.
void TestExtractJobs::pickedFilesGoIntoTheChosenFolderBelowTheirSubFolders()
{
    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    const QString dest = f.path("picked");
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), f.archive, "pw", dest, {ids.value("c.txt"), ids.value("notes.md")});
    QVERIFY(job);
    QVERIFY(runJob(*job));

    QVERIFY(job->errors().isEmpty());
    const QMap<QString, QByteArray> expected{{"Photos/2008/c.txt", textBytes(300)}, {"notes.md", "# notes\n"}};
    QCOMPARE(filesBelow(dest), expected);
}

void TestExtractJobs::takenNamesGetAnUnderscoreAndOne_data()
{
    // hiddenNames true turns unnamed files off, so each file is first written under a hidden name;
    // linkError and renameError are errno values FolderNaming is made to refuse with, 0 for none.
    QTest::addColumn<bool>("hiddenNames");
    QTest::addColumn<int>("linkError");
    QTest::addColumn<int>("renameError");
    QTest::addColumn<QString>("name");
    // In taken, a leading "@" makes a dangling link instead of a file, and a leading "+" makes the
    // entry only while the file is being written.
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");

    struct Row
    {
        const char* what;
        QString name;
        QStringList taken;
        QString expected;
    };
    // Name lengths count UTF-8 bytes. euros is 1 + 83×3 + 5 = 255 bytes, base "x€…y" of 251; with
    // "_1" it would be 257, dropping "y" gives 256, dropping one whole euro gives 253, hence 82
    // euros expected.
    const QString euro = QString(QChar(0x20AC)); // 3 bytes in UTF-8
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair in UTF-16
    // 255 bytes each, with a base of 251 bytes at most: the archive of the
    // file alone is named after its base.
    const QString euros = "x" + euro.repeated(83) + "y.abc";
    // 2 + 62×4 + 5 = 255 bytes with a 251-byte base; with "_1" it is 257, dropping "c" gives 256,
    // dropping one whole face gives 252, hence 61 faces expected.
    const QString faces = "ab" + face.repeated(62) + "c.def";
    // Long-name rows: 251 n's plus ".txt" fill 255 bytes, so "_1" costs two n's (249 left) and
    // "_1_1" four (247). "photo." plus 249 e's cuts "photo" to "pho". With base "a", one byte, the
    // base goes and the extension loses one leading byte.
    const QList<Row> rows{
        {"a.txt next to a.txt and a_1.txt", "a.txt", {"a.txt", "a_1.txt"}, "a_1_1.txt"},
        {"a name without a dot ends in a dot", "README", {"README"}, "README_1."},
        {"twice without a dot", "README", {"README", "README_1."}, "README_1_1."},
        {"a hidden name keeps its empty base", ".profile", {".profile"}, "_1.profile"},
        {"the underscore goes before the first dot", "a.tar.gz", {"a.tar.gz"}, "a_1.tar.gz"},
        {"a dangling link counts as taken", "b.txt", {"@b.txt"}, "b_1.txt"},
        // Made after the file was begun, before it is given its name.
        {"a name taken while the file is written is kept", "a.txt", {"+a.txt"}, "a_1.txt"},
        {"a link made while the file is written is kept", "b.txt", {"+@b.txt"}, "b_1.txt"},
        // Names of 255 bytes, the most a folder entry holds: the part before
        // the "_1" gives way, whole characters at a time.
        {"a 255-byte name", QString(251, 'n') + ".txt", {QString(251, 'n') + ".txt"}, QString(249, 'n') + "_1.txt"},
        {"a 255-byte name, the second time", QString(251, 'n') + ".txt",
         {QString(251, 'n') + ".txt", QString(249, 'n') + "_1.txt"}, QString(247, 'n') + "_1_1.txt"},
        {"a 255-byte name taken while the file is written", QString(251, 'n') + ".txt",
         {"+" + QString(251, 'n') + ".txt"}, QString(249, 'n') + "_1.txt"},
        {"three-byte characters are never cut", euros, {euros}, "x" + euro.repeated(82) + "_1.abc"},
        {"four-byte characters are never cut", faces, {faces}, "ab" + face.repeated(61) + "_1.def"},
        {"a long extension is kept", "photo." + QString(249, 'e'), {"photo." + QString(249, 'e')},
         "pho_1." + QString(249, 'e')},
        {"an extension longer than any free name leaves out its start", "a." + QString(253, 'e'),
         {"a." + QString(253, 'e')}, "_1." + QString(252, 'e')},
    };
    // Where the file system has no unnamed files, each file is written under a
    // hidden name first and named without replacing anything: the same names,
    // also where the file system has no hard links (VM shared folders, vfat,
    // many FUSE file systems) or not even a rename that refuses to replace.
    struct Way
    {
        const char* what;
        bool hiddenNames;
        int linkError;
        int renameError;
    };
    // The first way uses unnamed files; the rest write under a hidden name first, with hard links,
    // and then also the no-replace rename, refused with EPERM or EINVAL.
    const QList<Way> ways{
        {"", false, 0, 0},
        {"hidden names: ", true, 0, 0},
        {"no hard links (EPERM): ", true, EPERM, 0},
        {"no hard links (EINVAL): ", true, EINVAL, 0},
        {"no hard links nor no-replace rename (EPERM): ", true, EPERM, EPERM},
        {"no hard links nor no-replace rename (EINVAL): ", true, EINVAL, EINVAL},
    };
    // How a long name gives way does not depend on how it is given: those
    // rows run two ways only.
    const qsizetype shortNames = 8;
    // The first eight rows are the short names. With fifteen rows, the two ways that refuse
    // nothing give thirty runs and the four refusing ways thirty-two, 62 in all.
    for (const Way& way : ways) {
        const bool refusing = way.linkError != 0;
        // mid(0, shortNames) drops the long-name rows for every way whose links are refused.
        for (const Row& row : refusing ? rows.mid(0, shortNames) : rows)
            QTest::addRow("%s%s", way.what, row.what)
                << way.hiddenNames << way.linkError << way.renameError << row.name << row.taken << row.expected;
    }
}

void TestExtractJobs::takenNamesGetAnUnderscoreAndOne()
{
    QFETCH(bool, hiddenNames);
    QFETCH(int, linkError);
    QFETCH(int, renameError);
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);

    QTemporaryDir root;
    // The source is named exactly as the row's name and holds "stored " plus that name, so the
    // extracted copy is told apart from the "was here" files.
    QVERIFY(writeFile(root.path() + "/src/" + name, "stored " + name.toUtf8()));
    // An archive of this one file alone, named after its base.
    const QString archive = makeArchive({root.path() + "/src/" + name}, root.path(), "pw");
    QVERIFY(!archive.isEmpty());

    const QString dest = root.path() + "/dest";
    QVERIFY(QDir().mkpath(dest));
    // An "@" entry becomes a symbolic link to root/nowhere, which never exists; any other entry
    // becomes a file holding "was here".
    const auto take = [&](const QString& entry) {
        if (entry.startsWith('@'))
            return QFile::link(root.path() + "/nowhere", dest + "/" + entry.mid(1));
        return writeFile(dest + "/" + entry, "was here");
    };
    QStringList takenLater;
    // Entries marked "+" are saved, prefix stripped, for the callback below; the rest are made
    // now.
    for (const QString& entry : taken) {
        if (entry.startsWith('+'))
            takenLater.append(entry.mid(1));
        else
            QVERIFY(take(entry));
    }

    // A process-wide switch; the guard turns unnamed files back on however the test ends, so later
    // rows and tests are unaffected.
    ExtractedFile::setUnnamedFilesAllowed(!hiddenNames);
    const auto allowUnnamed = qScopeGuard([] { ExtractedFile::setUnnamedFilesAllowed(true); });
    const qint64 id = idsByName(archive, "pw").value(name);
    // Also process-wide: the errno values the link and the rename are made to fail with, reset to
    // 0 by the guard.
    FolderNaming::setRefusalsForTesting(linkError, renameError);
    const auto answerAgain = qScopeGuard([] { FolderNaming::setRefusalsForTesting(0, 0); });
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), archive, "pw", dest, {id});
    QVERIFY(job);
    // Shared so the copy captured by the callback and the test see one flag; it turns false if any
    // later entry could not be made.
    auto takenInTime = std::make_shared<bool>(true);
    // Runs at the first "Copying" status, after the file has been begun and before it gets its
    // name, so names taken then must still be seen when it is named.
    onStatus(*job, "Copying", 1, [=] {
        // take runs before the && so every entry is made even after one has failed.
        for (const QString& entry : takenLater)
            *takenInTime = take(entry) && *takenInTime;
    });
    QVERIFY(runJob(*job));
    QVERIFY(*takenInTime);
    QVERIFY(job->errors().isEmpty());

    // snapshot shows a link as "-> target"; each expected entry is taken out, and nothing may be
    // left, so no hidden or temporary name remains in dest.
    QMap<QString, QByteArray> after = snapshot(dest);
    // The extracted file sits under exactly the expected name and holds what was stored.
    QCOMPARE(after.take(expected), "stored " + name.toUtf8());
    for (const QString& entry : taken) {
        const QString plain = entry.mid(entry.startsWith('+') ? 1 : 0);
        const QString entryName = plain.mid(plain.startsWith('@') ? 1 : 0);
        QCOMPARE(after.take(entryName), plain.startsWith('@') ? "-> " + (root.path() + "/nowhere").toUtf8()
                                                              : QByteArray("was here"));
    }
    QCOMPARE(after, (QMap<QString, QByteArray>{}));
    // The dangling link was not followed: nothing was written at its target.
    QVERIFY(!QFileInfo::exists(root.path() + "/nowhere"));
}

// An archive emptied by deleting every id extracts to nothing, not even a folder named after it.
void TestExtractJobs::archiveWithoutFilesCreatesNothing()
{
    Fixture f;
    auto prefs = makePreferences();
    DeleteClass del;
    del.setPreferences(prefs.get());
    QVERIFY(del.authenticate(f.archive, "pw"));
    // Every id the archive lists, so nothing stays stored.
    del.setTargetList(idsByName(f.archive, "pw").values());
    QVERIFY(runJob(del));
    QVERIFY(idsByName(f.archive, "pw").isEmpty());

    const QString dest = f.path("dest");
    QVERIFY(QDir().mkpath(dest));
    auto job = extractJob(prefs.get(), f.archive, "pw", dest);
    QVERIFY(job);
    QVERIFY(runJob(*job));
    QVERIFY(job->errors().isEmpty());
    // dest stays empty.
    QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

// With no destination set, the whole archive goes next to the archive, into a folder named after
// it.
void TestExtractJobs::emptyDestinationExtractsNextToTheArchive()
{
    Fixture f;
    // DestPrompt with an empty folder; the check below shows mbr_destination starting empty.
    auto prefs = makePreferences(QString(), DestPrompt);
    DecryptionClass job;
    job.setPreferences(prefs.get());
    QCOMPARE(job.mbr_destination, QString());
    QVERIFY(job.authenticate(f.archive, "pw"));
    QVERIFY(runJob(job));

    QVERIFY(job.errors().isEmpty());
    QCOMPARE(job.outputFolder(), f.path("archives/QuorvexArchive"));
    QCOMPARE(filesBelow(f.path("archives/QuorvexArchive")), Fixture::expectedWhole());
}

// The stop comes at the given occurrence of a status, or before the run when the text is empty;
// a.txt, b.bin and c.txt are picked in that order, and only files copied out whole before the stop
// may remain.
void TestExtractJobs::stopRequestsLeaveNothingPartial_data()
{
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QStringList>("expectedFiles");

    // Picked in the order a.txt, b.bin, c.txt. A stop is no failure.
    QTest::newRow("cancelled before the start") << QString() << 0 << QStringList{};
    // At the first Copying, a.txt has been unpacked but not copied out, so nothing may be left.
    QTest::newRow("cancelled before the first file is copied out") << "Copying" << 1 << QStringList{};
    // By the second UnArchiving a.txt is done, so it alone remains.
    QTest::newRow("cancelled while the second file is extracted") << "UnArchiving" << 2 << QStringList{"Photos/a.txt"};
    QTest::newRow("cancelled before the last file is copied out")
        << "Copying" << 3 << QStringList{"Photos/a.txt", "Photos/b.bin"};
}

void TestExtractJobs::stopRequestsLeaveNothingPartial()
{
    QFETCH(QString, statusText);
    QFETCH(int, occurrence);
    QFETCH(QStringList, expectedFiles);

    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    const QString dest = f.path("dest");
    auto prefs = makePreferences();
    auto job =
        extractJob(prefs.get(), f.archive, "pw", dest, {ids.value("a.txt"), ids.value("b.bin"), ids.value("c.txt")});
    QVERIFY(job);
    // An empty text means the stop is asked for before the job starts.
    if (statusText.isEmpty())
        job->cancelOperation();
    else
        cancelOnStatus(*job, statusText, occurrence);
    QVERIFY(runJob(*job));

    QMap<QString, QByteArray> expected;
    for (const QString& file : expectedFiles)
        expected.insert(file, Fixture::expectedWhole().value(file));
    QCOMPARE(filesBelow(dest), expected);
    // A stop is no failure: no error is recorded for the files left out.
    QCOMPARE(job->errors(), QStringList{});
}

// Each row breaks notes.md's extraction in one way and gives the one error text expected.
void TestExtractJobs::extractionFailuresAreRecorded_data()
{
    QTest::addColumn<QString>("fault");
    // With no file row there is no name to give, so in that row the name part of the text is
    // empty.
    QTest::addColumn<QString>("expectedError");

    // notes.md alone is picked; a file dropped by itself lands in the chosen
    // folder. Nothing is ever written under its name when it fails.
    QTest::newRow("an id without a file row")
        << "no row" << "Failed to extract : its data in the archive is damaged.";
    QTest::newRow("a chunk that does not decipher")
        << "damaged chunk" << "Failed to extract notes.md: its data in the archive is damaged.";
    QTest::newRow("a chunk row missing") << "missing chunk"
                                         << "Failed to extract notes.md: its data in the archive is damaged.";
    // The reason comes from the system: a write past the file size limit fails with "File too
    // large".
    QTest::newRow("a destination that fills up midway")
        << "destination fills up"
        << "Failed to extract notes.md: could not write it to the destination (File too large).";
    QTest::newRow("a chosen folder that cannot be written")
        << "read-only folder" << "Failed to extract notes.md: could not write it to the destination (Permission denied).";
}

void TestExtractJobs::extractionFailuresAreRecorded()
{
    QFETCH(QString, fault);
    QFETCH(QString, expectedError);

    Fixture f;
    // Not const: the "no row" case swaps in an id that has no row.
    qint64 id = idsByName(f.archive, "pw").value("notes.md");
    const QString dest = f.path("dest");
    QVERIFY(QDir().mkpath(dest));
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), f.archive, "pw", dest, {id});
    QVERIFY(job);
    // Read before the run, so the job's temporary folder can be checked for leftovers afterwards.
    const QString tempFolder = job->mbr_temp_dir->absolutePath();
    // Gives dest its write permission back; the guard runs it if a check returns early, and it
    // also runs just after the job so snapshot can read dest and QTemporaryDir can remove it.
    const auto unlock = [&] { QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
    const auto unlockOnFailure = qScopeGuard(unlock);

    if (fault == "no row") {
        ArchiveFixtures::RawArchive raw(f.archive);
        // An id well above the largest one stored, so no row has it.
        id = raw.value("select max(a) from ta").toInt() + 1000;
        job->setTargetList({id});
    } else if (fault == "damaged chunk") {
        ArchiveFixtures::RawArchive raw(f.archive);
        // Every chunk row of notes.md is overwritten with 32 'A' bytes, which cannot decipher.
        QVERIFY(raw.exec("update td set d=? where b=?", {QByteArray(32, 'A'), id}));
    } else if (fault == "missing chunk") {
        ArchiveFixtures::RawArchive raw(f.archive);
        // Removes every chunk row of notes.md and leaves its file row.
        QVERIFY(raw.exec("delete from td where b=?", {id}));
    } else if (fault == "read-only folder") {
        // dest keeps read and search but loses write for its owner.
        QVERIFY(QFile::setPermissions(dest, QFile::ReadOwner | QFile::ExeOwner));
        // Where the probe can be written anyway the permissions prove nothing, so the row is
        // skipped.
        if (writeFile(dest + "/probe", "x"))
            QSKIP("running with rights that ignore folder permissions");
    }

    {
        // Files may grow to 4 bytes while the job runs: notes.md (8 bytes) is
        // cut short by the system after its first half.
        std::optional<FileSizeLimit> limit;
        // The limit lives only in this block, so it is lifted as soon as the job has run and
        // cannot cut the checks' own writes.
        if (fault == "destination fills up") {
            limit.emplace(4);
            // Fails the row outright if the limit could not be set, instead of passing without the
            // destination ever filling up.
            QVERIFY(limit->isActive());
        }
        QVERIFY(runJob(*job));
    }
    unlock();

    // Exactly one error, the row's text.
    QCOMPARE(job->errors(), QStringList{expectedError});
    // Not under its name, nor under the temporary name it was written under.
    QCOMPARE(snapshot(dest), (QMap<QString, QByteArray>{}));
    // Nothing is left in the job's folder either.
    QCOMPARE(QDir(tempFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{});
}

void TestExtractJobs::aFolderThatCannotBeMadeIsNamedOnceWithItsReason_data()
{
    QTest::addColumn<QString>("blockedBy");   // "file": a file stands at blocked; "read-only": blocked may not be written
    QTest::addColumn<QString>("blocked");     // below root
    QTest::addColumn<QString>("destination"); // below root; empty: the whole archive into root/dest
    QTest::addColumn<QString>("failedFolder");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("notExtracted"); // below src; empty: nothing was extracted
    QTest::addColumn<QStringList>("extracted");    // below the output folder

    const QStringList photos{"Photos/a.txt", "Photos/b.bin", "Photos/2008/c.txt", "Photos/2008/deep/d.dat",
                             "Photos/empty.txt"};
    // A file at dest/Photos: the five Photos files are not extracted and are listed, while
    // notes.md, at the top, extracts.
    QTest::newRow("a file where a stored sub-folder goes")
        << "file" << "dest/Photos" << "dest" << "dest/Photos" << "Not a directory" << photos
        << QStringList{"notes.md"};
    // The file stands one level deeper, so only the two files below Photos/2008 fail; the rest of
    // Photos and notes.md extract.
    QTest::newRow("a file where a deeper sub-folder goes")
        << "file" << "dest/Photos/2008" << "dest" << "dest/Photos/2008" << "Not a directory"
        << QStringList{"Photos/2008/c.txt", "Photos/2008/deep/d.dat"}
        << QStringList{"Photos/a.txt", "Photos/b.bin", "Photos/empty.txt", "notes.md"};
    // The chosen folder itself is a file: nothing can be extracted.
    QTest::newRow("a file where the chosen folder goes")
        << "file" << "dest" << "dest" << "dest" << "Not a directory" << QStringList{} << QStringList{};
    // A file stands above the chosen folder; the error names the chosen folder, dest/inner, as the
    // one that cannot be made.
    QTest::newRow("a file above the chosen folder")
        << "file" << "dest" << "dest/inner" << "dest/inner" << "Not a directory" << QStringList{} << QStringList{};
    // Picked files into a read-only dest: making dest/Photos fails, and notes.md, which goes
    // straight into dest, fails on its own.
    QTest::newRow("a chosen folder that may not be written, picked files")
        << "read-only" << "dest" << "dest" << "dest/Photos" << "Permission denied" << photos << QStringList{};
    // The whole archive into a read-only dest: the folder named after the archive cannot be made,
    // so nothing is extracted.
    QTest::newRow("a chosen folder that may not be written, whole archive")
        << "read-only" << "dest" << "" << "dest/QuorvexArchive" << "Permission denied" << QStringList{}
        << QStringList{};
}

// A folder that cannot be made is named once, with the system's reason, and
// the files that were to go into it are listed under it; the other files
// extract as ever.
void TestExtractJobs::aFolderThatCannotBeMadeIsNamedOnceWithItsReason()
{
    QFETCH(QString, blockedBy);
    QFETCH(QString, blocked);
    QFETCH(QString, destination);
    QFETCH(QString, failedFolder);
    QFETCH(QString, reason);
    QFETCH(QStringList, notExtracted);
    QFETCH(QStringList, extracted);

    Fixture f;
    // An empty destination column stands for the whole archive extracted into root/dest.
    const bool wholeArchive = destination.isEmpty();
    const QString dest = f.path(wholeArchive ? "dest" : destination);
    // Gives write permission back to blocked however the test ends, so the temporary folder can be
    // removed.
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(f.path(blocked), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (blockedBy == "file") {
        QVERIFY(writeFile(f.path(blocked), "a file stands here"));
    } else {
        QVERIFY(QDir().mkpath(f.path(blocked)));
        QVERIFY(QFile::setPermissions(f.path(blocked), QFile::ReadOwner | QFile::ExeOwner));
        // Where the probe is written anyway, folder permissions cannot be tested here, so the row
        // is skipped.
        if (writeFile(f.path(blocked) + "/probe", "x"))
            QSKIP("running with rights that pass over folder permissions; a file in the way shows the same");
    }

    auto prefs = makePreferences();
    // An empty id list extracts the whole archive; otherwise every id is picked.
    auto job = extractJob(prefs.get(), f.archive, "pw", dest,
                          wholeArchive ? QList<qint64>{} : idsByName(f.archive, "pw").values());
    QVERIFY(job);
    QVERIFY(runJob(*job));

    // In the read-only row with picked files, notes.md's own failure comes before the folder's
    // error, so it is expected first.
    QStringList expectedErrors;
    // Files that go straight into a chosen folder that may not be written fail one by one.
    if (blockedBy == "read-only" && !wholeArchive)
        expectedErrors.append("Failed to extract notes.md: could not write it to the destination (Permission denied).");
    // One message per folder: its path, the system's reason, then either a closing sentence or the
    // list of stored paths.
    const QString head = QString("Could not make the folder %1 (%2). ").arg(f.path(failedFolder), reason);
    if (notExtracted.isEmpty()) {
        expectedErrors.append(head + "Nothing was extracted.");
    } else {
        QStringList paths;
        for (const QString& file : std::as_const(notExtracted))
            paths.append(f.src(file));
        // The folder's error sits right after any error already expected; value() gives an empty
        // string when it is missing, which then fails the comparison.
        const QString text = job->errors().value(expectedErrors.size());
        // Listed in the archive's order.
        QStringList listed = text.split('\n').mid(1);
        // The lines after the head are the stored paths. Both sides are sorted, so this proves
        // only the same set; the exact text, order included, is then taken from the job's own.
        std::sort(listed.begin(), listed.end());
        std::sort(paths.begin(), paths.end());
        QCOMPARE(listed, paths);
        expectedErrors.append(head + "These files were not extracted:\n" + text.section('\n', 1));
    }
    QCOMPARE(job->errors(), expectedErrors);

    QMap<QString, QByteArray> expectedFiles;
    const QMap<QString, QByteArray> whole = Fixture::expectedWhole();
    for (const QString& file : std::as_const(extracted))
        expectedFiles.insert(file, whole.value(file));
    // A file in the way stays where it was and shows among the files below dest, keyed without
    // "dest/", unless it is dest itself or stands above it, where it is no file below dest.
    if (blockedBy == "file" && !wholeArchive && dest != f.path(blocked) && !dest.startsWith(f.path(blocked) + "/"))
        expectedFiles.insert(blocked.mid(QString("dest/").size()), "a file stands here");
    // Only the files the row lists as extracted, plus any blocking file, lie below dest.
    QCOMPARE(filesBelow(f.path("dest")), expectedFiles);
}

// Files whose bzip2 stream is exactly as long as they are, one chunk each: a
// byte flipped in the first cipher block destroys the stream's header, and the
// chunk is as long as one kept as it was would be.
void TestExtractJobs::damageToTheHeaderOfAStreamOfItsOwnLengthIsFound()
{
    QTemporaryDir root;
    // Contents whose bzip2 stream is as long as the contents themselves; the checks below confirm
    // the 146 and 4096 bytes.
    const QByteArray note = TestFiles::bzip2ToItsOwnLength(146);
    const QByteArray page = TestFiles::bzip2ToItsOwnLength(4096);
    QCOMPARE(note.size(), 146);
    QCOMPARE(page.size(), 4096);
    QVERIFY(writeFile(root.filePath("src/note.txt"), note));
    QVERIFY(writeFile(root.filePath("src/page.txt"), page));
    QVERIFY(QDir().mkpath(root.filePath("out")));
    auto prefs = makePreferences(root.filePath("out"));
    // Type 2 at strength 9 with chunk setting 12; the count check below confirms that each file is
    // stored as one chunk row.
    prefs->mbr_compression_type = 2;
    prefs->mbr_compression_strength = 9;
    prefs->mbr_chunk = 12;
    const QString archive =
        makeArchive({root.filePath("src/note.txt"), root.filePath("src/page.txt")}, root.filePath("out"), "pw",
                    prefs.get());
    QVERIFY(!archive.isEmpty());

    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    {
        ArchiveFixtures::RawArchive raw(archive);
        for (const qint64 id : ids) {
            // One chunk row per file, as the damage below assumes.
            QCOMPARE(raw.value("select count(*) from td where b=?", {id}).toInt(), 1);
            QByteArray stored = raw.value("select d from td where b=?", {id}).toByteArray();
            // Flips the lowest bit of byte 5; the row keeps its length, so the stored size alone
            // cannot reveal the damage.
            stored[5] = char(stored.at(5) ^ 0x01);
            QVERIFY(raw.exec("update td set d=? where b=?", {stored, id}));
        }
    }

    const QString dest = root.filePath("dest");
    QVERIFY(QDir().mkpath(dest));
    auto job = extractJob(prefs.get(), archive, "pw", dest, ids.values());
    QVERIFY(job);
    QVERIFY(runJob(*job));
    QStringList errors = job->errors();
    // Sorted, since the order of the two errors is not what is tested here.
    errors.sort();
    QCOMPARE(errors, (QStringList{"Failed to extract note.txt: its data in the archive is damaged.",
                                  "Failed to extract page.txt: its data in the archive is damaged."}));
    // Neither damaged file is left in dest under any name.
    QCOMPARE(snapshot(dest), (QMap<QString, QByteArray>{}));
}

// A refresh stores a new version only of the changed b.bin, under the cipher list it is given, and
// retires the old one.
void TestExtractJobs::refreshStoresNewVersionsOfChangedFilesOnly()
{
    Fixture f;
    const QMap<QString, qint64> before = idsByName(f.archive, "pw");

    // b.bin changes (and is newer than what the archive holds); the rest does not.
    const QByteArray changed = randomBytes(4100, 99);
    // 4100 random bytes with seed 99, another size and seed than the stored 3000 with seed 1.
    QVERIFY(changeSource(f.src("Photos/b.bin"), changed));

    auto prefs = makePreferences();
    // The refresh's cipher list; the new version's row, read below, must show the 7 from this
    // list.
    prefs->mbr_encryption_types = {7, 1};
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(f.archive, "pw"));
    SignalLog log(job);
    QVERIFY(runJob(job));

    QVERIFY(job.errors().isEmpty());
    // One "Refreshing Archive" status per file in the archive, six, changed or not, and no file
    // names reported.
    QCOMPARE(log.statuses, QStringList(before.size(), "Refreshing Archive"));
    QVERIFY(log.files.isEmpty());

    const QMap<QString, qint64> after = idsByName(f.archive, "pw");
    // The same names survive; only b.bin gets a new, higher id, while every other file keeps its
    // id.
    QCOMPARE(after.keys(), before.keys());
    for (const QString& name : after.keys()) {
        if (name == "b.bin")
            QVERIFY(after.value(name) > before.value(name));
        else
            QCOMPARE(after.value(name), before.value(name));
    }
    ArchiveFixtures::RawArchive raw(f.archive);
    // The old version's row is marked StatusDeleted and keeps no chunk rows.
    QCOMPARE(raw.value("select q from ta where a=?", {before.value("b.bin")}).toInt(), int(StatusDeleted));
    QCOMPARE(raw.value("select count(*) from td where b=?", {before.value("b.bin")}).toInt(), 0);
    QCOMPARE(raw.value("select l from ta where a=?", {after.value("b.bin")}).toInt() - after.value("b.bin"), 7);

    // A whole extraction then gives back the new b.bin and everything else as stored.
    auto extract = extractJob(prefs.get(), f.archive, "pw", f.path("dest"));
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QMap<QString, QByteArray> expected = Fixture::expectedWhole();
    expected["Photos/b.bin"] = changed;
    QCOMPARE(filesBelow(f.path("dest/QuorvexArchive")), expected);
}

// An unknown cipher number stops the refresh before anything is stored: the archive file stays
// byte for byte as before.
void TestExtractJobs::refreshUnderAnUnknownCipherStoresNothing()
{
    Fixture f;
    QVERIFY(changeSource(f.src("Photos/b.bin"), randomBytes(4100, 98)));
    const QByteArray before = readFile(f.archive);

    auto prefs = makePreferences();
    // 64 is a cipher number the job does not know; the error names it.
    prefs->mbr_encryption_types = {7, 64};
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(f.archive, "pw"));
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(), QStringList{"The cipher number 64 is unknown: nothing was stored."});
    QCOMPARE(readFile(f.archive), before);
}

// A delete without targets changes nothing; with targets it removes exactly those files and their
// chunk rows.
void TestExtractJobs::deleteRemovesOnlyTheListedFiles()
{
    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    auto prefs = makePreferences();

    {
        // No target list is set: no status is given and no id changes.
        DeleteClass nothing;
        nothing.setPreferences(prefs.get());
        QVERIFY(nothing.authenticate(f.archive, "pw"));
        SignalLog log(nothing);
        QVERIFY(runJob(nothing));
        QVERIFY(log.statuses.isEmpty());
        QCOMPARE(idsByName(f.archive, "pw"), ids);
    }

    DeleteClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(f.archive, "pw"));
    job.setTargetList({ids.value("a.txt"), ids.value("d.dat")});
    SignalLog log(job);
    QVERIFY(runJob(job));
    QVERIFY(job.errors().isEmpty());
    // One "Deleting File(s)" status per target.
    QCOMPARE(log.statuses, (QStringList{"Deleting File(s)", "Deleting File(s)"}));

    QMap<QString, qint64> left = ids;
    left.remove("a.txt");
    left.remove("d.dat");
    QCOMPARE(idsByName(f.archive, "pw"), left);
    ArchiveFixtures::RawArchive raw(f.archive);
    // a.txt's chunk rows are gone too, not only its entry in the listing.
    QCOMPARE(raw.value("select count(*) from td where b=?", {ids.value("a.txt")}).toInt(), 0);

    auto extract = extractJob(prefs.get(), f.archive, "pw", f.path("dest"));
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QMap<QString, QByteArray> expected = Fixture::expectedWhole();
    expected.remove("Photos/a.txt");
    expected.remove("Photos/2008/deep/d.dat");
    QCOMPARE(filesBelow(f.path("dest/QuorvexArchive")), expected);
}

// A stop request ends both jobs once the file in hand is done: files after it
// are left as they were, even when they would have changed.
void TestExtractJobs::refreshAndDeleteEndAfterTheFileInHand()
{
    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    QVERIFY(changeSource(f.src("Photos/a.txt"), "a.txt, changed"));
    QVERIFY(changeSource(f.src("Photos/2008/c.txt"), "c.txt, changed"));
    auto prefs = makePreferences();

    // The stop comes with the unchanged b.bin, between the two changed files.
    FreshenClass refresh;
    refresh.setPreferences(prefs.get());
    QVERIFY(refresh.authenticate(f.archive, "pw"));
    refresh.setTargetList({ids.value("a.txt"), ids.value("b.bin"), ids.value("c.txt")});
    // The stop comes at the second status, b.bin's: a.txt has been refreshed, b.bin finishes
    // unchanged, and c.txt, though changed, is never reached.
    cancelOnStatus(refresh, "Refreshing Archive", 2);
    SignalLog refreshLog(refresh);
    QVERIFY(runJob(refresh));
    // Only two statuses: none is given for c.txt.
    QCOMPARE(refreshLog.statuses, QStringList(2, "Refreshing Archive"));

    const QMap<QString, qint64> refreshed = idsByName(f.archive, "pw");
    QCOMPARE(refreshed.keys(), ids.keys());
    // a.txt has a new id; b.bin and c.txt keep theirs.
    QVERIFY(refreshed.value("a.txt") > ids.value("a.txt"));
    QCOMPARE(refreshed.value("b.bin"), ids.value("b.bin"));
    QCOMPARE(refreshed.value("c.txt"), ids.value("c.txt"));

    DeleteClass del;
    del.setPreferences(prefs.get());
    QVERIFY(del.authenticate(f.archive, "pw"));
    del.setTargetList({refreshed.value("a.txt"), refreshed.value("b.bin"), refreshed.value("c.txt")});
    // Stopped at the second status: a.txt and b.bin go, c.txt stays.
    cancelOnStatus(del, "Deleting File(s)", 2);
    SignalLog deleteLog(del);
    QVERIFY(runJob(del));
    QCOMPARE(deleteLog.statuses, QStringList(2, "Deleting File(s)"));

    QMap<QString, qint64> left = refreshed;
    left.remove("a.txt");
    left.remove("b.bin");
    QCOMPARE(idsByName(f.archive, "pw"), left);
}

// Two stores, then two extractions, run at the same time on two archives, and each ends whole.
void TestExtractJobs::twoJobsRunAtOnceOnTwoArchives()
{
    QTemporaryDir root;
    // Each big file mixes random and text bytes, 600,000 bytes in all, so it spans many chunks
    // under chunk setting 12.
    const QByteArray big1 = randomBytes(300000, 5) + textBytes(300000);
    const QByteArray big2 = textBytes(250000) + randomBytes(350000, 6);
    QVERIFY(writeFile(root.path() + "/one/Alpha/big.bin", big1));
    QVERIFY(writeFile(root.path() + "/one/Alpha/small.txt", "alpha"));
    QVERIFY(writeFile(root.path() + "/two/Beta/big.bin", big2));
    QVERIFY(writeFile(root.path() + "/two/Beta/sub/small.txt", "beta"));
    const QString out = root.path() + "/out";
    QVERIFY(QDir().mkpath(out));

    auto prefs = makePreferences(out);
    prefs->mbr_chunk = 12;
    EncryptionClass first, second;
    // Each job drops one folder, and its archive is named after that folder: Alpha.enc and
    // Beta.enc.
    for (auto [job, path] : {std::pair{&first, QString("/one/Alpha/")}, std::pair{&second, QString("/two/Beta/")}}) {
        job->setPreferences(prefs.get());
        job->mbr_targets = {root.path() + path};
        job->mbr_password = "pw";
    }
    // runJobs runs both jobs at once and returns once both have ended.
    QVERIFY(runJobs({&first, &second}));
    QVERIFY(first.errors().isEmpty());
    QVERIFY(second.errors().isEmpty());
    QCOMPARE(first.savedArchivePath(), out + "/Alpha.enc");
    QCOMPARE(second.savedArchivePath(), out + "/Beta.enc");

    // Both extractions share x, but each goes into a folder named after its archive and keeps the
    // dropped folder's name below it, hence Alpha/Alpha and Beta/Beta.
    auto x1 = extractJob(prefs.get(), out + "/Alpha.enc", "pw", root.path() + "/x");
    auto x2 = extractJob(prefs.get(), out + "/Beta.enc", "pw", root.path() + "/x");
    QVERIFY(x1 && x2);
    QVERIFY(runJobs({x1.get(), x2.get()}));
    QVERIFY(x1->errors().isEmpty());
    QVERIFY(x2->errors().isEmpty());
    const QMap<QString, QByteArray> expected{
        {"Alpha/Alpha/big.bin", big1},
        {"Alpha/Alpha/small.txt", "alpha"},
        {"Beta/Beta/big.bin", big2},
        {"Beta/Beta/sub/small.txt", "beta"},
    };
    QCOMPARE(filesBelow(root.path() + "/x"), expected);
}

// status is written over b.bin's row; chunksKept deletes the chunk rows numbered from it upward,
// and -1 deletes none.
void TestExtractJobs::incompleteVersionsAreNeverWrittenOut_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("chunksKept"); // of b.bin's twelve; -1 for all
    QTest::addColumn<bool>("wholeArchive");

    // A killed store: five chunks kept, the rest removed.
    QTest::newRow("left in progress by a killed program with some chunks, whole archive")
        << int(StatusInProgress) << 5 << true;
    // Even with every chunk kept, an in-progress status keeps the file from being written out.
    QTest::newRow("left in progress with every chunk, picked") << int(StatusInProgress) << -1 << false;
    // 0 removes every chunk, as for a store that never read its source.
    QTest::newRow("source unreadable when stored, whole archive") << int(StatusUnreadable) << 0 << true;
    QTest::newRow("source not copied when stored, picked") << int(StatusCopyFailed) << 0 << false;
}

void TestExtractJobs::incompleteVersionsAreNeverWrittenOut()
{
    QFETCH(int, status);
    QFETCH(int, chunksKept);
    QFETCH(bool, wholeArchive);

    Fixture f;
    const qint64 id = idsByName(f.archive, "pw").value("b.bin");
    {
        ArchiveFixtures::RawArchive raw(f.archive);
        // Sets b.bin's q to the row's status.
        QVERIFY(raw.exec("update ta set q=? where a=?", {status, id}));
        // Deletes the chunks numbered from chunksKept upward; with 0 that is every chunk.
        if (chunksKept >= 0)
            QVERIFY(raw.exec("delete from td where b=? and c>=?", {id, chunksKept}));
    }

    // Not offered as a file in the archive's listing, only as not stored...
    const QStringList entries = JobHarness::listing(f.archive, "pw");
    // The listing keeps six entries, b.bin's marked "(not stored)" instead of being listed as a
    // file.
    QCOMPARE(entries.size(), Fixture::expectedWhole().size());
    QVERIFY(!entries.contains("/Photos/b.bin"));
    QVERIFY(entries.contains("/Photos/b.bin (not stored)"));

    // ...and never written out, but named.
    const QString dest = f.path("dest");
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), f.archive, "pw", dest, wholeArchive ? QList<qint64>{} : QList<qint64>{id});
    QVERIFY(job);
    QVERIFY(runJob(*job));
    // One error lists b.bin's stored path under its own heading.
    QCOMPARE(job->errors(), QStringList{"These files were never stored whole, and were not extracted:\n"
                                        + f.src("Photos/b.bin")});
    // With b.bin alone picked, nothing is left to extract, so dest is never made.
    if (!wholeArchive) {
        // Nothing was left to extract, so nothing was made.
        QVERIFY(!QFileInfo::exists(dest));
        return;
    }
    QMap<QString, QByteArray> expected = Fixture::expectedWhole();
    expected.remove("Photos/b.bin");
    QCOMPARE(filesBelow(dest + "/QuorvexArchive"), expected);
    // The byte total counts only files extracted: 1000 + 300 + 700 + 8 = 2008, without b.bin's
    // 3000, and the empty file adds 0.
    QCOMPARE(job->mbr_total_bytes.load(), qint64(1000 + 300 + 700 + 8));
}

// The other program either deletes c.txt or refreshes it to a newer version.
void TestExtractJobs::aVersionDeletedMeanwhileIsNamedNotCalledDamaged_data()
{
    QTest::addColumn<bool>("deleting");

    QTest::newRow("deleted by another program") << true;
    QTest::newRow("refreshed by another program") << false;
}

// Another program deletes (or refreshes) c.txt while a.txt is extracted. Its
// change commits as soon as the extraction lets go of its batch of reads, and
// c.txt's turn comes after that: its row says deleted and its chunks are gone.
void TestExtractJobs::aVersionDeletedMeanwhileIsNamedNotCalledDamaged()
{
    QFETCH(bool, deleting);

    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    auto prefs = makePreferences();
    std::unique_ptr<DecryptionClass> other;
    if (deleting) {
        other = std::make_unique<DeleteClass>();
    } else {
        // c.txt's source must change first, or the refresh would find it unchanged and store
        // nothing.
        QVERIFY(changeSource(f.src("Photos/2008/c.txt"), "c.txt, changed"));
        other = std::make_unique<FreshenClass>();
    }
    other->setPreferences(prefs.get());
    QVERIFY(other->authenticate(f.archive, "pw"));
    // The other job is aimed at c.txt alone and only started from the callback.
    other->setTargetList({ids.value("c.txt")});

    const QString dest = f.path("dest");
    auto job =
        extractJob(prefs.get(), f.archive, "pw", dest, {ids.value("a.txt"), ids.value("b.bin"), ids.value("c.txt")});
    QVERIFY(job);
    auto waiting = std::make_shared<bool>(false);
    // Runs when a.txt is reached: the other job starts, its commit is waited for until pending,
    // and the extraction is held 300 ms more so that the commit lands before c.txt's turn.
    onFile(*job, "a.txt", [&other, archive = f.archive, waiting] {
        // start() runs the other job on its own thread, so this callback does not block on it.
        other->start();
        // The other program has its change ready and waits to commit it once
        // it has the archive to itself: from then on, no new read gets in.
        *waiting = waitForPendingWriter(archive);
        // Longer than the extraction keeps one batch of reads.
        QThread::msleep(300);
    });
    QVERIFY(runJob(*job));
    // Waits up to 60 s for the other job to end before its errors are read.
    QVERIFY(other->wait(60000));
    // Without a pending writer seen, the order of events the test relies on never happened.
    QVERIFY(*waiting);
    QCOMPARE(other->errors(), QStringList{});

    // A refreshed file is not gone: its newer version is stored.
    const QString deleted = "These files were deleted from the archive since the list was read, and were not "
                            "extracted:\n";
    const QString replaced = "These files were replaced in the archive by a newer version since the list was read, "
                             "and were not extracted; the newer version is stored, and is listed when the archive is "
                             "listed again:\n";
    // One error naming c.txt's stored path, under the heading for a deleted or a replaced version.
    QCOMPARE(job->errors(), QStringList{(deleting ? deleted : replaced) + f.src("Photos/2008/c.txt")});
    const QMap<QString, QByteArray> expected{{"Photos/a.txt", textBytes(1000)}, {"Photos/b.bin", randomBytes(3000, 1)}};
    QCOMPARE(filesBelow(dest), expected);
    // Hidden entries included: no temporary name was left in Photos.
    QCOMPARE(QDir(dest + "/Photos").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"a.txt", "b.bin"}));
    // A refreshed c.txt is still listed, under its new id; a deleted one is not.
    QCOMPARE(idsByName(f.archive, "pw").contains("c.txt"), !deleting);
}

// sourceMode is set on the source before it is stored, umask only while it is extracted.
void TestExtractJobs::extractedFilesGetTheirStoredPermissionBits_data()
{
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("umask");
    // When not -1, storedFlags is written as it stands over the row's g column.
    QTest::addColumn<int>("storedFlags"); // written over the row's flags; -1 keeps them
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("a private file stays private") << 0600 << 022 << -1 << 0600;
    QTest::newRow("a script keeps its execute bit") << 0700 << 022 << -1 << 0700;
    QTest::newRow("a plain file comes back as it was") << 0644 << 022 << -1 << 0644;
    QTest::newRow("a read-only file stays read-only") << 0444 << 022 << -1 << 0444;
    // 0755 under umask 077: 0755 & ~077 = 0700.
    QTest::newRow("the umask closes what the file had open") << 0755 << 077 << -1 << 0700;
    QTest::newRow("group bits under a group-friendly umask") << 0664 << 002 << -1 << 0664;
    // A source with mode 0000 can be stored only where the run's rights pass over permissions, so
    // elsewhere the access check below skips this row.
    QTest::newRow("a file nobody may open comes back for its owner alone") << 0000 << 022 << -1 << 0600;
    // With g set to 0 the file comes back as 0600.
    QTest::newRow("a row without a mode bit comes back for its owner alone") << 0700 << 022 << 0 << 0600;
    QTest::newRow("flags no permission has keep the default") << 0700 << 022 << 0x18000 << 0644;
}

void TestExtractJobs::extractedFilesGetTheirStoredPermissionBits()
{
    QFETCH(int, sourceMode);
    QFETCH(int, umask);
    QFETCH(int, storedFlags);
    QFETCH(int, expectedMode);

    QTemporaryDir root;
    const QString source = root.path() + "/src/tool.sh";
    QVERIFY(writeFile(source, "#!/bin/sh\necho hi\n"));
    // chmod is called directly so the exact mode, zero bits included, is set.
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), mode_t(sourceMode)), 0);
    // access checks whether the running user may read the file; one that cannot be read cannot be
    // stored, so the row is skipped.
    if (::access(QFile::encodeName(source).constData(), R_OK) != 0)
        QSKIP("the file cannot be read to be stored: only a user whose rights pass over permissions can");
    const QString archive = makeArchive({source}, root.path(), "pw");
    QVERIFY(!archive.isEmpty());
    const qint64 id = idsByName(archive, "pw").value("tool.sh");
    // Overwrites only this file's row, before any extraction.
    if (storedFlags >= 0) {
        ArchiveFixtures::RawArchive raw(archive);
        QVERIFY(raw.exec("update ta set g=? where a=?", {storedFlags, id}));
    }

    const QString dest = root.path() + "/dest";
    // The mask is set after the archive is made, so it acts only on the extraction, and is put
    // back when the test ends.
    ScopedUmask mask(umask);
    auto prefs = makePreferences();
    auto job = extractJob(prefs.get(), archive, "pw", dest, {id});
    QVERIFY(job);
    QVERIFY(runJob(*job));
    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(readFile(dest + "/tool.sh"), QByteArray("#!/bin/sh\necho hi\n"));
    // Compared as octal strings so a failure shows modes such as 700 and 644.
    QCOMPARE(QString::number(TestFiles::modeOf(dest + "/tool.sh"), 8), QString::number(expectedMode, 8));
}

// Three whole extractions of one archive into one folder, run at once, each take a folder of their
// own.
void TestExtractJobs::extractionsOfOneArchiveIntoOneFolderTakeAFolderEach()
{
    Fixture f;
    const QString dest = f.path("dest");
    auto prefs = makePreferences();
    QList<std::shared_ptr<DecryptionClass>> jobs;
    QList<EngineClass*> running;
    // The shared pointers keep each job alive; runJobs takes the bare pointers.
    for (int i = 0; i < 3; ++i) {
        jobs.append(extractJob(prefs.get(), f.archive, "pw", dest));
        QVERIFY(jobs.last());
        running.append(jobs.last().get());
    }
    QVERIFY(runJobs(running));

    QStringList folders;
    for (const auto& job : std::as_const(jobs)) {
        QCOMPARE(job->errors(), QStringList{});
        folders.append(QFileInfo(job->outputFolder()).fileName());
        QCOMPARE(filesBelow(job->outputFolder()), Fixture::expectedWhole());
    }
    // Sorted, since which job gets which name is not fixed; the names must be the plain one, _1
    // and _2, each holding the whole archive.
    folders.sort();
    QCOMPARE(folders, (QStringList{"QuorvexArchive", "QuorvexArchive_1", "QuorvexArchive_2"}));
}

void TestExtractJobs::aStoppedRefreshLeavesAWholeVersionOfEveryFile_data()
{
    // newContent is a.txt's new bytes; refreshed tells whether a.txt gets its new version before
    // the stop takes hold.
    QTest::addColumn<QByteArray>("newContent");
    QTest::addColumn<bool>("refreshed");

    // a.txt and c.txt have both changed; the stop comes as a.txt is refreshed.
    QTest::newRow("stopped in the middle of the new version: the old one stays")
        << textBytes(2000) << false;
    // An empty file stores no chunk, so its store ends however late the stop comes.
    QTest::newRow("stopped as the new version is completed: it is whole, with its types")
        << QByteArray() << true;
}

void TestExtractJobs::aStoppedRefreshLeavesAWholeVersionOfEveryFile()
{
    QFETCH(QByteArray, newContent);
    QFETCH(bool, refreshed);

    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    QVERIFY(changeSource(f.src("Photos/a.txt"), newContent));
    QVERIFY(changeSource(f.src("Photos/2008/c.txt"), "c.txt, changed"));

    auto prefs = makePreferences();
    // The list starts with 7, so a refreshed a.txt can be told from the version kept, whose stored
    // cipher reads 5 below.
    prefs->mbr_encryption_types = {7, 1};
    FreshenClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(f.archive, "pw"));
    job.setTargetList({ids.value("a.txt"), ids.value("c.txt")});
    // The stop comes at the first status, a.txt's; c.txt, changed too, is never refreshed.
    cancelOnStatus(job, "Refreshing Archive", 1);
    QVERIFY(runJob(job));
    // A stop is no failure.
    QCOMPARE(job.errors(), QStringList{});

    const QMap<QString, qint64> after = idsByName(f.archive, "pw");
    // a.txt has a new id only when its new version was completed.
    QCOMPARE(after.value("a.txt") != ids.value("a.txt"), refreshed);
    QCOMPARE(after.value("c.txt"), ids.value("c.txt"));
    {
        ArchiveFixtures::RawArchive raw(f.archive);
        // No row is left in any status but archived or deleted, so no half-made version stays
        // behind.
        QCOMPARE(raw.value("select count(*) from ta where q not in (?, ?)", {int(StatusArchived), int(StatusDeleted)})
                     .toInt(),
                 0);
    }
    // The stored cipher of the listed a.txt is 7 for the new version, 5 for the one kept.
    QCOMPARE(storedTypes(f.archive, "pw", after.value("a.txt")).cipher, refreshed ? 7 : 5);

    auto extract = extractJob(prefs.get(), f.archive, "pw", f.path("dest"));
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList{});
    QMap<QString, QByteArray> expected = Fixture::expectedWhole();
    if (refreshed)
        expected["Photos/a.txt"] = newContent;
    QCOMPARE(filesBelow(f.path("dest/QuorvexArchive")), expected);
}

// Each text is filled with the stored path of notes.md and the archive's path.
void TestExtractJobs::aLockedArchiveMakesDeleteAndRefreshFailByName_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("delete") << true
                            << "Failed to delete %1 from the archive: another program is using the archive %2; close "
                               "that program and try again.";
    QTest::newRow("refresh") << false
                             << "Failed to refresh %1: another program is using the archive %2; close that program "
                                "and try again. The version already in the archive is kept.";
}

// Another program reads the archive in a transaction of its own, so the job
// cannot commit; it reports the file and leaves the archive as it was.
void TestExtractJobs::aLockedArchiveMakesDeleteAndRefreshFailByName()
{
    QFETCH(bool, deleting);
    QFETCH(QString, expectedError);

    Fixture f;
    const QMap<QString, qint64> ids = idsByName(f.archive, "pw");
    // notes.md's source changes so the refresh has something to commit.
    QVERIFY(changeSource(f.src("notes.md"), "# notes, changed\n"));
    auto prefs = makePreferences();
    // Both runs need a fresh job; a failed password check gives null, which the QVERIFYs catch.
    const auto makeJob = [&]() -> std::unique_ptr<DecryptionClass> {
        std::unique_ptr<DecryptionClass> job;
        if (deleting)
            job = std::make_unique<DeleteClass>();
        else
            job = std::make_unique<FreshenClass>();
        job->setPreferences(prefs.get());
        if (!job->authenticate(f.archive, "pw"))
            return nullptr;
        job->setTargetList({ids.value("notes.md")});
        return job;
    };

    // The archive's bytes beforehand, to prove the failed job wrote nothing.
    const QByteArray before = readFile(f.archive);
    {
        ArchiveFixtures::RawArchive reader(f.archive);
        // An SQLite transaction begun this way takes its shared lock only at its first read, so
        // the count query below is what makes the reader hold the archive.
        QVERIFY(reader.db().transaction());
        QCOMPARE(reader.value("select count(*) from ta").toInt(), ids.size());
        // The job is made and its password checked while the reader holds its lock: reading is
        // shared, only the commit is refused.
        auto job = makeJob();
        QVERIFY(job);
        QVERIFY(runJob(*job));
        QCOMPARE(job->errors(), QStringList{expectedError.arg(f.src("notes.md"), f.archive)});
        // The rollback lets go of the lock before the archive's bytes are compared.
        QVERIFY(reader.db().rollback());
    }
    QCOMPARE(readFile(f.archive), before);

    // Once the other program lets go, the same job goes through.
    auto job = makeJob();
    QVERIFY(job);
    QVERIFY(runJob(*job));
    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(idsByName(f.archive, "pw").contains("notes.md"), !deleting);
}

// Another program takes the archive for itself while a whole archive is
// extracted, and keeps it longer than the job waits for a read: the files whose
// rows could not be read then are named by their stored paths, once the job
// is through; every other file is made.
void TestExtractJobs::filesNotReadUnderAnotherProgramsLockAreNamed()
{
    QTemporaryDir root;
    QMap<QString, QByteArray> sources;
    // 200 files, f000.txt to f199.txt, of 100 to 299 bytes; zero-padding to three digits keeps
    // name order equal to number order.
    for (int i = 0; i < 200; ++i) {
        const QString name = QString("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        sources.insert(name, textBytes(100 + i));
        QVERIFY(writeFile(root.path() + "/src/" + name, sources.value(name)));
    }
    QVERIFY(QDir().mkpath(root.path() + "/archives"));
    auto prefs = makePreferences();
    const QString archive = makeArchive({root.path() + "/src/"}, root.path() + "/archives", "pw", prefs.get());
    QVERIFY(!archive.isEmpty());

    auto job = extractJob(prefs.get(), archive, "pw", root.path() + "/out");
    QVERIFY(job);
    std::optional<std::thread> holder;
    std::atomic<bool> held{false};
    bool pending = false;
    // When f010.txt is reached, a thread asks for the archive to itself; the callback waits until
    // that writer is pending, then 300 ms more, so the extraction runs into the lock.
    onFile(*job, "f010.txt", [&] {
        holder.emplace([&held, archive] {
            const QString name = QStringLiteral("lockHolder");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(archive);
                // A 20 s busy timeout lets BEGIN EXCLUSIVE wait for the job's current batch of
                // reads to end.
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=20000"));
                QSqlQuery query(db);
                if (db.open() && query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
                    // Atomic, since it is set on the holder's thread and read on the test's; the
                    // lock is then kept 5 s, longer than the job waits for a read, so some rows
                    // cannot be read.
                    held = true;
                    // Longer than the job's waits for a read.
                    QThread::msleep(5000);
                    query.exec(QStringLiteral("COMMIT"));
                }
                // The query is finished and the connection closed before its handle leaves scope,
                // then removed by name.
                query.finish();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        // The other program waits for the job's batch of reads to end, and
        // no new read gets in from then on.
        pending = waitForPendingWriter(archive);
        // Longer than the extraction keeps one batch of reads.
        QThread::msleep(300);
    });
    QVERIFY(runJob(*job));
    QVERIFY(holder);
    // Joined before held is read.
    holder->join();
    QVERIFY(pending);
    QVERIFY(held);

    const QString prefix = QString("These files could not be read from the archive, and were not extracted (another "
                                   "program is using the archive %1; close that program and try again):\n")
                               .arg(archive);
    QCOMPARE(job->errors().size(), 1);
    const QString text = job->errors().constFirst();
    // The whole text is printed if the prefix differs.
    QVERIFY2(text.startsWith(prefix), qPrintable(text));
    const QStringList named = text.mid(prefix.size()).split('\n');
    QVERIFY(!named.isEmpty());
    // The whole archive goes into a folder named after the archive's complete base name.
    const QMap<QString, QByteArray> made = filesBelow(root.path() + "/out/" + QFileInfo(archive).completeBaseName());
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        const QString stored = root.path() + "/src/" + it.key();
        // Each source is either made, with its exact bytes, or named by its stored path, never
        // both.
        QVERIFY2(made.contains("src/" + it.key()) != named.contains(stored), qPrintable(it.key()));
        if (made.contains("src/" + it.key()))
            QCOMPARE(made.value("src/" + it.key()), it.value());
    }
    // Made and named add up to the 200 sources, so the named list holds nothing else.
    QCOMPARE(made.size() + named.size(), sources.size());
}

// Each of delete and refresh runs on an archive in this build's layout and on one in the older
// layout.
void TestExtractJobs::deleteAndRefreshGiveTheSpaceBack_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<bool>("olderLayout");

    QTest::newRow("delete, archive of this build") << true << false;
    QTest::newRow("delete, archive of an older build") << true << true;
    QTest::newRow("refresh, archive of this build") << false << false;
    QTest::newRow("refresh, archive of an older build") << false << true;
}

// Once the job's removal has committed, the archive shrinks by what went and
// keeps no byte of it; an older build's archive is rewritten once for it,
// which the job says while it runs.
void TestExtractJobs::deleteAndRefreshGiveTheSpaceBack()
{
    QFETCH(bool, deleting);
    QFETCH(bool, olderLayout);

    QTemporaryDir root;
    std::unique_ptr<PreferencesModel> prefs;
    const QString archive = makeBigArchive(root.path(), prefs);
    QVERIFY(!archive.isEmpty());
    // Rewrites the archive into the older layout first; the job must then rewrite it once, which
    // adds RewriteStatus to the statuses.
    if (olderLayout)
        QVERIFY(ArchiveFixtures::rewriteInOlderLayout(archive));
    const qint64 bigId = idsByName(archive, "pw").value("big.bin");
    const QList<QByteArray> chunks = ArchiveFixtures::storedChunks(archive, bigId);
    // 2,097,152 bytes in 65,536-byte chunks gives 32.
    QCOMPARE(chunks.size(), 32);
    // Over 2 MiB before the job.
    QVERIFY(QFileInfo(archive).size() > 2 << 20);

    std::unique_ptr<DecryptionClass> job;
    QStringList statuses;
    const QByteArray newContent = randomBytes(200000, 8);
    QMap<QString, QByteArray> expected{{"Big/small.txt", textBytes(5000)}};
    if (deleting) {
        job = std::make_unique<DeleteClass>();
        job->setTargetList({bigId});
        statuses << "Deleting File(s)";
    } else {
        job = std::make_unique<FreshenClass>();
        QVERIFY(changeSource(root.path() + "/Big/big.bin", newContent));
        expected.insert("Big/big.bin", newContent);
        // The refresh gives one status per stored file, big.bin and small.txt.
        statuses << "Refreshing Archive" << "Refreshing Archive";
    }
    // The rewrite's status comes after the job's own ones.
    if (olderLayout)
        statuses << RewriteStatus;
    job->setPreferences(prefs.get());
    QVERIFY(job->authenticate(archive, "pw"));
    SignalLog log(*job);
    QVERIFY(runJob(*job));
    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(log.statuses, statuses);

    const qint64 after = QFileInfo(archive).size();
    // 512 << 10 is 524,288 bytes; without the 2 MiB, even with the refresh's 200,000 new bytes,
    // the file must be smaller.
    QVERIFY2(after < 512 << 10, qPrintable(QString::number(after)));
    // No piece of any old chunk of big.bin is left anywhere in the file's bytes.
    QVERIFY(!ArchiveFixtures::holdsPiecesOf(readFile(archive), chunks));
    // An auto_vacuum of 2 is SQLite's incremental mode, which the archive has after the job
    // whichever layout it started in.
    QCOMPARE(ArchiveFixtures::autoVacuumOf(archive), 2);

    auto extract = extractJob(prefs.get(), archive, "pw", root.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList{});
    // The surviving files still extract as expected.
    QCOMPARE(filesBelow(root.path() + "/x/Big"), expected);
}

// A stop request ends the job before it gives space back: the freed pages
// stay in the file, overwritten, until the next delete gives them back.
void TestExtractJobs::aStoppedDeleteLeavesItsSpaceToTheNextOne()
{
    QTemporaryDir root;
    std::unique_ptr<PreferencesModel> prefs;
    const QString archive = makeBigArchive(root.path(), prefs);
    QVERIFY(!archive.isEmpty());
    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    const QList<QByteArray> chunks = ArchiveFixtures::storedChunks(archive, ids.value("big.bin"));
    const qint64 before = QFileInfo(archive).size();

    DeleteClass stopped;
    stopped.setPreferences(prefs.get());
    QVERIFY(stopped.authenticate(archive, "pw"));
    stopped.setTargetList({ids.value("big.bin"), ids.value("small.txt")});
    // Stopped at the first status: big.bin goes, small.txt stays.
    cancelOnStatus(stopped, "Deleting File(s)");
    QVERIFY(runJob(stopped));
    QCOMPARE(idsByName(archive, "pw").keys(), QStringList{"small.txt"});
    // The file keeps its size, since the freed pages were not given back.
    QCOMPARE(QFileInfo(archive).size(), before);
    // Still, no byte of big.bin's chunks remains in the file.
    QVERIFY(!ArchiveFixtures::holdsPiecesOf(readFile(archive), chunks));

    DeleteClass next;
    next.setPreferences(prefs.get());
    QVERIFY(next.authenticate(archive, "pw"));
    next.setTargetList({ids.value("small.txt")});
    QVERIFY(runJob(next));
    QCOMPARE(next.errors(), QStringList{});
    QVERIFY(idsByName(archive, "pw").isEmpty());
    // 256 << 10 is 262,144 bytes: the next delete gives back the space the stopped one left.
    QVERIFY(QFileInfo(archive).size() < 256 << 10);
}

// A version whose source could not be read has nothing stored to compare: the
// refresh stores it once its source has changed since (and retires the row
// that was never stored whole), and leaves it alone while the source is as it
// was when it failed, which would most likely fail again the same way.
void TestExtractJobs::aNotStoredVersionIsRefreshedOnlyFromAChangedSource()
{
    Fixture f;
    const qint64 id = idsByName(f.archive, "pw").value("b.bin");
    {
        ArchiveFixtures::RawArchive raw(f.archive);
        // b.bin is made to look as if its source could not be read: unreadable status and no chunk
        // rows.
        QVERIFY(raw.exec("update ta set q=? where a=?", {int(StatusUnreadable), id}));
        QVERIFY(raw.exec("delete from td where b=?", {id}));
    }
    auto prefs = makePreferences();
    // One refresh run; true only when the password is accepted, the job runs and it reports no
    // error.
    const auto refresh = [&] {
        FreshenClass job;
        job.setPreferences(prefs.get());
        return job.authenticate(f.archive, "pw") && runJob(job) && job.errors().isEmpty();
    };

    // The source is as it was, so the version stays "(not stored)", and no error is given for it.
    QVERIFY(refresh());
    QVERIFY(JobHarness::listing(f.archive, "pw").contains("/Photos/b.bin (not stored)"));

    const QByteArray changed = randomBytes(2000, 77);
    QVERIFY(changeSource(f.src("Photos/b.bin"), changed));
    QVERIFY(refresh());
    const QStringList entries = JobHarness::listing(f.archive, "pw");
    QVERIFY(entries.contains("/Photos/b.bin"));
    QVERIFY(!entries.contains("/Photos/b.bin (not stored)"));
    ArchiveFixtures::RawArchive raw(f.archive);
    // The old row's id is now StatusDeleted, retired by the new version.
    QCOMPARE(raw.value("select q from ta where a=?", {id}).toInt(), int(StatusDeleted));

    auto extract = extractJob(prefs.get(), f.archive, "pw", f.path("dest"));
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList{});
    QMap<QString, QByteArray> expected = Fixture::expectedWhole();
    expected["Photos/b.bin"] = changed;
    QCOMPARE(filesBelow(f.path("dest/QuorvexArchive")), expected);
}


// One archive holds files stored under three settings (chunk sizes, cipher
// lists, compressions), more of them than the job reads rows for at once; one
// whole extraction gives every file back byte for byte.
void TestExtractJobs::oneJobExtractsFilesOfEverySettingByteForByte()
{
    QTemporaryDir root;
    const QString src = root.path() + "/src";
    QMap<QString, QByteArray> expected;
    for (int i = 0; i < 70; ++i) {
        // Odd i gives i×29 text bytes, even i gives i×31 random bytes seeded with i; f0.dat is
        // empty.
        const QByteArray bytes = i % 2 ? textBytes(i * 29) : randomBytes(i * 31, quint32(i));
        const QString name = QStringLiteral("Mixed/f%1.dat").arg(i);
        QVERIFY(writeFile(src + "/" + name, bytes));
        expected.insert(name, bytes);
    }
    expected.insert("Mixed/big.bin", randomBytes(100000, 99));
    expected.insert("bzipped.txt", textBytes(300000));
    expected.insert("kept.bin", randomBytes(70000, 98));
    // big.bin is written into Mixed before the archive is made; the other two are added later
    // under other settings.
    for (const QString name : {"Mixed/big.bin", "bzipped.txt", "kept.bin"})
        QVERIFY(writeFile(src + "/" + name, expected.value(name)));
    QVERIFY(QDir().mkpath(root.path() + "/out"));

    auto prefs = makePreferences(root.path() + "/out");
    // The archive is named after Mixed, so the whole extraction goes into dest/Mixed, where
    // Mixed/... and the two lone files all lie.
    const QString archive = makeArchive({src + "/Mixed/"}, root.path() + "/out", "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    // A second setting: type 2 at strength 9, chunk setting 16, cipher list {1}.
    auto bzip2 = makePreferences();
    bzip2->mbr_compression_type = 2;
    bzip2->mbr_compression_strength = 9;
    bzip2->mbr_chunk = 16;
    bzip2->mbr_encryption_types = {1};
    QVERIFY(addToArchive(*bzip2, archive, {src + "/bzipped.txt"}));
    auto kept = makePreferences();
    // A third: type 0, chunk setting 12, cipher list {3, 11}.
    kept->mbr_compression_type = 0;
    kept->mbr_chunk = 12;
    kept->mbr_encryption_types = {3, 11};
    QVERIFY(addToArchive(*kept, archive, {src + "/kept.bin"}));

    const QString dest = root.path() + "/dest";
    auto job = extractJob(prefs.get(), archive, "pw", dest);
    QVERIFY(job);
    QVERIFY(runJob(*job));
    QCOMPARE(job->errors(), QStringList{});
    // All 73 files come back byte for byte.
    QCOMPARE(filesBelow(dest + "/Mixed"), expected);
}

void TestExtractJobs::sameNamesAndFailuresComeInTheOrderOfTheFiles_data()
{
    QTest::addColumn<bool>("hiddenNames");
    QTest::newRow("unnamed files") << false;
    QTest::newRow("hidden names") << true;
}

// Three stores of a folder "Docs" each bring their own a.txt, picked together
// into one folder: they take a.txt, a_1.txt, a_1_1.txt in the order of the
// files, while a file into a folder that cannot be written and a damaged one
// in between fail with their own texts, in that order too.
void TestExtractJobs::sameNamesAndFailuresComeInTheOrderOfTheFiles()
{
    QFETCH(bool, hiddenNames);

    QTemporaryDir root;
    const QString base = root.path();
    // Each store gets its own a.txt marked with its number, and 40 files n<store>_<i>.txt of 500
    // to 539 bytes.
    for (int store = 1; store <= 3; ++store) {
        const QString docs = base + "/s" + QString::number(store) + "/Docs/";
        QVERIFY(writeFile(docs + "a.txt", "a from " + QByteArray::number(store)));
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(docs + "n" + QString::number(store) + "_" + QString::number(i) + ".txt",
                              textBytes(500 + i)));
    }
    // x.txt goes into Docs/locked, made read-only below; bad.txt, in the second store, is damaged
    // below.
    QVERIFY(writeFile(base + "/s1/Docs/locked/x.txt", "never written"));
    QVERIFY(writeFile(base + "/s2/Docs/bad.txt", textBytes(900)));
    QVERIFY(QDir().mkpath(base + "/out"));
    auto prefs = makePreferences(base + "/out");
    const QString archive = makeArchive({base + "/s1/Docs/"}, base + "/out", "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    // s2 and s3 are added in turn, so their rows follow s1's.
    QVERIFY(addToArchive(*prefs, archive, {base + "/s2/Docs/"}));
    QVERIFY(addToArchive(*prefs, archive, {base + "/s3/Docs/"}));

    QList<qint64> ids;
    {
        ArchiveFixtures::RawArchive raw(archive);
        // Every id in id order, which is the order the files were stored in.
        for (const QVariant& id : raw.column("select a from ta order by a"))
            ids.append(id.toLongLong());
        // bad.txt's chunks are overwritten with bytes that cannot decipher.
        QVERIFY(raw.exec("update td set d=? where b=?", {QByteArray(32, 'A'), idsByName(archive, "pw").value("bad.txt")}));
    }
    // 41 files per store, plus x.txt and bad.txt: 125.
    QCOMPARE(ids.size(), 3 * 41 + 2);

    const QString dest = base + "/dest";
    // Made below dest before the job, so x.txt's folder exists and cannot be written into.
    const ReadOnlyFolder locked(dest + "/Docs/locked");
    if (!locked.holdsBack())
        QSKIP("running with rights that ignore folder permissions");

    ExtractedFile::setUnnamedFilesAllowed(!hiddenNames);
    const auto allowUnnamed = qScopeGuard([] { ExtractedFile::setUnnamedFilesAllowed(true); });
    auto job = extractJob(prefs.get(), archive, "pw", dest, ids);
    QVERIFY(job);
    QVERIFY(runJob(*job));

    // x.txt, from the first store, fails before bad.txt, from the second: the errors follow the
    // order of the files.
    QCOMPARE(job->errors(),
             (QStringList{"Failed to extract x.txt: could not write it to the destination (Permission denied).",
                          "Failed to extract bad.txt: its data in the archive is damaged."}));
    QMap<QString, QByteArray> files = filesBelow(dest);
    // The plain name goes to the first store's a.txt, _1 to the second's, _1_1 to the third's.
    QCOMPARE(files.take("Docs/a.txt"), "a from 1");
    QCOMPARE(files.take("Docs/a_1.txt"), "a from 2");
    QCOMPARE(files.take("Docs/a_1_1.txt"), "a from 3");
    for (int store = 1; store <= 3; ++store) {
        for (int i = 0; i < 40; ++i)
            QCOMPARE(files.take("Docs/n" + QString::number(store) + "_" + QString::number(i) + ".txt"),
                     textBytes(500 + i));
    }
    // Nothing else lies below dest: neither failed file, nor any temporary name.
    QCOMPARE(files, (QMap<QString, QByteArray>{}));
}

// With logging on, an "extracted" event names each file made whole under its
// name, once, in the order of the files; never a file the writer could not
// make. b.bin is too big for the writer and is made on the job's thread.
void TestExtractJobs::extractedEventsNameOnlyTheFilesMade()
{
    QTemporaryDir root;
    const QString base = root.path();
    QVERIFY(writeFile(base + "/src/Docs/a.txt", textBytes(400)));
    // 300 << 10 is 307,200 bytes.
    QVERIFY(writeFile(base + "/src/Docs/b.bin", randomBytes(300 << 10, 36)));
    QVERIFY(writeFile(base + "/src/Docs/c.txt", textBytes(500)));
    QVERIFY(writeFile(base + "/src/Docs/locked/x.txt", "never written"));
    QVERIFY(writeFile(base + "/src/Docs/locked/y.txt", "never written either"));
    QVERIFY(QDir().mkpath(base + "/out"));
    auto prefs = makePreferences(base + "/out");
    prefs->mbr_logging = true;
    const QString archive = makeArchive({base + "/src/Docs/"}, base + "/out", "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    const QMap<QString, qint64> byName = idsByName(archive, "pw");
    QList<qint64> ids = byName.values();
    // Sorted so the ids follow the order in which the files are logged.
    std::sort(ids.begin(), ids.end());

    const QString dest = base + "/dest";
    // Docs/locked exists and cannot be written, so x.txt and y.txt fail.
    const ReadOnlyFolder locked(dest + "/Docs/locked");
    if (!locked.holdsBack())
        QSKIP("running with rights that ignore folder permissions");

    // Rows after this one are this job's alone, its password check included.
    const qint64 before = lastLogRow(archive);
    auto job = extractJob(prefs.get(), archive, "pw", dest, ids);
    QVERIFY(job);
    QVERIFY(runJob(*job));

    QCOMPARE(job->errors(),
             (QStringList{"Failed to extract x.txt: could not write it to the destination (Permission denied).",
                          "Failed to extract y.txt: could not write it to the destination (Permission denied)."}));
    QCOMPARE(filesBelow(dest).keys(), (QStringList{"Docs/a.txt", "Docs/b.bin", "Docs/c.txt"}));
    QList<qint64> made = ids;
    made.removeOne(byName.value("x.txt"));
    made.removeOne(byName.value("y.txt"));
    const LogRows rows = logRowsAfter(archive, before);
    // One accepted-password event, then one extracted event for each of the three files made.
    QCOMPARE(rows.events, (QVariantList{EventPasswordAccepted, EventFileExtracted, EventFileExtracted,
                                        EventFileExtracted}));
    // The password event carries 0 as its file id; then come the made ids in order, without x.txt
    // and y.txt.
    QCOMPARE(rows.fileIds, QVariantList{0} + fileIds(made));
}

// Another program reads the archive in a transaction of its own while the
// password is checked: the check does not wait for it, and its event goes to
// the job, which writes it, before the files', once the other lets go.
void TestExtractJobs::eventsWaitForAnotherProgramsLock()
{
    QTemporaryDir root;
    std::unique_ptr<PreferencesModel> prefs;
    const QString archive = makeLoggingArchive(root.path(), prefs);
    QVERIFY(!archive.isEmpty());
    const QMap<QString, qint64> byName = idsByName(archive, "pw");
    const qint64 before = lastLogRow(archive);

    std::unique_ptr<DecryptionClass> job;
    {
        ArchiveFixtures::RawArchive reader(archive);
        QVERIFY(reader.db().transaction());
        // The count makes the reader hold its shared lock.
        QCOMPARE(reader.value("select count(*) from ta").toInt(), 3);
        job = extractJob(prefs.get(), archive, "pw", root.path() + "/dest", byName.values());
        QVERIFY(job);
        // start() runs the job on its own thread while the reader still holds the archive; the
        // wait that follows confirms the job is ready to commit before the reader lets go.
        job->start();
        // The job waits, with the event in hand, to commit.
        QVERIFY(waitForPendingWriter(archive));
        QVERIFY(reader.db().rollback());
    }
    // The job then ends on its own, within 60 s.
    QVERIFY(job->wait(60000));

    QCOMPARE(job->errors(), QStringList{});
    QCOMPARE(filesBelow(root.path() + "/dest").size(), 3);
    const LogRows rows = logRowsAfter(archive, before);
    QCOMPARE(rows.events, (QVariantList{EventPasswordAccepted, EventFileExtracted, EventFileExtracted,
                                        EventFileExtracted}));
    // All three files were picked and made, so all their ids follow the password event.
    QCOMPARE(rows.fileIds, QVariantList{0} + fileIds(byName.values()));
}

// The other program keeps its read open through the whole job: the events
// cannot be written, and the job says so instead of losing them in silence.
// They are not written later either, once named as not written.
void TestExtractJobs::eventsNotWrittenAreNamed()
{
    QTemporaryDir root;
    std::unique_ptr<PreferencesModel> prefs;
    const QString archive = makeLoggingArchive(root.path(), prefs);
    QVERIFY(!archive.isEmpty());
    const QMap<QString, qint64> byName = idsByName(archive, "pw");
    const qint64 before = lastLogRow(archive);

    {
        ArchiveFixtures::RawArchive reader(archive);
        QVERIFY(reader.db().transaction());
        QCOMPARE(reader.value("select count(*) from ta").toInt(), 3);
        auto job = extractJob(prefs.get(), archive, "pw", root.path() + "/dest", byName.values());
        QVERIFY(job);
        // The reader is not let go during the run, so every event write is refused.
        QVERIFY(runJob(*job));
        QCOMPARE(job->errors(),
                 QStringList{QString("The event log of the archive %1 could not be written: another program is using "
                                     "the archive. What was done is done, but is missing from the log; close that "
                                     "program so that the next work on the archive is logged.")
                                 .arg(archive)});
        // The files are still made.
        QCOMPARE(filesBelow(root.path() + "/dest").size(), 3);
        // The job is destroyed while the reader still holds the archive, so nothing it might write
        // on the way out gets in.
        job.reset();
        QVERIFY(reader.db().rollback());
    }
    // After the rollback the log has no new row: the events named as not written are gone for
    // good.
    QCOMPARE(lastLogRow(archive), before);
}

// No job follows a refused password to write its event later: the check
// writes it itself, once the other program lets go of its read.
void TestExtractJobs::aRefusedPasswordIsLoggedOnceTheOtherProgramLetsGo()
{
    QTemporaryDir root;
    std::unique_ptr<PreferencesModel> prefs;
    const QString archive = makeLoggingArchive(root.path(), prefs);
    QVERIFY(!archive.isEmpty());
    const qint64 before = lastLogRow(archive);

    DecryptionClass job;
    job.setPreferences(prefs.get());
    // Starts true so a check that never ran cannot pass as refused.
    bool accepted = true;
    {
        ArchiveFixtures::RawArchive reader(archive);
        QVERIFY(reader.db().transaction());
        QCOMPARE(reader.value("select count(*) from ta").toInt(), 3);
        // The check runs on its own thread, since it blocks while the reader holds the archive;
        // accepted is read only after the join.
        std::thread check([&] { accepted = job.authenticate(archive, "not the password"); });
        // Shows the check waiting to write its event before the reader lets go.
        const bool waiting = waitForPendingWriter(archive);
        QVERIFY(reader.db().rollback());
        check.join();
        QVERIFY(waiting);
    }
    QVERIFY(!accepted);
    // Exactly one refused-password event after the baseline.
    QCOMPARE(logRowsAfter(archive, before).events, QVariantList{EventPasswordRejected});
}

// Builds the application object and runs every slot in declaration order.
QTEST_MAIN(TestExtractJobs)
#include "tst_extract_jobs.moc"
