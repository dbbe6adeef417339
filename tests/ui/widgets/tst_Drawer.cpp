/*
 * Exercises the Drawer file queue. Each test builds a Drawer, feeds it URLs through the simulated
 * drags and drops in DragAndDrop, and reads the result back from its tree widget. init runs before
 * every test and recreates two files and a folder in a temporary directory kept for the whole test
 * object, so every queued path is real and absolute. queue turns the tree's top-level rows into
 * Entry values, and the QTest::toString specialisation lets a failing QCOMPARE print them. Other
 * tests check the encryptList signal, the Clear button, and how the drawer follows its main
 * window.
 */
#include "DragAndDrop.h"
#include "TestFiles.h"

#include "ui/Drawer.h"

#include <QDir>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using DragAndDrop::dragAccepted;
using DragAndDrop::drop;

namespace {

QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The fields are compared one by one, so QCOMPARE can match whole queues. The identity is the
// string each item stores under Qt::UserRole, and these tests expect it to equal the path.
struct Entry {
    QString name;
    QString path;
    QString identity;
    bool operator==(const Entry& o) const { return name == o.name && path == o.path && identity == o.identity; }
};

QList<Entry> queue(const Drawer& drawer)
{
    QList<Entry> entries;
    // Rows are read in the tree's current display order. Sorting is enabled, so this need not be
    // the order in which they were dropped.
    for (int i = 0; i < drawer.treeWidget->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = drawer.treeWidget->topLevelItem(i);
        entries << Entry{item->text(0), item->text(1), item->data(0, Qt::UserRole).toString()};
    }
    return entries;
}

} // namespace

namespace QTest {
template<>
char* toString(const Entry& e)
{
    // QTest::toString returns a new char array, which QTest frees after printing the failure.
    return QTest::toString(QStringLiteral("{%1 | %2 | %3}").arg(e.name, e.path, e.identity));
}
} // namespace QTest

class tst_Drawer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void buildsAsTheFileQueue();
    void acceptsOnlyUriListDrags();
    void queuesEachPathOnce();
    void skipsMissingAndNonLocalUrlsSilently();
    void dropWithoutUrlsIsNotAccepted();
    void folderDroppedWithoutTrailingSlashGetsIt();
    void encryptEmitsTheQueueInShownOrderAndClears();
    void encryptWithAnEmptyQueueEmitsNothing();
    void clearEmptiesTheQueue();
    void staysAgainstTheMainWindowsRightEdge();
    void hidesAndComesBackWithTheMainWindow();

private:
    // One directory lasts for the life of the test object, and init rewrites the files before each
    // test. So a file that one test creates, such as A.txt, is still there for later tests.
    QTemporaryDir mbr_dir;
    QString mbr_a, mbr_b, mbr_folder;
};

void tst_Drawer::init()
{
    QVERIFY(mbr_dir.isValid());
    mbr_a = mbr_dir.filePath(QStringLiteral("a.txt"));
    mbr_b = mbr_dir.filePath(QStringLiteral("B.txt"));
    mbr_folder = mbr_dir.filePath(QStringLiteral("Photos"));
    for (const QString& path : {mbr_a, mbr_b})
        QVERIFY(TestFiles::writeFile(path, "x"));
    // mkpath also succeeds when the folder already exists, so init passes on every call after the
    // first.
    QVERIFY(QDir().mkpath(mbr_folder));
}

void tst_Drawer::buildsAsTheFileQueue()
{
    Drawer drawer(nullptr);
    QCOMPARE(drawer.objectName(), QStringLiteral("drawerWidget"));
    QCOMPARE(drawer.windowType(), Qt::Tool);
    // A window of its own here, so its title shows.
    QCOMPARE(drawer.windowTitle(), QStringLiteral("File Queue"));
    QVERIFY(drawer.acceptDrops());
    QCOMPARE(drawer.treeWidget->columnCount(), 2);
    QCOMPARE(drawer.treeWidget->headerItem()->text(0), QStringLiteral("File Name"));
    QCOMPARE(drawer.treeWidget->headerItem()->text(1), QStringLiteral("Path"));
    QCOMPARE(drawer.treeWidget->dragDropMode(), QAbstractItemView::DropOnly);
    QVERIFY(drawer.treeWidget->isSortingEnabled());
    QCOMPARE(drawer.encryptButton->text(), QStringLiteral("Encrypt"));
    QCOMPARE(drawer.clearButton->text(), QStringLiteral("Clear"));
}

