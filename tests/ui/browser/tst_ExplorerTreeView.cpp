#include "BrowserTestKit.h"

#include "archive/zekArchive.h"
#include "preferences/PreferencesModel.h"
#include "ui/ExplorerTreeView.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <memory>

using namespace BrowserTestKit;

namespace {

const QString Password = QStringLiteral("tree password");
const QDateTime Modified(QDate(2008, 3, 14), QTime(9, 5, 7), Qt::UTC);

// Qt toggles a check box before it emits itemClicked; a click on the name does not.
void clickBox(ExplorerTreeView& tree, QTreeWidgetItem* item)
{
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    emit tree.itemClicked(item, 0);
}

} // namespace

class tst_ExplorerTreeView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void convertNumberToSize_data();
    void convertNumberToSize();

    void treeFromRealArchive();
    void checkingAFolderReachesItsFiles();
    void clicksOutsideTheBoxColumnAndOnTheRoot();
    void entriesThatShareOrLackAPath();
    void versionsNeverStoredWholeGetItemsOfTheirOwn();

private:
    // A fresh tree filled from the archive, as the browser fills it.
    void fill(ExplorerTreeView& tree);

    QTemporaryDir mbr_dir;
    std::unique_ptr<PreferencesModel> mbr_prefs;
    QString mbr_archive;
    QString mbr_lone_file;
};

void tst_ExplorerTreeView::initTestCase()
{
    QVERIFY(mbr_dir.isValid());
    mbr_prefs = makePreferences(Password, false);
    mbr_prefs->mbr_chunk = 16;

    const QString project = mbr_dir.filePath(QStringLiteral("src/Project"));
    QVERIFY(writeFile(project + "/top.txt", QByteArray(512, 't'), Modified));
    QVERIFY(writeFile(project + "/docs/a.txt", QByteArray(1536, 'a'), Modified));
    QVERIFY(writeFile(project + "/docs/sub/b.bin", QByteArray(1048576 + 524288, 'b'), Modified));
    mbr_lone_file = mbr_dir.filePath(QStringLiteral("lone/lone.txt"));
    QVERIFY(writeFile(mbr_lone_file, QByteArray(100, 'l'), Modified));

    // The folder as a file manager on the Mac drops it, with its trailing "/".
    mbr_archive = buildArchive(*mbr_prefs, {project + "/", mbr_lone_file}, mbr_dir.filePath(QStringLiteral("out")));
    QVERIFY(!mbr_archive.isEmpty());
}

void tst_ExplorerTreeView::fill(ExplorerTreeView& tree)
{
    tree.initialize();
    zekArchive archive;
    QCOMPARE(archive.openExistingArchive(mbr_archive, Password, MacAddress), int(OpenOk));
    connect(&archive, &zekArchive::archivedFileDetails, &tree, &ExplorerTreeView::convertPathEntry);
    tree.setMemberParent(QFileInfo(mbr_archive).fileName());
    archive.fetchListOfArchivedFiles();
}

void tst_ExplorerTreeView::convertNumberToSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << qint64(0) << "0.000 Bytes";
    QTest::newRow("a negative size stays in bytes") << qint64(-1) << "-1.000 Bytes";
    QTest::newRow("half a kilobyte") << qint64(512) << "512.000 Bytes";
    QTest::newRow("one byte short of a kilobyte") << qint64(1023) << "1023.000 Bytes";
    QTest::newRow("one kilobyte") << qint64(1024) << "1.000 KB";
    QTest::newRow("a kilobyte and a half") << qint64(1536) << "1.500 KB";
    QTest::newRow("one byte short of a megabyte") << qint64(1048575) << "1023.999 KB";
    QTest::newRow("one megabyte") << qint64(1048576) << "1.000 MB";
    QTest::newRow("one byte short of a gigabyte rounds up") << qint64(1073741823) << "1024.000 MB";
    QTest::newRow("one gigabyte") << qint64(1073741824) << "1.000 GB";
    QTest::newRow("five gigabytes, past 32 bits") << qint64(5368709120) << "5.000 GB";
    QTest::newRow("a terabyte stays in gigabytes") << qint64(1099511627776) << "1024.000 GB";
}

