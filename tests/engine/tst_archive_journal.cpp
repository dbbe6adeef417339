// The rollback journal beside an archive: only the user's own (or, left by a
// crashed job, the archive owner's) plain file with one name is ever read,
// rolled back or written, and only a sound one is rolled back. Anything else
// refuses the archive with one text that names the journal and says why, and
// neither the archive nor that file changes.

#include "JobHarness.h"

#include "ArchiveFixtures.h"
#include "FileSizeLimit.h"
#include "archive/ArchiveFileLayer.h"
#include "archive/JournalFile.h"
#include "archive/zekArchive.h"
#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace JobHarness;

namespace {

constexpr uid_t OtherUser = 4242;

bool chownTo(const QString& path, uid_t owner)
{
    return ::chown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

// Overwrites the journal header's 32-bit field at offset (big-endian).
bool setJournalField(const QString& journal, qint64 offset, quint32 value)
{
    QFile file(journal);
    uchar bytes[4];
    qToBigEndian(value, bytes);
    return file.open(QIODevice::ReadWrite) && file.seek(offset)
           && file.write(reinterpret_cast<const char*>(bytes), 4) == 4;
}

QString refusalText(const QString& archive, const QString& journal, const QString& what)
{
    return QStringLiteral("The archive \"%1\" cannot be opened: beside it, \"%2\" is %3.").arg(archive, journal, what);
}

// A copy of an archive in a folder of its own that turns read-only the moment
// a journal is made beside the archive, once armed: the journal's name can
// then not be removed. Its folder is writable again when it goes.
class FolderLockedAtJournal
{
public:
    FolderLockedAtJournal(const QString& original, const QString& copy)
        : mbr_folder(QFileInfo(copy).absolutePath())
    {
        QDir().mkpath(mbr_folder);
        QFile::copy(original, copy);
        mbr_writable = QFile::permissions(mbr_folder);
    }
    ~FolderLockedAtJournal() { release(); }

    void arm()
    {
        JournalFile::setAfterCreate(
            [this](const char*) { QFile::setPermissions(mbr_folder, QFile::ReadOwner | QFile::ExeOwner); });
    }
    void release()
    {
        JournalFile::setAfterCreate({});
        QFile::setPermissions(mbr_folder, mbr_writable);
    }

private:
    QString mbr_folder;
    QFile::Permissions mbr_writable;
};

} // namespace

class TestArchiveJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void anotherUsersJournalIsNeverUsed_data();
    void anotherUsersJournalIsNeverUsed();
    void theArchiveOwnersCrashedJobIsStillRolledBack();
    void aDamagedJournalIsRefusedEvenWhenItIsTheUsers_data();
    void aDamagedJournalIsRefusedEvenWhenItIsTheUsers();
    void aHardLinkAtTheJournalsNameIsNeverWrittenThrough();
    void somethingSwappedInAfterTheLookIsRefusedOnItsDescriptor_data();
    void somethingSwappedInAfterTheLookIsRefusedOnItsDescriptor();
    void aDamagedSchemaIsOneTextNamingTheArchive_data();
    void aDamagedSchemaIsOneTextNamingTheArchive();
    void anotherOpenOfTheSameArchiveKeepsTheFirstOnesLock_data();
    void anotherOpenOfTheSameArchiveKeepsTheFirstOnesLock();
    void aJournalTakenAsideAndPutBackIsNeverPlayedBack_data();
    void aJournalTakenAsideAndPutBackIsNeverPlayedBack();
    void aJournalWhoseNameCannotBeRemovedIsClearedAndNamed();
    void aJobNamesTheJournalItCouldNotRemove();
    void aDeleteWhoseArchiveIsRefusedAfterItsCommitSaysItsSpaceWasNotGivenBack();
    void anArchiveWhoseJournalNameWouldBeTooLongIsRefusedForWriting_data();
    void anArchiveWhoseJournalNameWouldBeTooLongIsRefusedForWriting();
    void anArchiveSavedAtADeepPathOpensAgain_data();
    void anArchiveSavedAtADeepPathOpensAgain();
    void anEmptyArchiveBesideAJournalIsReadAsSQLiteReadsIt_data();
    void anEmptyArchiveBesideAJournalIsReadAsSQLiteReadsIt();
    void aJobCutShortByAFullDiskLeavesTheArchiveAsLastCommitted_data();
    void aJobCutShortByAFullDiskLeavesTheArchiveAsLastCommitted();
    void aChangeThatCannotBeUndoneBeforeTheJobEndsIsNamedWithItsJournal();

private:
    // A fresh copy of the logging archive in its own folder.
    QString copyArchive(const QTemporaryDir& dir) const;
    // Both ways a job meets the journal: planted after one job's password
    // check, before that job's own open on its thread, and before another's. Each must fail
    // with exactly `expected` and extract nothing.
    void expectRefusedByEveryOpen(const QString& archive, const std::function<void()>& plant,
                                  const QString& expected);

    QTemporaryDir mbr_root;
    QString mbr_archive;
    QString mbr_empty_archive;
    std::unique_ptr<PreferencesModel> mbr_prefs;
};

void TestArchiveJournal::initTestCase()
{
    QVERIFY(mbr_root.isValid());
    for (int i = 0; i < 12; ++i)
        QVERIFY(writeFile(mbr_root.path() + QStringLiteral("/src/Letters/%1.bin").arg(i), randomBytes(20000, i)));
    QVERIFY(QDir().mkpath(mbr_root.path() + "/made"));
    mbr_prefs = makePreferences(mbr_root.path() + "/out");
    // Logging on: every open with the password writes an event, so a journal
    // the open would make is made.
    mbr_prefs->mbr_logging = true;
    mbr_archive = makeArchive({mbr_root.path() + "/src/Letters/"}, mbr_root.path() + "/made", "pw", mbr_prefs.get());
    QVERIFY(!mbr_archive.isEmpty());
    mbr_empty_archive = mbr_root.path() + "/empty.enc";
    QVERIFY(ArchiveFixtures::createArchive(mbr_empty_archive, "other", true));
}

