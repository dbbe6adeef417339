/*
 * Tests FlagBox, a combo box whose drop-down rows each hold a text, an unsigned value and a
 * checked flag, and FlagBoxModel, the flat list model behind it. Model tests build a FlagBoxModel
 * on its own and read its mbr_items directly. Widget tests use a window that init rebuilds before
 * each test, holding one box loaded with four rows of which rows 0 and 3 (values 0 and 9) start
 * checked. The helpers read back the checked values, tell from the view's visibility whether the
 * list is open, and click a row's centre in the view. Tests drive clicks, keys and wheel turns,
 * then check which rows flip, whether the list stays open and how many rowToggled signals arrive.
 */
#include "ui/FlagBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The fixture rows. Values are not row numbers (the last row, index 3, carries 9), so results from
// checkedValues show that values rather than indexes are read. With rows 0 and 3 checked, a fresh
// box reports {0, 9}.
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
        // Reads the model's stored items rather than data(), so the result shows exactly what
        // setData and the box's toggling wrote; rows are visited in order, which fixes the order
        // of the returned list.
        if (box.mbr_model->mbr_items.at(row).mbr_checked)
            values << box.mbr_model->mbr_items.at(row).mbr_value;
    }
    return values;
}

bool popupShown(FlagBox& box)
{
    // The view is shown only while the drop-down list is open, so its visibility stands for the
    // popup's state.
    return box.view()->isVisible();
}

void clickRow(FlagBox& box, int row)
{
    QAbstractItemView* list = box.view();
    // visualRect is in viewport coordinates, so the click is sent to the viewport, which is where
    // the view takes its mouse input.
    const QRect rect = list->visualRect(box.model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

} // namespace

// Runs each slot against the fresh window built by init and removed by cleanup; the model-only
// tests leave that window alone.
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

    void clickingARowTogglesOnlyThatRowAndTellsTheOwner();
    void activationsFromOutsideTheOpenListToggleNothing();
    void spaceOnARowTogglesAndKeepsTheListOpen();
    void closedBoxIgnoresTheWheelAndTheArrowKeys_data();
    void closedBoxIgnoresTheWheelAndTheArrowKeys();
    void spaceOnTheClosedBoxOpensTheList();
    void closedBoxNamesTheCheckedRows_data();
    void closedBoxNamesTheCheckedRows();
    void listStaysOpenAfterClickingRowsAndReportsThemInRowOrder();
    void returnOnARowTogglesAndKeepsTheListOpen();
    void escapeClosesTheList();
    void clickOutsideClosesTheList();

private:
    // Owns the box through Qt's parent chain, so deleting it in cleanup deletes the box too.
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
    // The stretch keeps the box at the top and leaves empty window below the list, which
    // clickOutsideClosesTheList needs for its point at y 390.
    layout->addStretch();
    // Every widget test starts from these four rows, with {0, 9} checked.
    mbr_box->mbr_model->setItems(cipherRows());
    mbr_window->show();
    // Popups, focus and synthesized input need a mapped window; the test fails here if the window
    // never appears.
    QVERIFY(QTest::qWaitForWindowExposed(mbr_window));
}

void tst_FlagBox::cleanup()
{
    delete mbr_window;
    // Both pointers are cleared so nothing reaches the deleted widgets between tests.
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
    // Check state is reported as Qt::CheckState values: the stored false of row 2 gives Unchecked
    // and the stored true of row 0 gives Checked.
    QCOMPARE(model.data(row, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model.data(row, Qt::ToolTipRole).isValid());
    // Rows are not user-checkable, so Qt's item delegate does not toggle checks by itself; the
    // toggling tests below rely on the box alone.
    QVERIFY(!(model.flags(row) & Qt::ItemIsUserCheckable));

    // An empty list leaves the root without children again.
    model.setItems({});
    QVERIFY(!model.hasChildren());
}

void tst_FlagBox::checkStateDataIsStoredAsABoolAndAnnounced()
{
    FlagBoxModel model;
    model.setItems(cipherRows());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex row = model.index(1, 0);

    // PartiallyChecked is not kept as a third state: it is stored as true and read back as
    // Checked.
    QVERIFY(model.setData(row, int(Qt::PartiallyChecked), Qt::CheckStateRole));
    QVERIFY(model.mbr_items.at(1).mbr_checked);
    QCOMPARE(model.data(row, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // One dataChanged for the one row, with that row as its first argument.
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

    // Roles other than display and edit are refused with false and change neither the text nor the
    // check.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("tip"), Qt::ToolTipRole));
    QCOMPARE(model.mbr_items.at(0).mbr_text, QStringLiteral("RC6"));
    QVERIFY(model.mbr_items.at(0).mbr_checked);
}

void tst_FlagBox::bitcountCountsTheSetBitsOfThe32BitValue_data()
{
    // Bits are counted over the value as a 32-bit pattern: 0xB is 1011, giving three; -1 sets all
    // 32; the sign bit alone gives one.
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

void tst_FlagBox::clickingARowTogglesOnlyThatRowAndTellsTheOwner()
{
    // What the owner's slot sees when it is told: the new state already.
    QList<QPair<int, bool>> seen;
    // The lambda reads the model when the signal arrives, so each pair records the row and its
    // check state at that moment.
    connect(mbr_box, &FlagBox::rowToggled, this,
            [&](int row) { seen << qMakePair(row, mbr_box->mbr_model->mbr_items.at(row).mbr_checked); });
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));

    // Starting from {0, 9}: row 1 checks, row 0 unchecks, row 1 unchecks and row 0 checks again,
    // ending at {0, 9}. Each click changes only the clicked row.
    clickRow(*mbr_box, 1);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 1, 9}));
    clickRow(*mbr_box, 0);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{1, 9}));
    clickRow(*mbr_box, 1);
    clickRow(*mbr_box, 0);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 9}));
    // Four clicks give four signals, each carrying the state after its click.
    QCOMPARE(seen, (QList<QPair<int, bool>>{{1, true}, {0, false}, {1, false}, {0, true}}));
}

