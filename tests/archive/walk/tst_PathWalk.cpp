// The walk over dropped paths, on real trees in a temporary folder.

#include "archive/zekTarget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One handed-out pair: the base path and the file's path, both relative to the
// test's root folder so that rows read as plain text ("" stays "").
struct Pair {
    QString base;
    QString file;
    bool operator==(const Pair& other) const { return base == other.base && file == other.file; }
};

char* toString(const Pair& pair)
{
    return QTest::toString(QStringLiteral("(%1 | %2)").arg(pair.base, pair.file));
}

// What one walk handed out, and the totals it counted before handing anything out.
struct Walk {
    QList<Pair> pairs;
    qint64 total = 0;
    int count = 0;
};

class Tree
{
public:
    Tree() { QVERIFY(m_dir.isValid()); }
    // Qt cannot remove an entry whose name is not UTF-8: everything goes by its bytes.
    ~Tree()
    {
        ::nftw(QFile::encodeName(root()).constData(),
               [](const char* path, const struct stat*, int, FTW*) { ::remove(path); return 0; }, 16,
               FTW_DEPTH | FTW_PHYS);
    }

    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

    QStringList paths(const QStringList& relatives) const
    {
        QStringList absolute;
        for (const QString& relative : relatives)
            absolute << path(relative);
        return absolute;
    }

    void file(const QString& relative, int bytes)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile out(path(relative));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(QByteArray(bytes, 'x')), qint64(bytes));
    }

    void folder(const QString& relative) { QVERIFY(QDir().mkpath(path(relative))); }

    // target is written into the link as given: relative targets stay relative.
    void link(const QString& relative, const QString& target)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()), 0);
    }

    void pipe(const QString& relative) { QCOMPARE(::mkfifo(QFile::encodeName(path(relative)).constData(), 0600), 0); }

    // A file or folder under a name given as bytes, which need not be UTF-8;
    // folders end in "/".
    void rawEntry(const QByteArray& relative, int bytes = 1)
    {
        const QByteArray full = QFile::encodeName(root()) + '/' + relative;
        if (full.endsWith('/')) {
            QCOMPARE(::mkdir(full.constData(), 0700), 0);
            return;
        }
        const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, QByteArray(bytes, 'x').constData(), size_t(bytes)), ssize_t(bytes));
        ::close(fd);
    }

    QString relative(const QString& absolute) const
    {
        if (absolute.isEmpty())
            return absolute;
        return QDir(root()).relativeFilePath(absolute);
    }

    // Walks the inputs as the job does, resolving dropped links.
    Walk walk(const QStringList& inputs) const
    {
        QStringList absolute = paths(inputs);
        zekTarget target(absolute, true);
        return handOut(target);
    }

    // What a counted walk hands out from here on; handed counts the bytes of
    // the handed-out files as they are now.
    Walk handOut(zekTarget& target, int upTo = -1, qint64* handed = nullptr) const
    {
        Walk result{{}, target.mbr_total_size, target.mbr_item_count};
        QString base;
        QFileInfo info;
        while (upTo != 0 && target.getNextItem(base, info)) {
            result.pairs.append({relative(base), relative(info.absoluteFilePath())});
            if (handed)
                *handed += info.size();
            --upTo;
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
};

QList<Pair> inFolder(const QString& base, const QStringList& files)
{
    QList<Pair> pairs;
    for (const QString& file : files)
        pairs.append({base, file});
    return pairs;
}

} // namespace