QString TestArchiveJournal::copyArchive(const QTemporaryDir& dir) const
{
    const QString archive = dir.path() + "/v.enc";
    return QFile::copy(mbr_archive, archive) ? archive : QString();
}

void TestArchiveJournal::expectRefusedByEveryOpen(const QString& archive, const std::function<void()>& plant,
                                                  const QString& expected)
{
    const QString dest = QFileInfo(archive).absolutePath() + "/dest";
    QVERIFY(QDir().mkpath(dest));
    mbr_prefs->mbr_specific_location = dest;

    DecryptionClass checkedBefore;
    checkedBefore.setPreferences(mbr_prefs.get());
    checkedBefore.mbr_destination = dest;
    QVERIFY(checkedBefore.authenticate(archive, "pw"));
    plant();

    DecryptionClass checkedAfter;
    checkedAfter.setPreferences(mbr_prefs.get());
    QVERIFY(!checkedAfter.authenticate(archive, "pw"));
    QCOMPARE(checkedAfter.errors(), QStringList{expected});

    QVERIFY(runJob(checkedBefore));
    QCOMPARE(checkedBefore.errors(), QStringList{expected});
    QCOMPARE(filesBelow(dest).size(), 0);
}

void TestArchiveJournal::anotherUsersJournalIsNeverUsed_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("a hot journal made from an old copy of the archive") << "old copy";
    QTest::newRow("a journal crafted from an empty archive") << "crafted";
    QTest::newRow("an empty journal") << "empty";
}

// Another user who may write the archive's folder: their journal is never
// rolled back into the user's archive, nor given its pages.
void TestArchiveJournal::anotherUsersJournalIsNeverUsed()
{
    if (::geteuid() != 0)
        QSKIP("A file of another user can be made only when the tests run as root.");
    QFETCH(QString, journal);
    QTemporaryDir dir;
    const QString archive = copyArchive(dir);
    QVERIFY(!archive.isEmpty());
    const QString planted = archive + "-journal";

    const QString made = dir.path() + "/made.enc";
    if (journal == "old copy") {
        // Taken before the user deleted a file; the journal would bring it back.
        const QString old = dir.path() + "/old.enc";
        QVERIFY(QFile::copy(archive, old));
        zekArchive user;
        QCOMPARE(user.openExistingArchive(archive, "pw", QString()), int(OpenOk));
        QVERIFY(user.deleteFile(idsByName(archive, "pw").value("3.bin")));
        user.closeArchive();
        QVERIFY(ArchiveFixtures::copyWithHotJournal(old, made, {"delete from td"}));
    } else if (journal == "crafted") {
        QVERIFY(ArchiveFixtures::copyWithHotJournal(mbr_empty_archive, made, {"delete from tc"}));
    } else {
        QVERIFY(writeFile(made + "-journal", QByteArray()));
    }
    const QByteArray journalBytes = readFile(made + "-journal");
    QByteArray archiveBefore;

    const QString expected = refusalText(archive, planted, "another user's file (user id 4242)");
    expectRefusedByEveryOpen(archive, [&] {
        // After the first password check, which logs its event.
        archiveBefore = readFile(archive);
        QVERIFY(QFile::rename(made + "-journal", planted));
        QVERIFY(QFile::setPermissions(planted, QFileDevice::Permissions(0x6666)));
        QVERIFY(chownTo(planted, OtherUser));
    }, expected);

    QCOMPARE(readFile(archive), archiveBefore);
    QCOMPARE(readFile(planted), journalBytes);
}

// Run as another user on that user's archive, a job was killed: the journal
// it left is theirs, as the archive is, and is rolled back as before.
void TestArchiveJournal::theArchiveOwnersCrashedJobIsStillRolledBack()
{
    if (::geteuid() != 0)
        QSKIP("A file of another user can be made only when the tests run as root.");
    QTemporaryDir dir;
    const QString crashed = dir.path() + "/crashed.enc";
    QVERIFY(ArchiveFixtures::copyWithHotJournal(mbr_archive, crashed, {"delete from td", "delete from ta"}));
    QVERIFY(chownTo(crashed, OtherUser) && chownTo(crashed + "-journal", OtherUser));

    const QStringList expected = listing(mbr_archive, "pw");
    DecryptionClass job;
    job.setPreferences(mbr_prefs.get());
    QVERIFY2(job.authenticate(crashed, "pw"), qPrintable(job.errors().join(" | ")));
    QVERIFY(!QFileInfo::exists(crashed + "-journal"));
    QCOMPARE(listing(crashed, "pw"), expected);
}

void TestArchiveJournal::aDamagedJournalIsRefusedEvenWhenItIsTheUsers_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("damage");
    // The header's fields: 16 the database's original page count, 20 the
    // sector size, 24 the page size.
    QTest::newRow("original size of 0xffffffff pages")
        << 16 << quint32(0xffffffff)
        << "its original-size field is damaged (4294967295 pages, more than the archive and the journal hold)";
    QTest::newRow("original size of 2 pages") << 16 << quint32(2)
                                              << "its original-size field is damaged (2 pages, fewer than the %1 "
                                                 "the archive's own header gives)";
    QTest::newRow("page size of 1000") << 24 << quint32(1000) << "its page-size field is damaged (1000)";
    QTest::newRow("sector size of 0") << 20 << quint32(0) << "its sector-size field is damaged (0)";
}