void tst_ExplorerTreeView::convertNumberToSize()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QCOMPARE(::convertNumberToSize(size), text);
}

void tst_ExplorerTreeView::treeFromRealArchive()
{
    ExplorerTreeView tree;
    fill(tree);

    QCOMPARE(tree.columnCount(), 4);
    QTreeWidgetItem* header = tree.headerItem();
    QCOMPARE(header->text(0), QStringLiteral("File Name"));
    QCOMPARE(header->text(1), QStringLiteral("Size"));
    QCOMPARE(header->text(2), QStringLiteral("Date Created"));
    QCOMPARE(header->text(3), QStringLiteral("Date Modified"));
    QVERIFY(tree.acceptDrops());

    // One root named after the archive, with no box and id 0.
    QCOMPARE(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("QuorvexArchive.enc"));
    QVERIFY(!root->data(0, Qt::CheckStateRole).isValid());
    QCOMPARE(idOf(root), qint64(0));

    // The dropped folder keeps its own name and sub-folders; the file dropped
    // alone was stored with no base path, so it hangs below its whole folder path.
    QStringList expected = {"Project", "Project/top.txt", "Project/docs", "Project/docs/a.txt",
                            "Project/docs/sub", "Project/docs/sub/b.bin"};
    QString chain;
    for (const QString& part : lonePath(mbr_lone_file)) {
        chain = chain.isEmpty() ? part : chain + "/" + part;
        expected.append(chain);
    }
    QCOMPARE(describe(root), expected);

    struct FileCase
    {
        QStringList path;
        QString size;
        QString source;
    };
    const QList<FileCase> files = {
        {{"Project", "top.txt"}, "512.000 Bytes", mbr_dir.filePath("src/Project/top.txt")},
        {{"Project", "docs", "a.txt"}, "1.500 KB", mbr_dir.filePath("src/Project/docs/a.txt")},
        {{"Project", "docs", "sub", "b.bin"}, "1.500 MB", mbr_dir.filePath("src/Project/docs/sub/b.bin")},
        {lonePath(mbr_lone_file), "100.000 Bytes", mbr_lone_file},
    };
    QSet<int> ids;
    for (const FileCase& file : files) {
        QTreeWidgetItem* item = findItem(&tree, file.path);
        QVERIFY2(item != nullptr, qPrintable(file.path.join('/')));
        QCOMPARE(item->text(1), file.size);
        // The creation time as the file system reports it, in the locale's short form.
        const QFileInfo info(file.source);
        const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
        QCOMPARE(item->text(2), QLocale::system().toString(
                                    QDateTime::fromSecsSinceEpoch(created.toSecsSinceEpoch()), QLocale::ShortFormat));
        QCOMPARE(item->text(3), QStringLiteral("14 Mar 2008"));
        QCOMPARE(item->checkState(0), Qt::Unchecked);
        const QList<StoredRow> rows = storedRows(mbr_archive, Password, file.path.last());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(idOf(item), rows.first().id);
        ids.insert(idOf(item));
    }
    QCOMPARE(ids.size(), 4);

    // Folders: no size or dates, id 0, an unchecked box, shown unfolded.
    for (const QStringList& folder : {QStringList{"Project"}, QStringList{"Project", "docs"},
                                      QStringList{"Project", "docs", "sub"}}) {
        QTreeWidgetItem* item = findItem(&tree, folder);
        QVERIFY(item != nullptr);
        QVERIFY(item->text(1).isEmpty() && item->text(2).isEmpty() && item->text(3).isEmpty());
        QCOMPARE(idOf(item), qint64(0));
        QCOMPARE(item->checkState(0), Qt::Unchecked);
        QVERIFY(item->isExpanded());
    }
    QVERIFY(root->isExpanded());
    QVERIFY(tree.getAllFilesSelected().isEmpty());
}