class PathWalkTest : public QObject
{
    Q_OBJECT

private slots:
    void basePathDependsOnTheTrailingSlash_data();
    void basePathDependsOnTheTrailingSlash();
    void filesComeBeforeSubFoldersInCaseInsensitiveOrder();
    void hiddenEntriesInsideFoldersAreSkipped();
    void inputsWithoutBytesAreDropped_data();
    void inputsWithoutBytesAreDropped();
    void emptyFilesInsideAKeptFolderStay();
    void droppedLinkIsResolvedOneLevel();
    void linksInsideAFolder();
    void linkLoopsAreNotFollowed_data();
    void linkLoopsAreNotFollowed();
    void unreadableFolderAddsNothing();
    void countAndHandOutAgree_data();
    void countAndHandOutAgree();
    void aLargeFlatFolderKeepsTheListingOrder();
    void changesBetweenTheCountAndTheirTurn_data();
    void changesBetweenTheCountAndTheirTurn();
    void aFolderLockedAfterTheCountIsNamed();
    void twoInputsComeOneAfterTheOther();
    void theEndOfTheWalkStaysTheEnd();
    void namesThatAreNotUtf8AreSetAside();
    void namesThatAreNotUtf8MadeDuringTheWalkAreNamedOnce();
};

void PathWalkTest::basePathDependsOnTheTrailingSlash_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("base");

    QTest::newRow("folder with a trailing slash: its parent") << "a/b/Photos/" << "a/b";
    QTest::newRow("folder without a trailing slash: two levels up") << "a/b/Photos" << "a";
    QTest::newRow("a file: the empty base path") << "a/b/Photos/x.txt" << "";
}

void PathWalkTest::basePathDependsOnTheTrailingSlash()
{
    QFETCH(QString, input);
    QFETCH(QString, base);

    Tree tree;
    tree.file("a/b/Photos/x.txt", 3);
    tree.file("a/b/Photos/Sub/y.txt", 2);

    QStringList inputs = tree.paths({input});
    zekTarget target(inputs, true);
    QStringList files;
    QString handedBase;
    QFileInfo info;
    while (target.getNextItem(handedBase, info)) {
        QCOMPARE(tree.relative(handedBase), base);
        // The job binds the base path as text: a file's base must be "" and not null.
        QVERIFY(!handedBase.isNull());
        files << info.absoluteFilePath();
    }
    const QStringList expected = input.endsWith(".txt")
        ? QStringList{tree.path("a/b/Photos/x.txt")}
        : QStringList{tree.path("a/b/Photos/x.txt"), tree.path("a/b/Photos/Sub/y.txt")};
    QCOMPARE(files, expected); // no doubled separators from the trailing slash
}

void PathWalkTest::filesComeBeforeSubFoldersInCaseInsensitiveOrder()
{
    Tree tree;
    tree.file("F/b.txt", 1);
    tree.file("F/A.txt", 2);
    tree.file("F/c9.txt", 3);
    tree.file("F/c10.txt", 4);
    tree.file("F/Z/c.txt", 5);
    tree.file("F/Z/B.txt", 6);
    tree.file("F/Z/y/e.txt", 7);
    tree.file("F/Z/Zz.txt", 8);
    tree.file("F/a/d.txt", 9);

    const Walk walk = tree.walk({"F/"});

    // Plain character order ignoring case (c10 before c9), each sub-tree complete
    // before the next sub-folder.
    QCOMPARE(walk.pairs, inFolder(".", {"F/A.txt", "F/b.txt", "F/c10.txt", "F/c9.txt", "F/a/d.txt", "F/Z/B.txt",
                                       "F/Z/c.txt", "F/Z/Zz.txt", "F/Z/y/e.txt"}));
    QCOMPARE(walk.count, 9);
    QCOMPARE(walk.total, qint64(1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9));
}

void PathWalkTest::hiddenEntriesInsideFoldersAreSkipped()
{
    Tree tree;
    tree.file("F/.profile", 10);
    tree.file("F/.git/config", 10);
    tree.file("F/visible.txt", 1);
    tree.file("F/sub/.cache", 10);
    tree.file("F/sub/seen.txt", 2);

    const Walk folder = tree.walk({"F/"});
    QCOMPARE(folder.pairs, inFolder(".", {"F/visible.txt", "F/sub/seen.txt"}));
    QCOMPARE(folder.total, qint64(3));

    // Dropped by itself, a hidden file is what the user asked for.
    const Walk hidden = tree.walk({"F/.profile"});
    QCOMPARE(hidden.pairs, inFolder("", {"F/.profile"}));
    QCOMPARE(hidden.total, qint64(10));
}