// SQLite would grow the archive to what the field says, or cut it short.
void TestArchiveJournal::aDamagedJournalIsRefusedEvenWhenItIsTheUsers()
{
    QFETCH(int, offset);
    QFETCH(quint32, value);
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString crashed = dir.path() + "/crashed.enc";
    QVERIFY(ArchiveFixtures::copyWithHotJournal(mbr_archive, crashed, {"delete from td"}));
    const QString journal = crashed + "-journal";
    QVERIFY(setJournalField(journal, offset, value));
    const QByteArray archiveBefore = readFile(crashed);
    const QByteArray journalBefore = readFile(journal);
    if (damage.contains("%1"))
        damage = damage.arg(QFileInfo(mbr_archive).size() / 4096);

    const QString expected = refusalText(crashed, journal, "a damaged journal: " + damage);
    DecryptionClass job;
    job.setPreferences(mbr_prefs.get());
    QVERIFY(!job.authenticate(crashed, "pw"));
    QCOMPARE(job.errors(), QStringList{expected});
    zekArchive direct;
    QCOMPARE(direct.openExistingArchive(crashed, "pw", QString()), int(OpenFailed));
    QCOMPARE(direct.openRefusal(), expected);

    QCOMPARE(readFile(crashed), archiveBefore);
    QCOMPARE(readFile(journal), journalBefore);
}

// With fs.protected_hardlinks off, another user can give a file of the
// user's a second name at the journal's: writing the journal there would
// replace that file's bytes.
void TestArchiveJournal::aHardLinkAtTheJournalsNameIsNeverWrittenThrough()
{
    QTemporaryDir dir;
    const QString archive = copyArchive(dir);
    QVERIFY(!archive.isEmpty());
    const QString letter = dir.path() + "/letter.txt";
    const QByteArray words = "the user's own letter";
    QVERIFY(writeFile(letter, words));
    const QString planted = archive + "-journal";
    QByteArray archiveBefore;

    expectRefusedByEveryOpen(archive, [&] {
        archiveBefore = readFile(archive);
        QCOMPARE(::link(QFile::encodeName(letter).constData(), QFile::encodeName(planted).constData()), 0);
    }, refusalText(archive, planted, "a second name of another file (it has 2 names)"));

    QCOMPARE(readFile(letter), words);
    QCOMPARE(readFile(archive), archiveBefore);
}

void TestArchiveJournal::somethingSwappedInAfterTheLookIsRefusedOnItsDescriptor_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("open");
    QTest::addColumn<QString>("swapped");
    QTest::addColumn<QString>("said");
    // The opens of a hot journal, in order: the open's own look beside the
    // archive, SQLite's look at it, the open that rolls it back. SQLite does
    // not look into an empty one: the second open is the one that writes it
    // for the password event.
    const QString pipe = "a named pipe, not a file";
    const QString secondName = "a second name of another file (it has 2 names)";
    QTest::newRow("a pipe, at the look beside the archive") << "empty" << 1 << "fifo" << pipe;
    QTest::newRow("a pipe, at SQLite's look for a hot journal") << "hot" << 2 << "fifo" << pipe;
    QTest::newRow("a pipe, at the open that rolls the journal back") << "hot" << 3 << "fifo" << pipe;
    QTest::newRow("a pipe, at the open that writes the journal") << "empty" << 2 << "fifo" << pipe;
    QTest::newRow("a second name, at the open that rolls the journal back") << "hot" << 3 << "link" << secondName;
    QTest::newRow("a second name, at the open that writes the journal") << "empty" << 2 << "link" << secondName;
    const QString stranger = "another user's file (user id 4242)";
    QTest::newRow("another user's, at the open that rolls the journal back") << "hot" << 3 << "owner" << stranger;
    QTest::newRow("another user's, at the open that writes the journal") << "empty" << 2 << "owner" << stranger;
}

// Looked at, the name held the user's own journal; by the open another user
// has swapped in a FIFO (opened without waiting), a second name of a file of
// the user's, or a file of their own. Whichever open meets it sees it on its descriptor: nothing
// is rolled back, nothing written, nothing extracted.
void TestArchiveJournal::somethingSwappedInAfterTheLookIsRefusedOnItsDescriptor()
{
    QFETCH(QString, journal);
    QFETCH(int, open);
    QFETCH(QString, swapped);
    QFETCH(QString, said);
    if (swapped == "owner" && ::geteuid() != 0)
        QSKIP("A file of another user can be made only when the tests run as root.");
    QTemporaryDir dir;
    const QString archive = dir.path() + "/v.enc";
    if (journal == "hot")
        QVERIFY(ArchiveFixtures::copyWithHotJournal(mbr_archive, archive, {"delete from td"}));
    else
        QVERIFY(QFile::copy(mbr_archive, archive) && writeFile(archive + "-journal", QByteArray()));
    const QString planted = archive + "-journal";
    const QString letter = dir.path() + "/letter.txt";
    const QByteArray words = "the user's own letter";
    QVERIFY(writeFile(letter, words));
    const QString dest = dir.path() + "/dest";
    QVERIFY(QDir().mkpath(dest));
    const QByteArray archiveBefore = readFile(archive);

    int opens = 0;
    JournalFile::setBetweenLookAndOpen([&](const char* path) {
        if (++opens != open)
            return;
        if (swapped == "owner") {
            QVERIFY(::chown(path, OtherUser, OtherUser) == 0);
            return;
        }
        ::unlink(path);
        if (swapped == "fifo")
            ::mkfifo(path, 0666);
        else
            ::link(QFile::encodeName(letter).constData(), path);
    });
    DecryptionClass job;
    job.setPreferences(mbr_prefs.get());
    job.mbr_destination = dest;
    // A journal swapped at the write of the password event fails that event
    // only; the job's own open then finds the thing at the name.
    if (job.authenticate(archive, "pw"))
        QVERIFY(runJob(job));
    JournalFile::setBetweenLookAndOpen({});

    QVERIFY2(opens >= open, qPrintable(QString::number(opens)));
    QCOMPARE(job.errors(), QStringList{refusalText(archive, planted, said)});
    QCOMPARE(readFile(archive), archiveBefore);
    QCOMPARE(readFile(letter), words);
    QCOMPARE(filesBelow(dest).size(), 0);
    struct stat info {};
    QVERIFY(::lstat(QFile::encodeName(planted).constData(), &info) == 0);
    if (swapped == "fifo")
        QVERIFY(S_ISFIFO(info.st_mode));
    else if (swapped == "link")
        QCOMPARE(info.st_nlink, nlink_t(2));
    else
        QCOMPARE(info.st_uid, OtherUser);
}