// Qt reports a wheel turn, an arrow key or F4 as an activation too; none of
// them is a pick of a row in the open list.
void tst_FlagBox::activationsFromOutsideTheOpenListToggleNothing()
{
    QSignalSpy toggled(mbr_box, &FlagBox::rowToggled);
    // The signal Qt sends for those inputs, emitted by hand for rows 1 and 3; neither row may
    // change.
    emit mbr_box->activated(1);
    emit mbr_box->activated(3);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 9}));

    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));
    // With row 2 current, F4 closes the list, and closing must not toggle the current row.
    mbr_box->view()->setCurrentIndex(mbr_box->model()->index(2, 0));
    QTest::keyClick(mbr_box->view(), Qt::Key_F4);
    QTRY_VERIFY(!popupShown(*mbr_box));
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 9}));
    QCOMPARE(toggled.count(), 0);
}

void tst_FlagBox::spaceOnARowTogglesAndKeepsTheListOpen()
{
    QSignalSpy toggled(mbr_box, &FlagBox::rowToggled);
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));
    // Space toggles the view's current row: row 2 checks, giving {0, 2, 9}, and the list stays
    // open.
    mbr_box->view()->setCurrentIndex(mbr_box->model()->index(2, 0));
    QTest::keyClick(mbr_box->view(), Qt::Key_Space);
    QVERIFY(popupShown(*mbr_box));
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 2, 9}));
    // Down moves to row 3 and Space unchecks its value 9, leaving {0, 2}; two toggles give two
    // signals.
    QTest::keyClick(mbr_box->view(), Qt::Key_Down);
    QTest::keyClick(mbr_box->view(), Qt::Key_Space);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 2}));
    QCOMPARE(toggled.count(), 2);
}

void tst_FlagBox::closedBoxIgnoresTheWheelAndTheArrowKeys_data()
{
    QTest::addColumn<int>("key"); // 0: a wheel turn down, then up
    QTest::addColumn<int>("modifiers");
    QTest::newRow("wheel") << 0 << 0;
    QTest::newRow("Down") << int(Qt::Key_Down) << 0;
    QTest::newRow("Up") << int(Qt::Key_Up) << 0;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0;
    QTest::newRow("End") << int(Qt::Key_End) << 0;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0;
    QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier);
    // C matches CAST256 at row 2, so a jump would show in currentIndex.
    QTest::newRow("a letter (Qt jumps to a row starting with it)") << int(Qt::Key_C) << 0;
}

void tst_FlagBox::closedBoxIgnoresTheWheelAndTheArrowKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QSignalSpy toggled(mbr_box, &FlagBox::rowToggled);
    QSignalSpy activated(mbr_box, &QComboBox::activated);
    // Keys go to the focus widget, so the box must hold focus before they are sent.
    mbr_box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(mbr_box->hasFocus());
    // Row 1 has rows on both sides, so a move by any of these inputs would change currentIndex.
    mbr_box->setCurrentIndex(1);

    // Two steps one way and one step back. For keys the direction is unused, and the same key is
    // pressed three times.
    for (const int direction : {-1, -1, 1}) {
        if (key == 0) {
            const QPoint centre = mbr_box->rect().center();
            // 120 is one wheel notch; direction -1 turns down and 1 turns up.
            QWheelEvent wheel(centre, mbr_box->mapToGlobal(centre), QPoint(), QPoint(0, 120 * direction),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(mbr_box, &wheel);
        } else {
            QTest::keyClick(mbr_box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
    }
    QVERIFY(!popupShown(*mbr_box));
    // None of the inputs moved the current row, opened the list, emitted activated or toggled a
    // row.
    QCOMPARE(mbr_box->currentIndex(), 1);
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 9}));
    QCOMPARE(activated.count(), 0);
    QCOMPARE(toggled.count(), 0);
}