void tst_Drawer::acceptsOnlyUriListDrags()
{
    Drawer drawer(nullptr);
    // A drag carrying a local file URL must be accepted, and a drag with an empty URL list must
    // not.
    QVERIFY(dragAccepted(&drawer, {local(mbr_a)}));
    // Without URLs the drag carries plain text.
    QVERIFY(!dragAccepted(&drawer, {}));
}

void tst_Drawer::queuesEachPathOnce()
{
    Drawer drawer(nullptr);
    QVERIFY(drop(&drawer, {local(mbr_a), local(mbr_a), local(mbr_b)}));
    // The "/./a.txt" path is the same file as mbr_a and must not add a row, so after these two
    // drops the queue holds two entries.
    QVERIFY(drop(&drawer, {local(mbr_b), local(mbr_dir.path() + QStringLiteral("/./a.txt"))}));
    // Letter case makes another path (which must exist to be queued).
    const QString upper = mbr_dir.filePath(QStringLiteral("A.txt"));
    QVERIFY(TestFiles::writeFile(upper, QByteArray()));
    // The upper-case name adds a third entry. Identities are sorted before comparing because the
    // tree reorders its rows.
    QVERIFY(drop(&drawer, {local(upper)}));

    QStringList identities;
    for (const Entry& e : queue(drawer))
        identities << e.identity;
    identities.sort();
    QStringList expected{mbr_a, mbr_b, upper};
    expected.sort();
    QCOMPARE(identities, expected);
}

void tst_Drawer::skipsMissingAndNonLocalUrlsSilently()
{
    Drawer drawer(nullptr);
    // The drop still reports true even though two of the three URLs are dropped silently: the web
    // URL is not local and gone.txt does not exist. Only a.txt is queued.
    QVERIFY(drop(&drawer, {QUrl(QStringLiteral("https://example.org/a.txt")), local(mbr_dir.filePath("gone.txt")),
                          local(mbr_a)}));
    QCOMPARE(queue(drawer), (QList<Entry>{{QStringLiteral("a.txt"), mbr_a, mbr_a}}));
}

void tst_Drawer::dropWithoutUrlsIsNotAccepted()
{
    Drawer drawer(nullptr);
    // An empty URL list is refused and leaves the tree empty.
    QVERIFY(!drop(&drawer, {}));
    QCOMPARE(drawer.treeWidget->topLevelItemCount(), 0);
}

void tst_Drawer::folderDroppedWithoutTrailingSlashGetsIt()
{
    Drawer drawer(nullptr);
    // Linux file managers drop "…/Photos"; the Mac dropped "…/Photos/". Both are one entry.
    QVERIFY(drop(&drawer, {local(mbr_folder)}));
    QVERIFY(drop(&drawer, {local(mbr_folder + QLatin1Char('/'))}));
    const QString withSlash = mbr_folder + QLatin1Char('/');
    // Both drops collapse into one row whose path and identity end in a slash, while the shown
    // name stays "Photos".
    QCOMPARE(queue(drawer), (QList<Entry>{{QStringLiteral("Photos"), withSlash, withSlash}}));
}