void TestArchiveJournal::aDamagedSchemaIsOneTextNamingTheArchive_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("said");
    QTest::newRow("a column's name changed") << "q\tINTEGER" << "x\tINTEGER"
                                             << "cannot be read: its table \"ta\" has no column \"q\".";
    QTest::newRow("a table's statement garbled") << "CREATE TABLE" << "CREATE TABLX"
                                                 << "cannot be read: malformed database schema (ta)";
}

// Every statement on the damaged table would fail, file after file, in
// texts naming no file; the open says it once, naming the archive.
void TestArchiveJournal::aDamagedSchemaIsOneTextNamingTheArchive()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString archive = copyArchive(dir);
    QVERIFY(!archive.isEmpty());
    {
        ArchiveFixtures::RawArchive raw(archive);
        QVERIFY(raw.exec("pragma writable_schema=on"));
        QVERIFY(raw.exec("update sqlite_master set sql=replace(sql, ?, ?) where name='ta'", {from, to}));
    }

    DecryptionClass job;
    job.setPreferences(mbr_prefs.get());
    QVERIFY(!job.authenticate(archive, "pw"));
    QCOMPARE(job.errors().size(), 1);
    QVERIFY2(job.errors().first().startsWith("The archive \"" + archive + "\" " + said), qPrintable(job.errors().first()));
}

void TestArchiveJournal::anotherOpenOfTheSameArchiveKeepsTheFirstOnesLock_data()
{
    QTest::addColumn<bool>("secondNameAtJournal");
    QTest::newRow("nothing beside it") << false;
    QTest::newRow("a second name of the archive at its journal's name") << true;
}

// Two connections of the program to one archive (two jobs on it, say): the
// second open must not drop the lock the first holds, which closing a
// descriptor of its own on the file would (POSIX record locks belong to the
// process), letting another program write in the middle of a transaction.
// Nor may the look at a journal that is the archive under a second name.
void TestArchiveJournal::anotherOpenOfTheSameArchiveKeepsTheFirstOnesLock()
{
    QFETCH(bool, secondNameAtJournal);
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        QSKIP("The sqlite3 command-line tool is not installed.");
    QTemporaryDir dir;
    const QString archive = copyArchive(dir);
    QVERIFY(!archive.isEmpty());
    const auto anotherProgramMayWrite = [&] {
        QProcess other;
        other.start("sqlite3", {archive, "begin immediate; rollback;"});
        return other.waitForFinished(30000) && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
    };
    QVERIFY(anotherProgramMayWrite());

    {
        QSqlDatabase first = QSqlDatabase::addDatabase("QSQLITE", "first");
        first.setDatabaseName(ArchiveFileLayer::uriFor(archive));
        first.setConnectOptions("QSQLITE_OPEN_URI");
        QVERIFY(first.open());
        QSqlQuery begin(first);
        QVERIFY(begin.exec("begin immediate"));
        QVERIFY(!anotherProgramMayWrite());

        const QString journal = archive + "-journal";
        if (secondNameAtJournal)
            QCOMPARE(::link(QFile::encodeName(archive).constData(), QFile::encodeName(journal).constData()), 0);
        zekArchive second;
        QCOMPARE(second.openExistingArchive(archive, "pw", QString()), int(secondNameAtJournal ? OpenFailed : OpenOk));
        if (secondNameAtJournal)
            QCOMPARE(second.openRefusal(), refusalText(archive, journal, "a second name of another file (it has 2 names)"));
        second.closeArchive();
        QVERIFY(!anotherProgramMayWrite());
        QVERIFY(!secondNameAtJournal || QFile::remove(journal));

        QVERIFY(begin.exec("rollback"));
        first.close();
    }
    QSqlDatabase::removeDatabase("first");
    QVERIFY(anotherProgramMayWrite());
}

void TestArchiveJournal::aJournalTakenAsideAndPutBackIsNeverPlayedBack_data()
{
    QTest::addColumn<bool>("putInItsPlace");
    QTest::newRow("another file put at its name") << true;
    QTest::newRow("nothing left at its name") << false;
}

