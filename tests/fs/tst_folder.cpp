// A folder held by its descriptor: what is done below it stays in the folder
// that was reached, whatever its path leads to meanwhile, and no link is
// followed below it.

#include "JobHarness.h"

#include "fs/Folder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace JobHarness;

class TestFolder : public QObject
{
    Q_OBJECT

private slots:
    void aFolderMovedAsideKeepsWhatIsMadeInIt();
    void aLinkBelowIsNeverOpened();
    void onlyAnEmptyFolderBelowIsRemoved();
    void aListingGivesEveryNameEachTime();
    void aFileOrAMissingFolderIsNotOpened();
};

// Another user moves the folder aside and puts a link to a folder of theirs
// at its name: what is made through the held folder lands in the moved one.
void TestFolder::aFolderMovedAsideKeepsWhatIsMadeInIt()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("out"));
    QVERIFY(QDir(root.path()).mkpath("theirs"));
    const Folder out = Folder::open(root.path() + "/out");
    QVERIFY(out.isOpen());

    QCOMPARE(::rename(QFile::encodeName(root.path() + "/out").constData(),
                      QFile::encodeName(root.path() + "/aside").constData()),
             0);
    QVERIFY(QFile::link(root.path() + "/theirs", root.path() + "/out"));
    QVERIFY(!out.isAt(root.path() + "/out"));
    QVERIFY(out.isAt(root.path() + "/aside"));
    QCOMPARE(out.currentPath(), QDir(root.path()).canonicalPath() + "/aside");

    QCOMPARE(out.makeBelow("made", 0700), 0);
    QVERIFY(out.openBelow("made").isOpen());
    QVERIFY(QFileInfo(root.path() + "/aside/made").isDir());
    QVERIFY(QDir(root.path() + "/theirs").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    // Removed, it is nowhere, whatever now stands at its last path.
    QVERIFY(QDir(root.path() + "/aside/made").removeRecursively());
    QVERIFY(QDir(root.path() + "/aside").removeRecursively());
    QVERIFY(QDir(root.path()).mkpath("aside"));
    QCOMPARE(out.currentPath(), QString());
}

void TestFolder::aLinkBelowIsNeverOpened()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("real"));
    QVERIFY(QFile::link(root.path() + "/real", root.path() + "/link"));
    const Folder held = Folder::open(root.path());

    const Folder below = held.openBelow("link");
    QVERIFY(!below.isOpen());
    QVERIFY(below.error() == ENOTDIR || below.error() == ELOOP);
    QVERIFY(held.isLinkBelow("link"));
    QVERIFY(!held.isLinkBelow("real"));
    QVERIFY(held.openBelow("real").isOpen());
    // The user's own path is followed; its last part is not when asked so.
    QVERIFY(Folder::open(root.path() + "/link").isOpen());
    QVERIFY(!Folder::openNotFollowing(root.path() + "/link").isOpen());
    QVERIFY(Folder::openNotFollowing(root.path() + "/real").isOpen());
}

void TestFolder::onlyAnEmptyFolderBelowIsRemoved()
{
    QTemporaryDir root;
    const Folder held = Folder::open(root.path());
    QCOMPARE(held.makeBelow("empty", 0700), 0);
    QCOMPARE(held.makeBelow("empty", 0700), EEXIST);
    QCOMPARE(held.makeBelow("full", 0700), 0);
    QVERIFY(writeFile(root.path() + "/full/kept.txt", "kept"));
    QVERIFY(QFile::link(root.path() + "/full", root.path() + "/link"));

    QCOMPARE(held.removeBelow("full"), ENOTEMPTY);
    QCOMPARE(held.removeBelow("link"), ENOTDIR);
    QCOMPARE(held.removeBelow("empty"), 0);
    QCOMPARE(snapshot(root.path()).keys(), QStringList({"full", "full/kept.txt", "link"}));
}

void TestFolder::aListingGivesEveryNameEachTime()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/plain.txt", "a"));
    QVERIFY(writeFile(root.path() + "/.hidden", "b"));
    QVERIFY(QDir(root.path()).mkpath("sub"));
    const QByteArray odd = "caf\xe9"; // not UTF-8
    QVERIFY(::close(::creat((QFile::encodeName(root.path()) + '/' + odd).constData(), 0600)) == 0);
    const Folder held = Folder::open(root.path());

    for (int pass = 0; pass < 2; ++pass) {
        QList<QByteArray> names;
        QVERIFY(held.list([&](const char* name) { names.append(name); }));
        std::sort(names.begin(), names.end());
        QCOMPARE(names, QList<QByteArray>({".hidden", odd, "plain.txt", "sub"}));
    }
    struct stat info {};
    QVERIFY(held.lookAt(odd.constData(), info, false));
    QCOMPARE(info.st_size, off_t(0));
    // Qt's own removal passes over a name that is not UTF-8.
    QCOMPARE(::unlinkat(held.fd(), odd.constData(), 0), 0);
}

void TestFolder::aFileOrAMissingFolderIsNotOpened()
{
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/file", "a"));
    const Folder held = Folder::open(root.path());
    QCOMPARE(held.openBelow("file").error(), ENOTDIR);
    QCOMPARE(held.openBelow("missing").error(), ENOENT);
    QCOMPARE(Folder::open(root.path() + "/missing").error(), ENOENT);
    QCOMPARE(Folder::duplicateOf(-1).error(), EBADF);
    const Folder copy = Folder::duplicateOf(held.fd());
    QVERIFY(copy.isOpen());
    QVERIFY(copy.fd() != held.fd());
}

QTEST_GUILESS_MAIN(TestFolder)
#include "tst_folder.moc"