void PathWalkTest::inputsWithoutBytesAreDropped_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<bool>("resolve");
    QTest::addColumn<QList<int>>("why"); // zekPassedInTarget::Emptiness of each input

    using E = zekPassedInTarget::Emptiness;
    QTest::newRow("no paths at all") << QStringList{} << true << QList<int>{};
    QTest::newRow("an empty file") << QStringList{"empty.txt"} << true << QList<int>{int(E::EmptyFile)};
    QTest::newRow("a folder of empty files") << QStringList{"onlyEmpty/"} << true << QList<int>{int(E::OnlyEmptyFiles)};
    QTest::newRow("a folder of hidden entries") << QStringList{"onlyHidden/"} << true << QList<int>{int(E::NoFiles)};
    QTest::newRow("an empty folder") << QStringList{"emptyFolder"} << true << QList<int>{int(E::NoFiles)};
    QTest::newRow("a missing path") << QStringList{"missing.txt"} << true << QList<int>{int(E::Missing)};
    QTest::newRow("a link whose target is gone") << QStringList{"dangling"} << true << QList<int>{int(E::Missing)};
    QTest::newRow("a link, not resolving") << QStringList{"linkToFile"} << false << QList<int>{int(E::LinkNotResolved)};
    QTest::newRow("a named pipe") << QStringList{"pipe"} << true << QList<int>{int(E::NamedPipe)};
    QTest::newRow("a link to a named pipe") << QStringList{"linkToPipe"} << true << QList<int>{int(E::NamedPipe)};
    QTest::newRow("a device") << QStringList{"/dev/null"} << true << QList<int>{int(E::NotAFile)};
    QTest::newRow("a folder holding only a pipe and a broken link")
        << QStringList{"specials/"} << true << QList<int>{int(E::NoFiles)};
    QTest::newRow("several of them together") << QStringList{"empty.txt", "missing.txt", "onlyHidden"} << true
                                              << QList<int>{int(E::EmptyFile), int(E::Missing), int(E::NoFiles)};
}

void PathWalkTest::inputsWithoutBytesAreDropped()
{
    QFETCH(QStringList, inputs);
    QFETCH(bool, resolve);
    QFETCH(QList<int>, why);

    Tree tree;
    tree.file("empty.txt", 0);
    tree.file("onlyEmpty/e1", 0);
    tree.file("onlyEmpty/sub/e2", 0);
    tree.file("onlyHidden/.a", 5);
    tree.file("onlyHidden/.dir/f", 5);
    tree.folder("emptyFolder");
    tree.link("dangling", tree.path("nothing-here"));
    tree.file("data/target.txt", 7);
    tree.link("linkToFile", tree.path("data/target.txt"));
    tree.pipe("pipe");
    tree.folder("specials");
    tree.pipe("specials/pipe");
    tree.link("specials/broken", "nowhere");
    tree.link("linkToPipe", tree.path("pipe"));

    QStringList paths;
    for (const QString& input : inputs)
        paths << (input.startsWith('/') ? input : tree.path(input));
    zekTarget target(paths, resolve);
    // Each input is left out with the reason the job gives the user.
    QCOMPARE(target.mbr_left_out.size(), why.size());
    for (int i = 0; i < why.size(); ++i) {
        QCOMPARE(target.mbr_left_out.at(i).path, paths.at(i));
        QCOMPARE(int(target.mbr_left_out.at(i).why), why.at(i));
    }
    QCOMPARE(target.mbr_item_count, 0);
    QCOMPARE(target.mbr_total_size, qint64(0));
    QVERIFY(target.mbr_passed_in_targets.isEmpty());
    QString base = "untouched";
    QFileInfo info;
    QVERIFY(!target.getNextItem(base, info));
    QCOMPARE(base, QString("untouched"));
}

