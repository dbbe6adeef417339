// Naming a file in a folder others may write to: an entry that no longer
// holds the file it was made for is neither renamed nor removed, whatever way
// of naming the file system leaves. (The names given, and that nothing taken
// is replaced, are checked through the extract and create jobs.)

#include "JobHarness.h"

#include "fs/Folder.h"
#include "fs/FolderNaming.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace JobHarness;

class TestFolderNaming : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { FolderNaming::setRefusalsForTesting(0, 0); }
    void anEntrySwappedForAnotherFileIsLeftAlone_data();
    void anEntrySwappedForAnotherFileIsLeftAlone();
    void aHiddenNameKeepsTheStartOfALongName();
    void aNameIsCutByWholeCharacters_data();
    void aNameIsCutByWholeCharacters();
};

void TestFolderNaming::anEntrySwappedForAnotherFileIsLeftAlone_data()
{
    QTest::addColumn<int>("linkError");
    QTest::addColumn<int>("renameError");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("named");

    // Linked by its descriptor, the file is named all the same; only the
    // removal of its old entry is left out.
    QTest::newRow("hard links") << 0 << 0 << 0 << true;
    QTest::newRow("no hard links") << EPERM << 0 << ENOENT << false;
    QTest::newRow("no hard links nor no-replace rename") << EPERM << EINVAL << ENOENT << false;
}

void TestFolderNaming::anEntrySwappedForAnotherFileIsLeftAlone()
{
    QFETCH(int, linkError);
    QFETCH(int, renameError);
    QFETCH(int, result);
    QFETCH(bool, named);

    QTemporaryDir folder;
    const Folder held = Folder::open(folder.path());
    QVERIFY(held.isOpen());
    const int folderFd = held.fd();
    const int fd = ::openat(folderFd, ".work.abc123", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    const auto closeFile = qScopeGuard([&] { ::close(fd); });
    QCOMPARE(::write(fd, "mine", 4), ssize_t(4));
    // Another user moves the file aside and puts theirs where it was.
    QCOMPARE(::renameat(folderFd, ".work.abc123", folderFd, "moved"), 0);
    QVERIFY(writeFile(folder.path() + "/theirs", "theirs"));
    QCOMPARE(::renameat(folderFd, "theirs", folderFd, ".work.abc123"), 0);

    FolderNaming::setRefusalsForTesting(linkError, renameError);
    QCOMPARE(FolderNaming::giveName(fd, {folderFd, ".work.abc123"}, folderFd, "work.txt"), result);

    QMap<QString, QByteArray> expected{{".work.abc123", "theirs"}, {"moved", "mine"}};
    if (named)
        expected.insert("work.txt", "mine");
    QCOMPARE(snapshot(folder.path()), expected);
}

// Folder entries hold 255 bytes: the hidden name keeps 200 of the name, cut
// between whole characters.
void TestFolderNaming::aHiddenNameKeepsTheStartOfALongName()
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair in UTF-16
    const QString name = "a" + face.repeated(60) + ".txt";
    const QString hidden = FolderNaming::hiddenName(name);
    QCOMPARE(hidden.left(hidden.size() - 7), "." + QString("a") + face.repeated(49));
    QVERIFY(QRegularExpression("\\.[a-z0-9]{6}$").match(hidden).hasMatch());
    QVERIFY(FolderNaming::hiddenName("notes.enc").startsWith(".notes.enc."));
}

void TestFolderNaming::aNameIsCutByWholeCharacters_data()
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // 4 bytes, a surrogate pair
    const QString e = QString::fromUtf8("\xC3\xA9");              // 2 bytes
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("fromStart");
    QTest::addColumn<QString>("cut");

    QTest::newRow("short enough, kept") << "abc" << 3 << false << "abc";
    QTest::newRow("end, a pair not split") << "ab" + face << 5 << false << "ab";
    QTest::newRow("end, two-byte letters") << e + e + e << 5 << false << e + e;
    QTest::newRow("start, a pair not split") << face + "tar" << 6 << true << "tar";
    QTest::newRow("start, two-byte letters") << e + e + "x" << 4 << true << e + "x";
    QTest::newRow("nothing fits") << face << 3 << false << "";
    QTest::newRow("no room at all") << "abc" << -2 << true << "";
}

void TestFolderNaming::aNameIsCutByWholeCharacters()
{
    QFETCH(QString, text);
    QFETCH(int, bytes);
    QFETCH(bool, fromStart);
    QFETCH(QString, cut);
    QCOMPARE(FolderNaming::cutToBytes(text, bytes, fromStart ? FolderNaming::CutAt::Start : FolderNaming::CutAt::End),
             cut);
}

QTEST_GUILESS_MAIN(TestFolderNaming)
#include "tst_folder_naming.moc"