void tst_ExplorerTreeView::checkingAFolderReachesItsFiles()
{
    ExplorerTreeView tree;
    fill(tree);
    QTreeWidgetItem* docs = findItem(&tree, {"Project", "docs"});
    QTreeWidgetItem* sub = findItem(&tree, {"Project", "docs", "sub"});
    QTreeWidgetItem* a = findItem(&tree, {"Project", "docs", "a.txt"});
    QTreeWidgetItem* b = findItem(&tree, {"Project", "docs", "sub", "b.bin"});
    QVERIFY(docs && sub && a && b);

    clickBox(tree, docs);
    QCOMPARE(sub->checkState(0), Qt::Checked);
    QCOMPARE(b->checkState(0), Qt::Checked);
    // The ids of the files below, in tree order; never a folder's 0.
    QCOMPARE(tree.getAllFilesSelected(), (QList<qint64>{idOf(a), idOf(b)}));
    QCOMPARE(tree.getAllValidItemsChecked(), (QList<QTreeWidgetItem*>{a, b}));

    // Unchecking one file keeps the folder checked and drops only that file.
    clickBox(tree, a);
    QCOMPARE(docs->checkState(0), Qt::Checked);
    QCOMPARE(tree.getAllFilesSelected(), QList<qint64>{idOf(b)});

    // Also below a folder the user has folded.
    tree.collapseItem(sub);
    QCOMPARE(tree.getAllFilesSelected(), QList<qint64>{idOf(b)});

    clickBox(tree, docs);
    QCOMPARE(b->checkState(0), Qt::Unchecked);
    QVERIFY(tree.getAllFilesSelected().isEmpty());
}

void tst_ExplorerTreeView::clicksOutsideTheBoxColumnAndOnTheRoot()
{
    ExplorerTreeView tree;
    fill(tree);
    QTreeWidgetItem* root = tree.topLevelItem(0);
    QTreeWidgetItem* project = findItem(&tree, {"Project"});
    QTreeWidgetItem* top = findItem(&tree, {"Project", "top.txt"});
    QTreeWidgetItem* lone = findItem(&tree, lonePath(mbr_lone_file));

    // A click in another column passes nothing down.
    project->setCheckState(0, Qt::Checked);
    emit tree.itemClicked(project, 2);
    QCOMPARE(top->checkState(0), Qt::Unchecked);

    clickBox(tree, project);
    clickBox(tree, project);
    lone->setCheckState(0, Qt::Checked);
    QCOMPARE(tree.getAllFilesSelected().size(), 4);

    // The root has no box: a click on its name clears every mark in the tree.
    emit tree.itemClicked(root, 0);
    QVERIFY(tree.getAllFilesSelected().isEmpty());
    QCOMPARE(project->checkState(0), Qt::Unchecked);
    QVERIFY(!root->data(0, Qt::CheckStateRole).isValid());
}