// Another user renames the journal aside the moment it is made (and may put
// a file of their own at its name); after the commit they move it back. The
// commit is done and said to be; their file is not removed in its place; and
// the journal moved back is never played back over the later commits.
void TestArchiveJournal::aJournalTakenAsideAndPutBackIsNeverPlayedBack()
{
    QFETCH(bool, putInItsPlace);
    QTemporaryDir dir;
    const QString archive = copyArchive(dir);
    QVERIFY(!archive.isEmpty());
    const QString journal = archive + "-journal";
    const QString aside = dir.path() + "/taken";
    const QByteArray theirs = "a file of the other user's";
    const qint64 deleted = idsByName(archive, "pw").value("3.bin");
    QVERIFY(deleted > 0);
    QStringList expected = listing(archive, "pw");
    expected.removeIf([](const QString& name) { return name.endsWith("/3.bin"); });
    qint64 eventsBefore = 0;
    {
        ArchiveFixtures::RawArchive raw(archive);
        eventsBefore = raw.value("select count(*) from tb").toLongLong();
    }

    int made = 0;
    JournalFile::setAfterCreate([&](const char* path) {
        if (++made != 1)
            return;
        QCOMPARE(::rename(path, QFile::encodeName(aside).constData()), 0);
        if (putInItsPlace)
            QVERIFY(writeFile(QFile::decodeName(path), theirs));
    });
    const auto restore = qScopeGuard([] { JournalFile::setAfterCreate({}); });
    {
        // The password's event is the first commit, the deletion the next.
        zekArchive user;
        QCOMPARE(user.openExistingArchive(archive, "pw", QString()), int(OpenOk));
        QCOMPARE(user.lastFailure(), QString());
        QCOMPARE(made, 1);
        if (putInItsPlace)
            QCOMPARE(readFile(journal), theirs);
        else
            QVERIFY(!QFileInfo::exists(journal));
        // Their file is the user's here (one user): the next journal is
        // written in it, as in any earlier journal of the user's own.
        QVERIFY(user.deleteFile(deleted));
        QCOMPARE(user.lastFailure(), QString());
        user.closeArchive();
    }
    QVERIFY(made >= 2);
    QVERIFY(!QFileInfo::exists(journal));
    const QByteArray taken = readFile(aside);
    QVERIFY(taken.size() > 28);
    QCOMPARE(taken.left(28), QByteArray(28, '\0'));

    QVERIFY(QFile::rename(aside, journal));
    QCOMPARE(listing(archive, "pw"), expected);
    ArchiveFixtures::RawArchive raw(archive);
    QCOMPARE(raw.value("pragma integrity_check").toString(), QString("ok"));
    QVERIFY(raw.value("select count(*) from tb").toLongLong() >= eventsBefore + 2);
}

// The folder's rights are taken away while a transaction runs: the commit is
// done and said to be, the journal left is cleared so that it is never played
// back, and it is named.
void TestArchiveJournal::aJournalWhoseNameCannotBeRemovedIsClearedAndNamed()
{
    if (::geteuid() == 0)
        QSKIP("running with rights that ignore folder permissions");
    QTemporaryDir dir;
    const QString archive = dir.path() + "/shared/v.enc";
    const QString journal = archive + "-journal";
    FolderLockedAtJournal locked(mbr_archive, archive);
    locked.arm();
    (void)ArchiveFileLayer::takeJournalsLeft();
    {
        zekArchive user;
        QCOMPARE(user.openExistingArchive(archive, "pw", QString()), int(OpenOk));
        QCOMPARE(user.lastFailure(), QString());
        user.closeArchive();
    }
    QCOMPARE(ArchiveFileLayer::takeJournalsLeft(),
             QStringList{QString("The journal \"%1\" could not be removed (Permission denied); it holds nothing that "
                                 "would be played back.")
                             .arg(QFileInfo(journal).canonicalFilePath())});
    QCOMPARE(readFile(journal).left(28), QByteArray(28, '\0'));

    locked.release();
    QCOMPARE(listing(archive, "pw"), listing(mbr_archive, "pw"));
    ArchiveFixtures::RawArchive raw(archive);
    QCOMPARE(raw.value("pragma integrity_check").toString(), QString("ok"));
}