void tst_Drawer::encryptEmitsTheQueueInShownOrderAndClears()
{
    Drawer drawer(nullptr);
    QVERIFY(drop(&drawer, {local(mbr_b), local(mbr_folder), local(mbr_a)}));
    // After sorting on the name column, the emitted list must follow the shown order, which the
    // expectation gives as B.txt, Photos/, a.txt.
    drawer.treeWidget->sortItems(0, Qt::AscendingOrder);

    QList<QStringList> emitted;
    // Inside the slot the tree must still hold three rows, so the drawer has to emit before it
    // clears.
    connect(&drawer, &Drawer::encryptList, this, [&](QStringList& list) {
        emitted << list;
        QCOMPARE(drawer.treeWidget->topLevelItemCount(), 3); // cleared only after the request
    });
    QTest::mouseClick(drawer.encryptButton, Qt::LeftButton);

    QCOMPARE(emitted.size(), 1);
    QCOMPARE(emitted.first(), (QStringList{mbr_b, mbr_folder + QLatin1Char('/'), mbr_a}));
    QCOMPARE(drawer.treeWidget->topLevelItemCount(), 0);
}

void tst_Drawer::encryptWithAnEmptyQueueEmitsNothing()
{
    Drawer drawer(nullptr);
    // QSignalSpy counts the emissions, and clicking Encrypt with no rows must produce none.
    QSignalSpy spy(&drawer, &Drawer::encryptList);
    QTest::mouseClick(drawer.encryptButton, Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
}

void tst_Drawer::clearEmptiesTheQueue()
{
    Drawer drawer(nullptr);
    QSignalSpy spy(&drawer, &Drawer::encryptList);
    QVERIFY(drop(&drawer, {local(mbr_a), local(mbr_b)}));
    QTest::mouseClick(drawer.clearButton, Qt::LeftButton);
    QCOMPARE(drawer.treeWidget->topLevelItemCount(), 0);
    // Clear empties the tree without emitting encryptList.
    QCOMPARE(spy.count(), 0);
    // The queue takes the same path again afterwards.
    QVERIFY(drop(&drawer, {local(mbr_a)}));
    // A path that was queued before clearing is accepted again, so whatever detects duplicates is
    // reset along with the rows.
    QCOMPARE(drawer.treeWidget->topLevelItemCount(), 1);
}

void tst_Drawer::staysAgainstTheMainWindowsRightEdge()
{
    QMainWindow window;
    // The lambda below needs the drawer's frame to start one pixel right of the main window's
    // frame, with the same top and the same height.
    window.setGeometry(40, 50, 290, 477);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* drawer = new Drawer(&window);
    drawer->resizeDrawer();
    drawer->show();
    QVERIFY(QTest::qWaitForWindowExposed(drawer));

    auto placedAtTheEdge = [&] {
        const QRect main = window.frameGeometry();
        const QRect side = drawer->frameGeometry();
        return side.left() == main.right() + 1 && side.top() == main.top() && side.height() == main.height();
    };
    // QTRY_VERIFY polls, because the window system can apply moves and resizes later. After the
    // move and the resize, the drawer must follow.
    QTRY_VERIFY(placedAtTheEdge());

    window.move(200, 120);
    QTRY_VERIFY(placedAtTheEdge());
    window.resize(320, 500);
    QTRY_VERIFY(placedAtTheEdge());
}

void tst_Drawer::hidesAndComesBackWithTheMainWindow()
{
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* drawer = new Drawer(&window);
    drawer->show();
    QVERIFY(drop(drawer, {local(mbr_a)}));

    window.hide();
    // Hiding the main window hides the drawer, and showing it again brings the drawer back with
    // its queue intact.
    QVERIFY(!drawer->isVisible());
    window.show();
    QVERIFY(drawer->isVisible());
    QCOMPARE(drawer->treeWidget->topLevelItemCount(), 1);

    // Hidden on its own (another page), it stays hidden when the window comes back.
    drawer->hide();
    window.hide();
    window.show();
    // A drawer that was hidden on its own stays hidden when the main window comes back.
    QVERIFY(!drawer->isVisible());
}

// The .moc include supplies the meta-object code for the Q_OBJECT test class defined in this file.
QTEST_MAIN(tst_Drawer)
#include "tst_Drawer.moc"