void tst_ExplorerTreeView::entriesThatShareOrLackAPath()
{
    ExplorerTreeView tree;
    tree.initialize();
    tree.setMemberParent(QStringLiteral("a.enc"));
    const QDateTime created(QDate(2009, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDate modified(2009, 1, 3);

    tree.convertPathEntry("/a/b/x.txt", 10, created, modified, 1);
    tree.convertPathEntry("/a/c/y.txt", 20, created, modified, 2);
    // The same path listed twice shares one item, which shows the last entry.
    tree.convertPathEntry("/a/b/x.txt", 2048, created, modified, 3);
    // A part differing only in letter case is another folder.
    tree.convertPathEntry("/A/b/x.txt", 30, created, modified, 4);
    // Paths without parts make nothing.
    tree.convertPathEntry("", 40, created, modified, 5);
    tree.convertPathEntry("/", 50, created, modified, 6);
    tree.convertPathEntry("//", 60, created, modified, 7);

    QCOMPARE(describe(tree.topLevelItem(0)),
             (QStringList{"a", "a/b", "a/b/x.txt", "a/c", "a/c/y.txt", "A", "A/b", "A/b/x.txt"}));
    QTreeWidgetItem* x = findItem(&tree, {"a", "b", "x.txt"});
    QCOMPARE(x->text(1), QStringLiteral("2.000 KB"));
    QCOMPARE(idOf(x), qint64(3));
    QCOMPARE(x->text(2), QStringLiteral("2 Jan 2009 03:04:05"));
    QCOMPARE(x->text(3), QStringLiteral("3 Jan 2009"));

    // Once the tree is cleared, entries wait for a new root instead of
    // reaching the deleted one.
    tree.clear();
    tree.convertPathEntry("/a/z.txt", 1, created, modified, 8);
    QCOMPARE(tree.topLevelItemCount(), 0);
    tree.setMemberParent(QStringLiteral("a.enc"));
    tree.convertPathEntry("/a/z.txt", 1, created, modified, 8);
    QCOMPARE(describe(tree.topLevelItem(0)), (QStringList{"a", "a/z.txt"}));
}

// A version never stored whole never shares an item with a whole version of
// the same path, nor becomes a folder: deleting it must not take the whole
// one along, and it must not pass for a file.
void tst_ExplorerTreeView::versionsNeverStoredWholeGetItemsOfTheirOwn()
{
    ExplorerTreeView tree;
    tree.initialize();
    tree.setMemberParent(QStringLiteral("a.enc"));
    const QDateTime created(QDate(2009, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QDate modified(2009, 1, 3);

    tree.convertNotStoredEntry("/a/x.txt", created, modified, 1);
    tree.convertPathEntry("/a/x.txt", 10, created, modified, 2);
    tree.convertNotStoredEntry("/a/x.txt", created, modified, 3);
    tree.convertNotStoredEntry("/top.txt", created, modified, 4);
    // A later path through a not-stored name makes a folder of its own.
    tree.convertPathEntry("/top.txt/y.txt", 20, created, modified, 5);
    tree.convertNotStoredEntry("", created, modified, 6);
    tree.convertNotStoredEntry("/", created, modified, 7);

    QTreeWidgetItem* a = findItem(&tree, {"a"});
    QCOMPARE(a->childCount(), 3);
    QList<qint64> notStored;
    for (int i = 0; i < a->childCount(); ++i) {
        QTreeWidgetItem* item = a->child(i);
        QCOMPARE(item->text(0), QStringLiteral("x.txt"));
        QCOMPARE(ExplorerTreeView::isNotStored(item), item->text(1) == QStringLiteral("not stored"));
        if (ExplorerTreeView::isNotStored(item)) {
            notStored.append(idOf(item));
            QCOMPARE(item->text(2), QStringLiteral("2 Jan 2009 03:04:05"));
            QVERIFY(!item->toolTip(1).isEmpty());
        } else {
            QCOMPARE(item->text(1), QStringLiteral("10.000 Bytes"));
            QCOMPARE(idOf(item), 2);
        }
    }
    QCOMPARE(notStored, (QList<qint64>{1, 3}));
    QCOMPARE(describe(tree.topLevelItem(0)),
             (QStringList{"a", "a/x.txt", "a/x.txt", "a/x.txt", "top.txt", "top.txt", "top.txt/y.txt"}));

    // They are checked and picked like files, also through their folder.
    QTreeWidgetItem* root = tree.topLevelItem(0);
    QCOMPARE(root->child(1)->childCount(), 0);
    QCOMPARE(idOf(root->child(1)), 4);
    clickBox(tree, a);
    QCOMPARE(tree.getAllFilesSelected(), (QList<qint64>{1, 2, 3}));
}

QTEST_MAIN(tst_ExplorerTreeView)
#include "tst_ExplorerTreeView.moc"