// The same through a job: the delete is done, and the job says once which
// journal stays beside the archive.
void TestArchiveJournal::aJobNamesTheJournalItCouldNotRemove()
{
    if (::geteuid() == 0)
        QSKIP("running with rights that ignore folder permissions");
    QTemporaryDir dir;
    const QString archive = dir.path() + "/shared/v.enc";
    FolderLockedAtJournal locked(mbr_archive, archive);

    DeleteClass job;
    job.setPreferences(mbr_prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    QMap<QString, qint64> ids = idsByName(archive, "pw");
    const QString gone = ids.firstKey();
    job.setTargetList({ids.take(gone)});
    locked.arm();
    QVERIFY(runJob(job));

    QCOMPARE(job.errors(),
             QStringList{QString("The journal \"%1\" could not be removed (Permission denied); it holds nothing that "
                                 "would be played back.")
                             .arg(QFileInfo(archive + "-journal").canonicalFilePath())});
    locked.release();
    QCOMPARE(idsByName(archive, "pw").keys(), ids.keys());
    ArchiveFixtures::RawArchive raw(archive);
    QCOMPARE(raw.value("pragma integrity_check").toString(), QString("ok"));
}

// Another user takes the deletion's journal aside and puts a file of their
// own at its name: the delete is done, but the archive is refused from then
// on, so its space cannot be given back. The job says so and why, instead of
// taking the unreadable count of free pages for none.
void TestArchiveJournal::aDeleteWhoseArchiveIsRefusedAfterItsCommitSaysItsSpaceWasNotGivenBack()
{
    if (::geteuid() != 0)
        QSKIP("A file of another user can be made only when the tests run as root.");
    QTemporaryDir dir;
    // No event log: the deletion's journal is the job's only one.
    const auto prefs = makePreferences(dir.path() + "/dest");
    const QString archive = makeArchive({mbr_root.path() + "/src/Letters/"}, dir.path(), "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    const QString journal = archive + "-journal";
    const qint64 sizeBefore = QFileInfo(archive).size();

    DeleteClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    QMap<QString, qint64> ids = idsByName(archive, "pw");
    const QString gone = ids.firstKey();
    job.setTargetList({ids.take(gone)});
    int made = 0;
    JournalFile::setAfterCreate([&](const char* path) {
        if (++made != 1)
            return;
        QCOMPARE(::rename(path, QFile::encodeName(dir.path() + "/taken").constData()), 0);
        QVERIFY(writeFile(QFile::decodeName(path), "theirs"));
        QVERIFY(chownTo(QFile::decodeName(path), OtherUser));
    });
    const auto restore = qScopeGuard([] { JournalFile::setAfterCreate({}); });
    QVERIFY(runJob(job));

    QCOMPARE(made, 1);
    const QString refusal = refusalText(archive, journal, "another user's file (user id 4242)");
    QCOMPARE(job.errors(), QStringList{QString("The archive could not be made smaller: %1 Its free space is "
                                               "given back at the next Delete or Freshen.")
                                           .arg(refusal)});
    QCOMPARE(readFile(journal), QByteArray("theirs"));
    QCOMPARE(QFileInfo(archive).size(), sizeBefore);

    JournalFile::setAfterCreate({});
    QVERIFY(QFile::remove(journal));
    QCOMPARE(idsByName(archive, "pw").keys(), ids.keys());
    ArchiveFixtures::RawArchive raw(archive);
    QCOMPARE(raw.value("pragma integrity_check").toString(), QString("ok"));
}

void TestArchiveJournal::anArchiveWhoseJournalNameWouldBeTooLongIsRefusedForWriting_data()
{
    QTest::addColumn<int>("nameBytes");
    QTest::newRow("247 bytes: the journal's name is 255") << 247;
    QTest::newRow("248 bytes") << 248;
    QTest::newRow("250 bytes") << 250;
    QTest::newRow("255 bytes") << 255;
}

// A name the user gave the archive (or an earlier build saved) leaves SQLite
// no room for "-journal" after it: every job that writes is refused at its
// open with what to do, before any work. Extraction still gives the files;
// the events of a logging archive it cannot write are named with the reason.
void TestArchiveJournal::anArchiveWhoseJournalNameWouldBeTooLongIsRefusedForWriting()
{
    QFETCH(int, nameBytes);
    QTemporaryDir dir;
    const auto prefs = makePreferences(dir.path() + "/dest");
    prefs->mbr_logging = true;
    const QString made = makeArchive({mbr_root.path() + "/src/Letters/"}, dir.path(), "pw", prefs.get());
    QVERIFY(!made.isEmpty());
    const QString archive = dir.path() + "/" + QString(nameBytes - 4, QLatin1Char('n')) + ".enc";
    QVERIFY(QFile::rename(made, archive));
    const QByteArray before = readFile(archive);
    const QMap<QString, qint64> ids = idsByName(archive, "pw");
    QCOMPARE(ids.size(), 12);
    const bool refused = nameBytes > 247;
    const QString text = QString("The archive \"%1\" cannot be written to: its name is %2 bytes long, and the journal "
                                 "kept beside it while it is written, named after it with \"-journal\" added, would "
                                 "pass the 255 bytes a file name may have there. Rename it to a name of at most 247 "
                                 "bytes, then try again.")
                             .arg(archive)
                             .arg(nameBytes);

    QVERIFY(writeFile(dir.path() + "/new.txt", "new"));
    EncryptionClass add;
    add.setPreferences(prefs.get());
    add.mbr_targets = {dir.path() + "/new.txt"};
    add.mbr_password = "pw";
    FreshenClass freshen;
    freshen.setPreferences(prefs.get());
    DeleteClass remove;
    remove.setPreferences(prefs.get());
    for (EngineClass* job : std::initializer_list<EngineClass*>{&add, &freshen, &remove}) {
        QCOMPARE(job->authenticate(archive, "pw"), !refused);
        if (refused) {
            QCOMPARE(job->errors(), QStringList{text});
            QCOMPARE(job->mbr_archive.openRefusal(), text);
        }
    }
    // Refused before the password check, whose event a logging archive keeps.
    if (refused)
        QCOMPARE(readFile(archive), before);
    if (!refused) {
        remove.setTargetList({ids.first()});
        QVERIFY(runJob(add) && runJob(remove));
        QCOMPARE(add.errors(), QStringList());
        QCOMPARE(remove.errors(), QStringList());
        QCOMPARE(idsByName(archive, "pw").size(), 12);
    }

    auto extract = extractJob(prefs.get(), archive, "pw", dir.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(),
             refused ? QStringList{"The event log of the archive could not be written. " + text} : QStringList());
    QCOMPARE(filesBelow(dir.path() + "/x").size(), 12);
    if (refused)
        QCOMPARE(readFile(archive), before);
}

void TestArchiveJournal::anArchiveSavedAtADeepPathOpensAgain_data()
{
    QTest::addColumn<int>("folderBytes");
    QTest::newRow("archive path of 505 bytes") << 285;
    QTest::newRow("archive path of 510 bytes") << 290;
    QTest::newRow("archive path of 514 bytes") << 294;
}

// Near the 512 bytes SQLite's own file layer takes for a path, the journal's
// path included: every archive saved opens again, to be extracted and added to.
void TestArchiveJournal::anArchiveSavedAtADeepPathOpensAgain()
{
    QFETCH(int, folderBytes);
    QTemporaryDir dir;
    QString out = QFileInfo(dir.path()).canonicalFilePath();
    while (out.size() < folderBytes) {
        const int room = folderBytes - int(out.size()) - 1;
        out += "/" + QString(std::min(room, 200), QLatin1Char('o'));
        if (folderBytes - out.size() == 1)
            out += "p";
    }
    QCOMPARE(out.size(), folderBytes);
    QVERIFY(QDir().mkpath(out));
    const QString source = dir.path() + "/" + QString(215, QLatin1Char('c'));
    QVERIFY(writeFile(source + "/inside.txt", randomBytes(3000, 1)));
    const auto prefs = makePreferences(out);
    const QString archive = makeArchive({source}, out, "pw", prefs.get());
    QCOMPARE(archive, out + "/" + QString(215, QLatin1Char('c')) + ".enc");
    QCOMPARE(QFile::encodeName(archive).size(), folderBytes + 220);

    QVERIFY(writeFile(dir.path() + "/added.txt", "added"));
    EncryptionClass add;
    add.setPreferences(prefs.get());
    add.mbr_targets = {dir.path() + "/added.txt"};
    add.mbr_password = "pw";
    QVERIFY(add.authenticate(archive, "pw"));
    QVERIFY(runJob(add));
    QCOMPARE(add.errors(), QStringList());

    auto extract = extractJob(prefs.get(), archive, "pw", dir.path() + "/x");
    QVERIFY(extract);
    QVERIFY(runJob(*extract));
    QCOMPARE(extract->errors(), QStringList());
    // Each below the folder path it was stored with, itself deep.
    QList<QByteArray> extracted = filesBelow(dir.path() + "/x").values();
    std::sort(extracted.begin(), extracted.end());
    QCOMPARE(extracted, (QList<QByteArray>{randomBytes(3000, 1), "added"}));
}

void TestArchiveJournal::anEmptyArchiveBesideAJournalIsReadAsSQLiteReadsIt_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("a sound journal") << "sound";
    QTest::newRow("a damaged journal") << "damaged";
    QTest::newRow("a second name of another file") << "hard link";
}

// SQLite takes a journal beside an empty database for no hot journal and
// removes it: nothing is played into the empty file, which is no archive.
void TestArchiveJournal::anEmptyArchiveBesideAJournalIsReadAsSQLiteReadsIt()
{
    QFETCH(QString, journal);
    QTemporaryDir dir;
    const QString emptied = dir.path() + "/emptied.enc";
    QVERIFY(ArchiveFixtures::copyWithHotJournal(mbr_archive, emptied, {"delete from td"}));
    QVERIFY(QFile::resize(emptied, 0));
    const QString journalPath = emptied + "-journal";
    if (journal == "damaged")
        QVERIFY(setJournalField(journalPath, 16, 0xffffffff));
    else if (journal == "hard link")
        QCOMPARE(::link(QFile::encodeName(journalPath).constData(), QFile::encodeName(dir.path() + "/second").constData()), 0);

    zekArchive archive;
    QCOMPARE(archive.openExistingArchive(emptied, "pw", QString()), int(OpenFailed));
    QCOMPARE(archive.openRefusal(), QString("\"%1\" is not a Quor Vex archive.").arg(emptied));
    archive.closeArchive();
    QCOMPARE(QFileInfo(emptied).size(), qint64(0));
    QVERIFY(!QFileInfo::exists(journalPath));
}

void TestArchiveJournal::aJobCutShortByAFullDiskLeavesTheArchiveAsLastCommitted_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QStringList>("before");

    QTest::newRow("an add of one file larger than the room left") << "add" << QStringList{};
    QTest::newRow("an add whose last file does not fit, after files that did")
        << "add" << QStringList{"a.bin", "b.bin"};
    QTest::newRow("a freshen of one file grown past the room left") << "freshen" << QStringList{};
    QTest::newRow("a freshen whose last file grew past the room left, after one unchanged")
        << "freshen" << QStringList{"a.bin"};
}