void PathWalkTest::emptyFilesInsideAKeptFolderStay()
{
    Tree tree;
    tree.file("F/full.txt", 4);
    tree.file("F/zero.txt", 0);

    const Walk walk = tree.walk({"F/"});
    QCOMPARE(walk.pairs, inFolder(".", {"F/full.txt", "F/zero.txt"}));
    QCOMPARE(walk.total, qint64(4));
    QCOMPARE(walk.count, 2);
}

void PathWalkTest::droppedLinkIsResolvedOneLevel()
{
    Tree tree;
    tree.file("data/target.txt", 7);
    tree.file("data/sub/t2.txt", 2);
    tree.link("drops/linkToFile", "../data/target.txt");
    tree.link("drops/linkToLink", tree.path("drops/linkToFile"));
    tree.link("drops/linkToFolder", tree.path("data/sub"));

    // The pair describes the file the link points to, not the link.
    const Walk toFile = tree.walk({"drops/linkToFile"});
    QCOMPARE(toFile.pairs, inFolder("", {"data/target.txt"}));
    QCOMPARE(toFile.total, qint64(7));

    // One level only: a link to a link hands out the inner link, whose size is the file's.
    const Walk toLink = tree.walk({"drops/linkToLink"});
    QCOMPARE(toLink.pairs, inFolder("", {"drops/linkToFile"}));
    QCOMPARE(toLink.total, qint64(7));

    // A linked folder is walked where it really is, its base path taken from there.
    const Walk toFolder = tree.walk({"drops/linkToFolder"});
    QCOMPARE(toFolder.pairs, inFolder(".", {"data/sub/t2.txt"}));
    QCOMPARE(toFolder.total, qint64(2));
}

void PathWalkTest::linksInsideAFolder()
{
    Tree tree;
    tree.file("data/target.txt", 7);
    tree.file("data/sub/t2.txt", 2);
    tree.file("drop/own.txt", 1);
    tree.link("drop/alias.txt", "../data/target.txt");
    tree.link("drop/broken.txt", "../data/nothing.txt");
    tree.link("drop/more", tree.path("data/sub"));

    // A link to a file comes under its own name and folder with the size of what
    // it points to; a broken link is left out; a link to an unrelated folder is walked.
    const Walk walk = tree.walk({"drop/"});
    QCOMPARE(walk.pairs, inFolder(".", {"drop/alias.txt", "drop/own.txt", "drop/more/t2.txt"}));
    QCOMPARE(walk.total, qint64(7 + 1 + 2));
}

void PathWalkTest::linkLoopsAreNotFollowed_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("links"); // pairs: link, target
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a link to the folder itself")
        << QStringList{"F/x.txt"} << QStringList{"F/self", "."} << QStringList{"F/x.txt"};
    QTest::newRow("a link to the dropped folder from deep inside")
        << QStringList{"F/x.txt", "F/sub/deep/y.txt"} << QStringList{"F/sub/deep/back", "../.."}
        << QStringList{"F/x.txt", "F/sub/deep/y.txt"};
    QTest::newRow("a link to a parent inside the walk")
        << QStringList{"F/sub/y.txt"} << QStringList{"F/sub/inner/up", ".."} << QStringList{"F/sub/y.txt"};
    // Not a loop at first sight: each side walks the other once, then meets itself.
    QTest::newRow("two sibling folders linking to each other")
        << QStringList{"F/p/a.txt", "F/q/b.txt"} << QStringList{"F/p/toQ", "../q", "F/q/toP", "../p"}
        << QStringList{"F/p/a.txt", "F/p/toQ/b.txt", "F/q/b.txt", "F/q/toP/a.txt"};
}

