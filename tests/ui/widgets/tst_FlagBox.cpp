#include "ui/FlagBox.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

QList<FlagBoxModelItem> cipherRows()
{
    return {FlagBoxModelItem(QStringLiteral("AES"), 0, true), FlagBoxModelItem(QStringLiteral("Blowfish"), 1, false),
            FlagBoxModelItem(QStringLiteral("CAST256"), 2, false), FlagBoxModelItem(QStringLiteral("Serpent"), 9, true)};
}

// What the owner reads back: the values of the checked rows, in row order.
QList<unsigned int> checkedValues(const FlagBox& box)
{
    QList<unsigned int> values;
    for (int row = 0; row < box.count(); ++row) {
        if (box.mbr_model->mbr_items.at(row).mbr_checked)
            values << box.mbr_model->mbr_items.at(row).mbr_value;
    }
    return values;
}

bool popupShown(FlagBox& box)
{
    return box.view()->isVisible();
}

void clickRow(FlagBox& box, int row)
{
    QAbstractItemView* list = box.view();
    const QRect rect = list->visualRect(box.model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

} // namespace

class tst_FlagBox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modelIsAFlatListOfOneColumn();
    void checkStateDataIsStoredAsABoolAndAnnounced();
    void displayAndEditRolesChangeTheText_otherRolesAreRefused();
    void bitcountCountsTheSetBitsOfThe32BitValue_data();
    void bitcountCountsTheSetBitsOfThe32BitValue();

    void activatingARowTogglesOnlyThatRow();
    void ownerSlotSeesTheNewStateAlready();
    void listStaysOpenAfterClickingRowsAndReportsThemInRowOrder();
    void returnOnARowTogglesAndKeepsTheListOpen();
    void escapeClosesTheList();
    void clickOutsideClosesTheList();

private:
    QWidget* mbr_window = nullptr;
    FlagBox* mbr_box = nullptr;
};

void tst_FlagBox::init()
{
    mbr_window = new QWidget;
    mbr_window->resize(300, 400);
    auto* layout = new QVBoxLayout(mbr_window);
    mbr_box = new FlagBox(mbr_window);
    layout->addWidget(mbr_box);
    layout->addStretch();
    mbr_box->mbr_model->setItems(cipherRows());
    mbr_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(mbr_window));
}

void tst_FlagBox::cleanup()
{
    delete mbr_window;
    mbr_window = nullptr;
    mbr_box = nullptr;
}

void tst_FlagBox::modelIsAFlatListOfOneColumn()
{
    FlagBoxModel model;
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.hasChildren());

    model.setItems(cipherRows());
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.columnCount(), 1);
    QVERIFY(model.hasChildren());
    const QModelIndex row = model.index(2, 0);
    QCOMPARE(model.rowCount(row), 0);
    QVERIFY(!model.hasChildren(row));
    QVERIFY(!model.parent(row).isValid());
    QCOMPARE(model.data(row).toString(), QStringLiteral("CAST256"));
    QCOMPARE(model.data(row, Qt::EditRole).toString(), QStringLiteral("CAST256"));
    QCOMPARE(model.data(row, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model.data(row, Qt::ToolTipRole).isValid());
    QVERIFY(!(model.flags(row) & Qt::ItemIsUserCheckable));

    model.setItems({});
    QVERIFY(!model.hasChildren());
}