// A write refused in the middle of the last file's transaction: the large
// file's pages already spilled into the archive are undone before the job
// ends, so that the file alone (a backup, a synced copy) is the archive as it
// was at its last commit, with no journal left beside it to play back.
void TestArchiveJournal::aJobCutShortByAFullDiskLeavesTheArchiveAsLastCommitted()
{
    QFETCH(QString, job);
    QFETCH(QStringList, before);
    QTemporaryDir dir;
    // No event log, chunks of 64 KiB: the last file spills pages into the
    // archive long before its transaction would commit.
    auto prefs = makePreferences(dir.path() + "/dest");
    prefs->mbr_chunk = 16;
    const QString box = dir.path() + "/Box";
    int seed = 0;
    for (const QString& name : before)
        QVERIFY(writeFile(box + "/" + name, randomBytes(20000, ++seed)));
    const QString last = box + "/z.bin";
    const QByteArray large = randomBytes(3 << 20, 99);

    QString archive;
    std::unique_ptr<EngineClass> running;
    QString startOfLast;
    int lastOccurrence = 0;
    QString expected;
    if (job == "add") {
        QVERIFY(writeFile(dir.path() + "/seed.txt", textBytes(5000)));
        archive = makeArchive({dir.path() + "/seed.txt"}, dir.path(), "pw", prefs.get());
        QVERIFY(!archive.isEmpty());
        QVERIFY(writeFile(last, large));
        auto adding = std::make_unique<EncryptionClass>();
        adding->setPreferences(prefs.get());
        QVERIFY(adding->authenticate(archive, "pw"));
        adding->mbr_targets = {before.isEmpty() ? last : box + "/"};
        startOfLast = "Copying...";
        lastOccurrence = int(before.size()) + 1;
        expected = QString("Failed to archive file\n %1: disk I/O error.").arg(last);
        running = std::move(adding);
    } else {
        QVERIFY(writeFile(last, randomBytes(20000, 50)));
        archive = makeArchive({box + "/"}, dir.path(), "pw", prefs.get());
        QVERIFY(!archive.isEmpty());
        QVERIFY(writeFile(last, large));
        auto freshen = std::make_unique<FreshenClass>();
        freshen->setPreferences(prefs.get());
        QVERIFY(freshen->authenticate(archive, "pw"));
        const QMap<QString, qint64> ids = idsByName(archive, "pw");
        QList<qint64> targets;
        for (const QString& name : before)
            targets.append(ids.value(name));
        targets.append(ids.value("z.bin"));
        freshen->setTargetList(targets);
        startOfLast = "Refreshing Archive";
        lastOccurrence = int(targets.size());
        expected =
            QString("Failed to refresh %1: disk I/O error. The version already in the archive is kept.").arg(last);
        running = std::move(freshen);
    }

    // The archive as its last commit left it, taken when the last file's
    // store begins (nothing of it has reached the file yet).
    QByteArray committed;
    onStatus(*running, startOfLast, lastOccurrence, [&] { committed = readFile(archive); });
    {
        // SQLite calls the kernel's refusal at the limit a "disk I/O error"
        // (on a full disk, "database or disk is full"); the limit is not a
        // whole page, as on a disk that fills up.
        const FileSizeLimit full{rlim_t(QFileInfo(archive).size() + (1 << 20) + 100)};
        QVERIFY(full.isActive());
        QVERIFY(runJob(*running));
    }

    QCOMPARE(running->errors(), QStringList{expected});
    // Looked at before anything opens the archive again.
    QVERIFY(!QFileInfo::exists(archive + "-journal"));
    QVERIFY(!committed.isEmpty());
    QCOMPARE(QFileInfo(archive).size(), qint64(committed.size()));
    QVERIFY(readFile(archive) == committed);
    const QString copy = dir.path() + "/copy.enc";
    QVERIFY(QFile::copy(archive, copy));
    {
        ArchiveFixtures::RawArchive raw(copy);
        QCOMPARE(raw.value("pragma integrity_check").toString(), QString("ok"));
        QCOMPARE(raw.value("select count(*) from ta where q<>?", {int(StatusArchived)}).toInt(), 0);
    }
}