void PathWalkTest::linkLoopsAreNotFollowed()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QStringList, expected);

    Tree tree;
    for (const QString& file : files)
        tree.file(file, 1);
    for (int i = 0; i + 1 < links.size(); i += 2)
        tree.link(links.at(i), links.at(i + 1));

    const Walk walk = tree.walk({"F/"});
    QCOMPARE(walk.pairs, inFolder(".", expected));
    QCOMPARE(walk.count, expected.size());
    QCOMPARE(walk.total, qint64(expected.size()));
}

void PathWalkTest::unreadableFolderAddsNothing()
{
    if (::geteuid() == 0)
        QSKIP("root reads every folder; run as an ordinary user");

    Tree tree;
    tree.file("F/a.txt", 1);
    tree.file("F/locked/secret.txt", 50);
    tree.file("F/z/ok.txt", 2);
    tree.file("G/inside.txt", 3);
    QVERIFY(QFile::setPermissions(tree.path("F/locked"), QFileDevice::Permissions()));
    QVERIFY(QFile::setPermissions(tree.path("G"), QFileDevice::Permissions()));
    struct Unlock {
        const Tree& tree;
        ~Unlock()
        {
            QFile::setPermissions(tree.path("F/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QFile::setPermissions(tree.path("G"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } unlock{tree};

    const Walk walk = tree.walk({"F/", "G/"});
    QCOMPARE(walk.pairs, inFolder(".", {"F/a.txt", "F/z/ok.txt"}));
    QCOMPARE(walk.total, qint64(3));
}

void PathWalkTest::countAndHandOutAgree_data()
{
    QTest::addColumn<QStringList>("files"); // "path:bytes"
    QTest::addColumn<QStringList>("links"); // pairs: link, target
    QTest::addColumn<QStringList>("inputs");

    QTest::newRow("nested folders, files on every level")
        << QStringList{"F/a:1", "F/s/b:2", "F/s/t/c:3", "F/s/t/u/d:4", "F/z/e:5"} << QStringList{}
        << QStringList{"F/"};
    QTest::newRow("empty files and hidden entries")
        << QStringList{"F/e:0", "F/.h:9", "F/.hd/x:9", "F/s/e2:0", "F/s/f:7"} << QStringList{} << QStringList{"F"};
    QTest::newRow("links to files and folders, and a loop")
        << QStringList{"D/x:3", "D/sub/y:4", "F/own:1"}
        << QStringList{"F/toX", "../D/x", "F/toSub", "../D/sub", "F/back", "."} << QStringList{"F/"};
    QTest::newRow("folders without files between the ones with")
        << QStringList{"F/a/b/c/d:2", "F/e:1"} << QStringList{} << QStringList{"F/"};
    QTest::newRow("several inputs, one of them a file")
        << QStringList{"F/a:1", "G/b:2", "h:3"} << QStringList{} << QStringList{"h", "F/", "G"};
}

void PathWalkTest::countAndHandOutAgree()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QStringList, inputs);

    Tree tree;
    for (const QString& file : files)
        tree.file(file.section(':', 0, 0), file.section(':', 1).toInt());
    tree.folder("F/empty/empty");
    for (int i = 0; i + 1 < links.size(); i += 2)
        tree.link(links.at(i), links.at(i + 1));

    QStringList paths = tree.paths(inputs);
    zekTarget target(paths, true);
    qint64 handedBytes = 0;
    const Walk walk = tree.handOut(target, -1, &handedBytes);
    QCOMPARE(walk.pairs.size(), walk.count);
    QCOMPARE(handedBytes, walk.total);
    QVERIFY(walk.count > 0);
}

void PathWalkTest::aLargeFlatFolderKeepsTheListingOrder()
{
    // Names of mixed case and length in one folder, none equal but for case.
    Tree tree;
    QStringList names;
    for (int i = 0; i < 3000; ++i) {
        const QString stem = QString::number((i * 7919) % 3001, 36);
        names << (i % 3 == 0 ? stem.toUpper() + "_U" : i % 3 == 1 ? stem + "_l" : "M" + stem + "x");
    }
    for (const QString& name : names)
        tree.file("Flat/" + name, 1);
    tree.file("Flat/sub/last", 1);

    // QDir's own sorted listing is the order the walk has always had.
    QStringList expected;
    for (const QString& name : QDir(tree.path("Flat")).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
        expected << "Flat/" + name;
    expected << "Flat/sub/last";
    QCOMPARE(expected.size(), 3001);

    const Walk walk = tree.walk({"Flat/"});
    QCOMPARE(walk.pairs, inFolder(".", expected));
    QCOMPARE(walk.count, 3001);
}

void PathWalkTest::changesBetweenTheCountAndTheirTurn_data()
{
    // F/a.txt, F/b.txt, F/sub/c.txt and F/sub/d.txt are counted; after `after`
    // pairs, each change is made: "-path" removes a file or a folder, "+path"
    // adds a file of 5 bytes, "|path" puts a named pipe where a file was.
    QTest::addColumn<int>("after");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing changes") << 0 << QStringList{}
                                     << QStringList{"F/a.txt", "F/b.txt", "F/sub/c.txt", "F/sub/d.txt"};
    QTest::newRow("a file of a folder not yet listed vanishes")
        << 0 << QStringList{"-F/sub/c.txt"} << QStringList{"F/a.txt", "F/b.txt", "F/sub/d.txt"};
    // Its name was listed: handed out all the same, so the job can say it was not stored.
    QTest::newRow("a file of the folder being handed out vanishes")
        << 1 << QStringList{"-F/b.txt"} << QStringList{"F/a.txt", "F/b.txt", "F/sub/c.txt", "F/sub/d.txt"};
    QTest::newRow("a folder not yet reached vanishes") << 2 << QStringList{"-F/sub"}
                                                       << QStringList{"F/a.txt", "F/b.txt"};
    // Listed as a file: handed out, so the job names it; in a folder not yet
    // listed, the file is gone before its turn and the pipe never listed.
    QTest::newRow("a file turns into a named pipe")
        << 1 << QStringList{"-F/b.txt", "|F/b.txt", "-F/sub/c.txt", "|F/sub/c.txt"}
        << QStringList{"F/a.txt", "F/b.txt", "F/sub/d.txt"};
    QTest::newRow("a file vanishes and another appears")
        << 0 << QStringList{"-F/a.txt", "+F/sub/e.txt"}
        << QStringList{"F/b.txt", "F/sub/c.txt", "F/sub/d.txt", "F/sub/e.txt"};
    // More files than were counted: none of them in the place of another.
    QTest::newRow("new files in a folder not yet reached")
        << 0 << QStringList{"+F/sub/0.txt", "+F/sub/e.txt"}
        << QStringList{"F/a.txt", "F/b.txt", "F/sub/0.txt", "F/sub/c.txt", "F/sub/d.txt", "F/sub/e.txt"};
    QTest::newRow("a new folder with a file, after the folders were listed")
        << 3 << QStringList{"+F/sub/new/f.txt", "+F/later/g.txt"}
        << QStringList{"F/a.txt", "F/b.txt", "F/sub/c.txt", "F/sub/d.txt", "F/sub/new/f.txt"};
    QTest::newRow("a file added to the folder being handed out")
        << 1 << QStringList{"+F/c.txt"} << QStringList{"F/a.txt", "F/b.txt", "F/sub/c.txt", "F/sub/d.txt"};
}

void PathWalkTest::changesBetweenTheCountAndTheirTurn()
{
    QFETCH(int, after);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, expected);

    Tree tree;
    tree.file("F/a.txt", 1);
    tree.file("F/b.txt", 2);
    tree.file("F/sub/c.txt", 3);
    tree.file("F/sub/d.txt", 4);

    QStringList inputs = tree.paths({"F/"});
    zekTarget target(inputs, true);
    QCOMPARE(target.mbr_item_count, 4);
    QCOMPARE(target.mbr_total_size, qint64(10));

    qint64 handedBytes = 0;
    QList<Pair> pairs = tree.handOut(target, after, &handedBytes).pairs;
    for (const QString& change : changes) {
        const QString path = tree.path(change.mid(1));
        if (change.startsWith('-'))
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
        else if (change.startsWith('+'))
            tree.file(change.mid(1), 5);
        else
            tree.pipe(change.mid(1));
    }
    pairs += tree.handOut(target, -1, &handedBytes).pairs;

    QCOMPARE(pairs, inFolder(".", expected));
    // The totals the progress follows end as what was handed out.
    QCOMPARE(target.mbr_item_count, expected.size());
    QCOMPARE(target.mbr_total_size, handedBytes);
    QVERIFY(target.mbr_unreadable_folders.isEmpty()); // a vanished folder is not an unreadable one
    QString base;
    QFileInfo info;
    QVERIFY(!target.getNextItem(base, info));
}

void PathWalkTest::aFolderLockedAfterTheCountIsNamed()
{
    if (::geteuid() == 0)
        QSKIP("root reads every folder; run as an ordinary user");

    Tree tree;
    tree.file("F/a.txt", 1);
    tree.file("F/locked/secret.txt", 50);
    tree.file("F/z/ok.txt", 2);
    QStringList inputs = tree.paths({"F/"});
    zekTarget target(inputs, true);
    QCOMPARE(target.mbr_item_count, 3);
    QVERIFY(target.mbr_unreadable_folders.isEmpty());

    QVERIFY(QFile::setPermissions(tree.path("F/locked"), QFileDevice::Permissions()));
    const Walk walk = tree.handOut(target);
    QFile::setPermissions(tree.path("F/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QCOMPARE(walk.pairs, inFolder(".", {"F/a.txt", "F/z/ok.txt"}));
    QCOMPARE(target.mbr_unreadable_folders, QStringList{tree.path("F/locked")});
}

void PathWalkTest::twoInputsComeOneAfterTheOther()
{
    Tree tree;
    tree.file("one/Photos/b.jpg", 10);
    tree.file("one/Photos/a.jpg", 20);
    tree.file("two/notes.txt", 5);
    tree.file("z-first.txt", 1);

    const Walk walk = tree.walk({"z-first.txt", "missing", "one/Photos/", "two/notes.txt"});
    QCOMPARE(walk.pairs, (QList<Pair>{{"", "z-first.txt"}, {"one", "one/Photos/a.jpg"}, {"one", "one/Photos/b.jpg"},
                                      {"", "two/notes.txt"}}));
    QCOMPARE(walk.count, 4);
    QCOMPARE(walk.total, qint64(36));
}

void PathWalkTest::theEndOfTheWalkStaysTheEnd()
{
    Tree tree;
    tree.file("only.txt", 3);

    QStringList inputs = tree.paths({"only.txt"});
    zekTarget target(inputs, true);
    QString base;
    QFileInfo info;
    QVERIFY(target.getNextItem(base, info));
    base = "kept";
    info = QFileInfo("/kept");
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!target.getNextItem(base, info));
        QCOMPARE(base, QString("kept"));
        QCOMPARE(info.filePath(), QString("/kept"));
    }
}

// Qt reads a name that is not valid UTF-8 with U+FFFD in place of the odd
// bytes, a name that leads nowhere: such files and folders are named, not
// handed out, and never mistaken for the file whose name really holds U+FFFD.
void PathWalkTest::namesThatAreNotUtf8AreSetAside()
{
    Tree tree;
    tree.file("F/ok.txt", 2);
    tree.folder("F/sub");
    tree.folder("Only");
    tree.rawEntry("F/bad\xffname.txt", 5);
    tree.rawEntry("F/bad\xff" "dir/");
    tree.rawEntry("F/bad\xff" "dir/inner.txt", 7);
    tree.rawEntry("F/dup\xff.txt", 11);
    tree.rawEntry("F/dup\xef\xbf\xbd.txt", 3); // U+FFFD itself, valid UTF-8
    tree.rawEntry("F/.hidden\xff", 13);
    tree.rawEntry("F/sub/caf\xc3\xa9\xe9.txt", 17); // Latin-1 bytes after a valid "é"
    tree.rawEntry("Only/lone\x80.txt", 19);

    QStringList inputs = tree.paths({"F/", "Only/"});
    zekTarget target(inputs, true);
    const QString f = tree.path("F");
    QCOMPARE(target.mbr_undecodable_names,
             (QStringList{f + "/bad\\xFFname.txt", f + "/dup\\xFF.txt", f + "/bad\\xFFdir/",
                          f + "/sub/caf\u00e9\\xE9.txt", tree.path("Only/lone\\x80.txt")}));
    QCOMPARE(target.mbr_item_count, 2);
    QCOMPARE(target.mbr_total_size, qint64(2 + 3));
    // A folder whose one file cannot be named holds nothing to store.
    QCOMPARE(target.mbr_left_out.size(), 1);
    QCOMPARE(int(target.mbr_left_out.first().why), int(zekPassedInTarget::Emptiness::NoFiles));

    qint64 handed = 0;
    const Walk walk = tree.handOut(target, -1, &handed);
    QCOMPARE(walk.pairs, inFolder(".", {QString("F/dup\uFFFD.txt"), "F/ok.txt"}));
    QCOMPARE(handed, qint64(2 + 3));
    QCOMPARE(target.mbr_item_count, 2);
    // Met again when their folders are listed: not named a second time.
    QCOMPARE(target.mbr_undecodable_names.size(), 5);
}

// The hand-out lists a folder when it reaches it, and Qt's listing passes over
// such names without a word: those made since the count are named then, once,
// and neither they nor anything in such a folder is handed out.
void PathWalkTest::namesThatAreNotUtf8MadeDuringTheWalkAreNamedOnce()
{
    Tree tree;
    tree.file("top/a/1.txt", 1);
    tree.file("top/a/2.txt", 2);
    tree.file("top/b/ok.txt", 3);
    tree.file("top/c/fine.txt", 4);
    tree.rawEntry("top/c/old\xe9.txt", 5);

    QStringList inputs = tree.paths({"top/"});
    zekTarget target(inputs, true);
    const QString top = tree.path("top");
    QCOMPARE(target.mbr_undecodable_names, QStringList{top + "/c/old\\xE9.txt"});

    QList<Pair> pairs = tree.handOut(target, 1).pairs;
    tree.rawEntry("top/b/new-\xff-latin.txt", 6);
    tree.rawEntry("top/b/\xfe" "dir/");
    tree.rawEntry("top/b/\xfe" "dir/inner.txt", 7);
    tree.rawEntry("top/c/later\xff/");
    pairs += tree.handOut(target).pairs;

    QCOMPARE(pairs, inFolder(".", {"top/a/1.txt", "top/a/2.txt", "top/b/ok.txt", "top/c/fine.txt"}));
    QCOMPARE(target.mbr_undecodable_names,
             (QStringList{top + "/c/old\\xE9.txt", top + "/b/new-\\xFF-latin.txt", top + "/b/\\xFEdir/",
                          top + "/c/later\\xFF/"}));
    QCOMPARE(target.mbr_item_count, 4);
    QCOMPARE(target.mbr_total_size, qint64(1 + 2 + 3 + 4));
}

QTEST_GUILESS_MAIN(PathWalkTest)
#include "tst_PathWalk.moc"