void tst_FlagBox::spaceOnTheClosedBoxOpensTheList()
{
    mbr_box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(mbr_box->hasFocus());
    // Space on the closed box opens the list without toggling the current row.
    QTest::keyClick(mbr_box, Qt::Key_Space);
    QTRY_VERIFY(popupShown(*mbr_box));
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 9}));
}

void tst_FlagBox::closedBoxNamesTheCheckedRows_data()
{
    QTest::addColumn<QList<bool>>("checks");
    QTest::addColumn<QString>("shown");
    // The summary joins the names of up to three checked rows with a comma and a space, then adds
    // +N for the rest; with none checked it says None. Four checked rows give three names and +1,
    // and six give three names and +3.
    QTest::newRow("none") << QList<bool>(6, false) << "None";
    QTest::newRow("one") << QList<bool>{false, false, false, true, false, false} << "IDEA";
    QTest::newRow("three") << QList<bool>{true, true, false, true, false, false} << "AES, Blowfish, IDEA";
    QTest::newRow("four: three names and the count of the rest")
        << QList<bool>{true, true, false, true, false, true} << "AES, Blowfish, IDEA +1";
    QTest::newRow("all six, in row order") << QList<bool>(6, true) << "AES, Blowfish, CAST256 +3";
}

void tst_FlagBox::closedBoxNamesTheCheckedRows()
{
    QFETCH(QList<bool>, checks);
    QFETCH(QString, shown);
    const QStringList names{"AES", "Blowfish", "CAST256", "IDEA", "Serpent", "Twofish"};
    QList<FlagBoxModelItem> rows;
    // Six rows whose value is the row number, each checked as the data row says.
    for (int row = 0; row < names.size(); ++row)
        rows << FlagBoxModelItem(names.at(row), unsigned(row), checks.at(row));
    mbr_box->mbr_model->setItems(rows);
    // The current row is shown nowhere: it is the first, which need not be checked.
    mbr_box->setCurrentIndex(0);
    QCOMPARE(mbr_box->checkedSummary(), shown);

    // The none-checked text replaces only the empty summary; with any row checked, the names are
    // shown unchanged.
    mbr_box->setNoneCheckedText(QStringLiteral("AES (none ticked)"));
    if (!checks.contains(true))
        QCOMPARE(mbr_box->checkedSummary(), QStringLiteral("AES (none ticked)"));
    else
        QCOMPARE(mbr_box->checkedSummary(), shown);
}

void tst_FlagBox::listStaysOpenAfterClickingRowsAndReportsThemInRowOrder()
{
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));

    // Starting from {0, 9}: row 2 checks, row 1 checks and row 0 unchecks, giving {1, 2, 9}. The
    // list must stay open after each click.
    clickRow(*mbr_box, 2);
    QVERIFY(popupShown(*mbr_box));
    QTest::qWait(50); // let any deferred closing run
    QVERIFY(popupShown(*mbr_box));
    clickRow(*mbr_box, 1);
    clickRow(*mbr_box, 0);
    QVERIFY(popupShown(*mbr_box));

    // Rows toggled in the order 2, 1, 0 are reported in row order.
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{1, 2, 9}));
    // The same states, read through the combo box's itemData as Qt::CheckState values.
    QCOMPARE(mbr_box->itemData(0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(mbr_box->itemData(2, Qt::CheckStateRole).toInt(), int(Qt::Checked));
}

void tst_FlagBox::returnOnARowTogglesAndKeepsTheListOpen()
{
    mbr_box->showPopup();
    QTRY_VERIFY(popupShown(*mbr_box));
    // Return on row 3 unchecks value 9, leaving {0}, and does not close the list.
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

    // Escape closes the list but keeps the toggle of row 1 made while it was open.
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

    // The list's top-level popup window. Qt delivers clicks made outside an open popup to the
    // popup itself, so the click is sent there.
    QWidget* popup = mbr_box->view()->window();
    // A point of the window well below the list.
    const QPoint outside = popup->mapFromGlobal(mbr_window->mapToGlobal(QPoint(150, 390)));
    // The point must lie outside the popup for the click to count as outside.
    QVERIFY(!popup->rect().contains(outside));
    QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, outside);
    QTRY_VERIFY(!popupShown(*mbr_box));
    // Closing by an outside click keeps {0, 1, 9} from the click on row 1.
    QCOMPARE(checkedValues(*mbr_box), (QList<unsigned int>{0, 1, 9}));
}

// Creates the application and runs every private slot, with init and cleanup around each. The moc
// include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_FlagBox)
#include "tst_FlagBox.moc"