// Another program holds a read of the archive from the moment the failed
// store is to be undone to the job's end: the undo needs the archive to
// itself. The job says the change is left in the file, and names the
// journal that undoes it; the next open does.
void TestArchiveJournal::aChangeThatCannotBeUndoneBeforeTheJobEndsIsNamedWithItsJournal()
{
    QTemporaryDir dir;
    auto prefs = makePreferences(dir.path() + "/dest");
    prefs->mbr_chunk = 16;
    QVERIFY(writeFile(dir.path() + "/seed.txt", textBytes(5000)));
    const QString archive = makeArchive({dir.path() + "/seed.txt"}, dir.path(), "pw", prefs.get());
    QVERIFY(!archive.isEmpty());
    const QByteArray committed = readFile(archive);
    const QString large = dir.path() + "/z.bin";
    QVERIFY(writeFile(large, randomBytes(3 << 20, 99)));

    EncryptionClass job;
    job.setPreferences(prefs.get());
    QVERIFY(job.authenticate(archive, "pw"));
    job.mbr_targets = {large};
    // SQLite's shared lock, taken as another program's: a lock of the open
    // file description, which conflicts with this process's own locks.
    int reader = -1;
    zekArchive::setBeforeSettleForTesting([&](const QString& path) {
        if (reader >= 0)
            return;
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        shared.l_start = 0x40000002;
        shared.l_len = 510;
        QCOMPARE(::fcntl(reader, F_OFD_SETLK, &shared), 0);
    });
    const auto release = qScopeGuard([&] {
        zekArchive::setBeforeSettleForTesting({});
        if (reader >= 0)
            ::close(reader);
    });
    {
        const FileSizeLimit full{rlim_t(QFileInfo(archive).size() + (1 << 20) + 100)};
        QVERIFY(full.isActive());
        QVERIFY(runJob(job));
    }

    const QString journal = QFileInfo(archive + "-journal").canonicalFilePath();
    QVERIFY(!journal.isEmpty());
    QCOMPARE(job.errors(),
             (QStringList{QString("Failed to archive file\n %1: disk I/O error.").arg(large),
                          QString("The archive \"%1\" was left in the middle of a change that could not be undone "
                                  "now (another program is using the archive %1; close that program and try again). "
                                  "Its journal \"%2\" holds what undoes the change, and is played back the next time "
                                  "the archive is opened; until then, copy or move the archive only together with "
                                  "that file.")
                              .arg(archive, journal)}));
    QVERIFY(QFileInfo(archive).size() > committed.size());

    zekArchive::setBeforeSettleForTesting({});
    ::close(reader);
    reader = -1;
    QCOMPARE(listing(archive, "pw"), QStringList{dir.path() + "/seed.txt"});
    QVERIFY(!QFileInfo::exists(archive + "-journal"));
    QVERIFY(readFile(archive) == committed);
}

QTEST_MAIN(TestArchiveJournal)
#include "tst_archive_journal.moc"
