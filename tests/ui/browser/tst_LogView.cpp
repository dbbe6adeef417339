/*
 * Tests the log viewer dialog: its six fixed headers and empty start, the row it builds for each
 * received event, and how rows sort. Each test makes a fresh dialog with no parent, feeds events
 * through receiveData and reads the tree widget back through the helpers below. Time stamps are
 * expected to sort by the moment they stand for, newest first by default, while the other columns
 * sort by their shown text.
 */
#include "ui/logView.h"

#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

namespace {

// Collects the shown text of one column over the top-level rows in their current display order, so
// comparing the list checks how the rows were sorted.
QStringList column(QTreeWidget* tree, int col)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts.append(tree->topLevelItem(i)->text(col));
    return texts;
}

// The time defaults to noon, so a call that gives only a date yields a moment at midday in local
// time.
QDateTime local(int y, int m, int d, int h = 12, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
}

} // namespace

class tst_LogView : public QObject
{
    Q_OBJECT

private slots:
    void columnsAndAnEmptyLog();
    void rowsShowWhatArrives_data();
    void rowsShowWhatArrives();
    void timeStampsSortByTheMomentNewestFirst();
    void otherColumnsSortByText();
};

void tst_LogView::columnsAndAnEmptyLog()
{
    logView viewer(nullptr);
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Quorvex Log Viewer"));
    QCOMPARE(viewer.treeWidget->columnCount(), 6);
    const QStringList headers = {"Time Stamp", "Event", "File Path", "File Name", "File Extension", "Mac Address"};
    for (int i = 0; i < headers.size(); ++i)
        QCOMPARE(viewer.treeWidget->headerItem()->text(i), headers.at(i));
    QVERIFY(viewer.treeWidget->isSortingEnabled());
    QVERIFY(!viewer.treeWidget->rootIsDecorated());

    // The total is not shown anywhere.
    viewer.setTotalNumberEvents(42);
    // Setting a total and resizing the columns must add no rows: the tree stays empty.
    viewer.resizeAllColumns();
    QCOMPARE(viewer.treeWidget->topLevelItemCount(), 0);

    // Close accepts the dialog.
    viewer.show();
    // A real click on the button goes through its connected slot; accepting also hides the dialog,
    // which the last check relies on.
    QTest::mouseClick(viewer.closeButton, Qt::LeftButton);
    QCOMPARE(viewer.result(), int(QDialog::Accepted));
    QVERIFY(!viewer.isVisible());
}

void tst_LogView::rowsShowWhatArrives_data()
{
    // Codes 0 to 5 each map to an event name; a code outside that range, above or negative, gives
    // an empty name while every other column still shows what arrived.
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("extension");

    QTest::newRow("file archived") << 0 << "File Archived" << "/home/u" << "a.txt" << "txt";
    QTest::newRow("file extracted") << 1 << "File Extracted" << "/home/u" << "a.txt" << "txt";
    QTest::newRow("password accepted, no file") << 2 << "Password Accepted" << "" << "" << "";
    QTest::newRow("password rejected, no file") << 3 << "Password Rejected" << "" << "" << "";
    QTest::newRow("file refreshed") << 4 << "File Refreshed" << "/home/u" << "b.tar.gz" << "tar.gz";
    QTest::newRow("file deleted") << 5 << "File Deleted" << "" << "README" << "";
    QTest::newRow("unknown code above") << 6 << "" << "/x" << "y" << "z";
    QTest::newRow("unknown negative code") << -1 << "" << "/x" << "y" << "z";
}

void tst_LogView::rowsShowWhatArrives()
{
    QFETCH(int, event);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, file);
    QFETCH(QString, extension);

    logView viewer(nullptr);
    const QDateTime ts = local(2009, 2, 6, 14, 30, 5);
    // Path, file name and extension are shown exactly as passed (b.tar.gz keeps tar.gz, README
    // keeps an empty extension); the trailing id appears in no column.
    viewer.receiveData(ts, event, path, file, extension, "00:11:22:33:44:55", 7);

    QCOMPARE(viewer.treeWidget->topLevelItemCount(), 1);
    QTreeWidgetItem* row = viewer.treeWidget->topLevelItem(0);
    // The time stamp shows weekday, month, day, time and year, with no zero padding on the day.
    QCOMPARE(row->text(0), QStringLiteral("Fri Feb 6 14:30:05 2009"));
    QCOMPARE(row->text(1), name);
    QCOMPARE(row->text(2), path);
    QCOMPARE(row->text(3), file);
    QCOMPARE(row->text(4), extension);
    QCOMPARE(row->text(5), QStringLiteral("00:11:22:33:44:55"));
}

// Sorting the time stamp text would order the rows by weekday name.
void tst_LogView::timeStampsSortByTheMomentNewestFirst()
{
    logView viewer(nullptr);
    // The id goes into the file-name column, so the row order can be read back from it.
    struct Row
    {
        QDateTime ts;
        int id;
    };
    // Sent in a muddle: a Monday, a Friday before it, a Wednesday a year
    // earlier, and two events of the same second told apart by their ids.
    const QList<Row> rows = {
        {local(2009, 1, 5), 4},          // Mon
        {local(2008, 1, 2), 1},          // Wed
        {local(2009, 1, 2, 8, 0, 0), 2}, // Fri
        {local(2009, 1, 9, 10, 0, 0), 6},
        {local(2009, 1, 9, 10, 0, 0), 5},
        {local(2009, 1, 2, 9, 0, 0), 3},
    };
    for (const Row& row : rows)
        viewer.receiveData(row.ts, 0, "", QString::number(row.id), "", "", row.id);

    // No sortByColumn call was made, so the view must already sort on the time column, descending.
    QCOMPARE(viewer.treeWidget->sortColumn(), 0);
    QCOMPARE(viewer.treeWidget->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Two rows share the same second; id 6 lands above 5 here and below it in ascending order, so
    // ties are broken by the id.
    QCOMPARE(column(viewer.treeWidget, 3), (QStringList{"6", "5", "4", "3", "2", "1"}));

    // The user's click on the header turns the order round.
    viewer.treeWidget->sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(column(viewer.treeWidget, 3), (QStringList{"1", "2", "3", "4", "5", "6"}));
}

void tst_LogView::otherColumnsSortByText()
{
    logView viewer(nullptr);
    viewer.receiveData(local(2009, 1, 1), 5, "", "b", "", "", 1);
    viewer.receiveData(local(2009, 1, 2), 0, "", "c", "", "", 2);
    viewer.receiveData(local(2009, 1, 3), 1, "", "a", "", "", 3);

    // Codes 5, 0 and 1 become File Deleted, File Archived and File Extracted; sorting column 1
    // orders those names alphabetically, not by code.
    viewer.treeWidget->sortByColumn(3, Qt::AscendingOrder);
    QCOMPARE(column(viewer.treeWidget, 3), (QStringList{"a", "b", "c"}));
    viewer.treeWidget->sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(column(viewer.treeWidget, 1), (QStringList{"File Archived", "File Deleted", "File Extracted"}));
}

QTEST_MAIN(tst_LogView)
#include "tst_LogView.moc"