void tst_FlagBox::checkStateDataIsStoredAsABoolAndAnnounced()
{
    FlagBoxModel model;
    model.setItems(cipherRows());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex row = model.index(1, 0);

    QVERIFY(model.setData(row, int(Qt::PartiallyChecked), Qt::CheckStateRole));
    QVERIFY(model.mbr_items.at(1).mbr_checked);
    QCOMPARE(model.data(row, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>(), row);

    QVERIFY(model.setData(row, int(Qt::Unchecked), Qt::CheckStateRole));
    QVERIFY(!model.mbr_items.at(1).mbr_checked);
}

void tst_FlagBox::displayAndEditRolesChangeTheText_otherRolesAreRefused()
{
    FlagBoxModel model;
    model.setItems(cipherRows());
    QVERIFY(model.setData(model.index(0, 0), QStringLiteral("Twofish"), Qt::DisplayRole));
    QCOMPARE(model.mbr_items.at(0).mbr_text, QStringLiteral("Twofish"));
    QVERIFY(model.setData(model.index(0, 0), QStringLiteral("RC6"), Qt::EditRole));
    QCOMPARE(model.mbr_items.at(0).mbr_text, QStringLiteral("RC6"));

    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("tip"), Qt::ToolTipRole));
    QCOMPARE(model.mbr_items.at(0).mbr_text, QStringLiteral("RC6"));
    QVERIFY(model.mbr_items.at(0).mbr_checked);
}

void tst_FlagBox::bitcountCountsTheSetBitsOfThe32BitValue_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("bits");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("0b1011") << 0xB << 3;
    QTest::newRow("all bits of a negative value") << -1 << 32;
    QTest::newRow("sign bit only") << int(0x80000000u) << 1;
}

void tst_FlagBox::bitcountCountsTheSetBitsOfThe32BitValue()
{
    QFETCH(int, value);
    QFETCH(int, bits);
    QCOMPARE(FlagBoxModel::bitcount(value), bits);
}

void tst_FlagBox::activatingARowTogglesOnlyThatRow()
{
    emit mbr_box->activated(1);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 1, 9}));
    emit mbr_box->activated(0);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{1, 9}));
    emit mbr_box->activated(1);
    emit mbr_box->activated(0);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 9}));
}

void tst_FlagBox::ownerSlotSeesTheNewStateAlready()
{
    QList<bool> seen;
    connect(mbr_box, &QComboBox::activated, this,
            [&](int row) { seen << mbr_box->mbr_model->mbr_items.at(row).mbr_checked; });
    emit mbr_box->activated(2);
    emit mbr_box->activated(2);
    QCOMPARE(seen, (QList<bool>{true, false}));
}

void tst_FlagBox::listStaysOpenAfterClickingRowsAndReportsThemInRowOrder()
{
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));

    clickRow(*mbr_box, 2);
    QVERIFY(popupShown(*mbr_box));
    QTest::qWait(50); // let any deferred closing run
    QVERIFY(popupShown(*mbr_box));
    clickRow(*mbr_box, 1);
    clickRow(*mbr_box, 0);
    QVERIFY(popupShown(*mbr_box));

    // Rows toggled in the order 2, 1, 0 are reported in row order.
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{1, 2, 9}));
    QCOMPARE(mbr_box->itemData(0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(mbr_box->itemData(2, Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

void tst_FlagBox::returnOnARowTogglesAndKeepsTheListOpen()
{
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));
    mbr_box->view()->setCurrentIndex(mbr_box->model()->index(3, 0));
    QTest::keyClick(mbr_box->view(), Qt::Key_Return);
    QVERIFY(popupShown(*mbr_box));
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0}));
}

void tst_FlagBox::escapeClosesTheList()
{
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));
    clickRow(*mbr_box, 1);
    QVERIFY(popupShown(*mbr_box));

    QTest::keyClick(mbr_box->view(), Qt::Key_Escape);
    QTRY_VERIFY(!popupShown(*mbr_box));
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 1, 9}));
}

void tst_FlagBox::clickOutsideClosesTheList()
{
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));
    clickRow(*mbr_box, 1);
    QVERIFY(popupShown(*mbr_box));

    QWidget* popup = mbr_box->view()->window();
    // A point of the window well below the list.
    const QPoint outside = popup->mapFromGlobal(mbr_window->mapToGlobal(QPoint(150, 390)));
    QVERIFY(!popup->rect().contains(outside));
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, outside);
    QTRY_VERIFY(!popupShown(*mbr_box));
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 1, 9}));
}

QTEST_MAIN(tst_FlagBox)
#include "tst_FlagBox.moc"
