// The Preferences page: every widget changes the settings model at once.

#include "MainWindowHarness.h"

#include "preferences/PreferencesModel.h"
#include "ui/MainWindowClass.h"
#include "ui/SystemTray.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDial>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

using namespace MainWindowHarness;

namespace {

// One wheel notch (up for a positive count) as the window system delivers it:
// to the window, which hands it to the widget under the point, marked
// spontaneous, so that Qt gives focus by the focus policy and passes a turn the
// widget ignores on to its parents.
void turnWheel(QWidget* target, int notches)
{
    // The wheel event needs a point in window coordinates and a global point, both taken from the
    // centre of the target, so the window's dispatch lands on the target itself.
    QWidget* window = target->window();
    const QPoint local = target->rect().center();
    // Each notch is 120 units of vertical angle delta and there is no pixel delta; for example,
    // notches = -1 gives (0, -120), one notch down.
    QWheelEvent event(QPointF(target->mapTo(window, local)), QPointF(target->mapToGlobal(local)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // The event goes to the window's QWindow rather than to the widget, so Qt's own dispatch picks
    // the receiver. The window must already be shown, or windowHandle() is null.
    qApp->notify(window->windowHandle(), &event);
}

// The scroll area around a tool box page.
QScrollBar* pageScrollBar(QWidget* page)
{
    // The walk goes up from the page and stops at the first QScrollArea it finds. It returns null
    // when no ancestor is one, and callers check for that.
    for (QWidget* widget = page; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(widget))
            return area->verticalScrollBar();
    }
    return nullptr;
}

// What a wheel turn over a preference control could change.
struct PreferenceValues {
    // The slider value of the chunk dial as the widget shows it.
    int dial;
    // Current indexes in a fixed order: compression type, compression strength, cipher box.
    QList<int> boxIndexes;
    // One tick flag per cipher row, in row order, read from the box's own item model rather than
    // from the preferences.
    QList<bool> cipherChecks;
    // The remaining fields are read back from the preferences model, so a change that reaches only
    // the widget, or only the model, still breaks equality.
    int chunk;
    int compressionType;
    int compressionStrength;
    QList<int> ciphers;

    // The snapshot is taken at one instant; two snapshots taken around an action show whether that
    // action changed anything a preference control owns.
    explicit PreferenceValues(const MainWindowClass& window)
    {
        const Ui_MainWindow& ui = window.mbr_ui;
        dial = ui.dial->value();
        boxIndexes = {ui.prefCompBox->currentIndex(), ui.prefCompStrength->currentIndex(),
                      ui.prefEncBox->currentIndex()};
        for (const FlagBoxModelItem& item : ui.prefEncBox->mbr_model->mbr_items)
            cipherChecks.append(item.mbr_checked);
        const PreferencesModel* prefs = window.mbr_preferences;
        chunk = prefs->mbr_chunk;
        compressionType = prefs->mbr_compression_type;
        compressionStrength = prefs->mbr_compression_strength;
        ciphers = prefs->mbr_encryption_types;
    }

    // Every field must match. There is no operator!=, so callers write !(a == b).
    bool operator==(const PreferenceValues& other) const
    {
        return dial == other.dial && boxIndexes == other.boxIndexes && cipherChecks == other.cipherChecks
            && chunk == other.chunk && compressionType == other.compressionType
            && compressionStrength == other.compressionStrength && ciphers == other.ciphers;
    }
};

// Shows the window active, on the Preferences page with the given tool box item open.
bool showPreferencesItem(MainWindowClass& window, int item)
{
    // Focus and wheel routing need an active window. The function returns false if activation does
    // not come within qWaitForWindowActive's default wait, so callers wrap it in QVERIFY.
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    window.mbr_ui.preferencesButton->click();
    // Item 0 of the tool box holds the compression boxes; item 1 holds the chunk dial, the cipher
    // box and the password field.
    window.mbr_ui.toolBox->setCurrentIndex(item);
    return true;
}

} // namespace

class tst_PreferencesPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void compressionBoxesHandTheModelNumbers();
    void storedValuesNoItemCarriesShowTheDefaults();
    void cipherRowsReachTheModelInRowOrder();
    void chunkDialTexts_data();
    void chunkDialTexts();
    void checkBoxesReachTheModel();
    void weakPasswordBoxSwitchesTheRuleText();
    void destinationButtonsReachTheModel();
    void passwordField_data();
    void passwordField();
    void browseSetsTheFolder();
    void statusBarBoxEntersStatusBarMode();
    void wheelTurnsOnlyAFocusedControl_data();
    void wheelTurnsOnlyAFocusedControl();
    void closedCipherBoxKeepsItsTicksUnderWheelAndKeys();

private:
    // One FakeTools lives for the whole run: it is created before the first test function and
    // released after the last.
    std::unique_ptr<FakeTools> mbr_tools;
};

void tst_PreferencesPage::initTestCase()
{
    mbr_tools = std::make_unique<FakeTools>();
}

void tst_PreferencesPage::init()
{
    // Each test function starts from an empty settings store, so a window reads defaults unless
    // the test writes values first.
    clearSettings();
}

void tst_PreferencesPage::cleanup()
{
    // This undoes the forced tray availability from statusBarBoxEntersStatusBarMode, so it cannot
    // leak into the next test.
    SystemTray::setAvailableForTesting(std::nullopt);
}

void tst_PreferencesPage::cleanupTestCase()
{
    mbr_tools.reset();
}

void tst_PreferencesPage::compressionBoxesHandTheModelNumbers()
{
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    const PreferencesModel* prefs = window.mbr_preferences;

    // For the type box the model takes the row index as it is, so index 2 gives type 2.
    ui.prefCompBox->setCurrentIndex(2);
    QCOMPARE(prefs->mbr_compression_type, 2);
    ui.prefCompBox->setCurrentIndex(0);
    QCOMPARE(prefs->mbr_compression_type, 0);

    ui.prefCompStrength->setCurrentIndex(0);
    QCOMPARE(ui.prefCompStrength->currentText(), QStringLiteral("Best Compression"));
    // The strength box does not pass its index through: row 0, "Best Compression", stores 9, while
    // row 1 stores 1.
    QCOMPARE(prefs->mbr_compression_strength, 9);
    ui.prefCompStrength->setCurrentIndex(1);
    QCOMPARE(prefs->mbr_compression_strength, 1);
}

// Values no item carries are no usable setting: the store reads them as the
// empty store's, and the boxes show those.
void tst_PreferencesPage::storedValuesNoItemCarriesShowTheDefaults()
{
    {
        // The inner scope destroys this QSettings before the window is built, so the window reads
        // the values just written.
        QSettings settings;
        // Neither 7 nor 5 matches a box item. The window falls back to type 1 (GZip) and strength
        // 1 (Fastest Compression) in the model as well as in the boxes.
        settings.setValue("compression/type", 7);
        settings.setValue("compression/strength", 5);
    }
    Prompts prompts;
    MainWindowClass window;
    QCOMPARE(window.mbr_ui.prefCompBox->currentText(), QStringLiteral("GZip"));
    QCOMPARE(window.mbr_ui.prefCompStrength->currentText(), QStringLiteral("Fastest Compression"));
    QCOMPARE(window.mbr_preferences->mbr_compression_type, 1);
    QCOMPARE(window.mbr_preferences->mbr_compression_strength, 1);
}

void tst_PreferencesPage::cipherRowsReachTheModelInRowOrder()
{
    Prompts prompts;
    MainWindowClass window;
    QVERIFY(showPreferencesItem(window, 1));
    FlagBox* box = window.mbr_ui.prefEncBox;
    PreferencesModel* prefs = window.mbr_preferences;
    // By default nine ciphers are ticked. The summary names the first three and counts the other
    // six.
    QCOMPARE(box->checkedSummary(), QStringLiteral("AES, Blowfish, IDEA +6"));

    // Rows: Serpent 0, AES 1, ..., Triple Des 10 (row 6), Mars 6 (row 7).
    QVERIFY(clickCipherRow(window, 0));
    // Serpent's type 0 goes to the front because the list follows row order, not click order. Ten
    // are now ticked, which the summary shows as three names plus 7.
    QCOMPARE(prefs->mbr_encryption_types, QList<int>({0, 1, 2, 5, 10, 7, 9, 12, 13, 14}));
    QCOMPARE(box->checkedSummary(), QStringLiteral("Serpent, AES, Blowfish +7"));
    QVERIFY(clickCipherRow(window, 0));
    QCOMPARE(prefs->mbr_encryption_types, QList<int>({1, 2, 5, 10, 7, 9, 12, 13, 14}));
    QVERIFY(clickCipherRow(window, 7));
    // Mars (6), in row 7, lands after Triple Des (10), in row 6. The order follows rows, not type
    // numbers.
    QCOMPARE(prefs->mbr_encryption_types, QList<int>({1, 2, 5, 10, 6, 7, 9, 12, 13, 14}));

    // Clicking each ticked row unticks it, which leaves no cipher ticked at all.
    for (int row = 0; row < box->count(); ++row) {
        if (box->mbr_model->mbr_items.at(row).mbr_checked)
            QVERIFY(clickCipherRow(window, row));
    }
    QCOMPARE(prefs->mbr_encryption_types, QList<int>());
    // The jobs then encipher with AES alone.
    QCOMPARE(box->checkedSummary(), QStringLiteral("AES (none ticked)"));
    // Emptying the list raises no message box.
    QCOMPARE(prompts.boxTexts(), QStringList());
}

void tst_PreferencesPage::chunkDialTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // Texts run from dial value 8 to 20, and each step doubles the size: 8 is 256 B, 10 is 1 K, 18
    // is 256 K, 20 is 1 MB.
    const QStringList texts{"256 B", "512 B", "1 K",   "2 K",   "4 K",   "8 K",  "16 K",
                            "32 K",  "64 K",  "128 K", "256 K", "512 K", "1 MB"};
    for (int i = 0; i < texts.size(); ++i)
        QTest::addRow("%d", 8 + i) << 8 + i << "Chunk Size: " + texts.at(i);
}

void tst_PreferencesPage::chunkDialTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    Prompts prompts;
    MainWindowClass window;
    // The store's default is 20: start each row from the other end when needed.
    window.mbr_ui.dial->setValue(value == 20 ? 8 : 20);
    // The label and the model must both follow the new value, which shows that the dial's change
    // handler updates both.
    window.mbr_ui.dial->setValue(value);
    QCOMPARE(window.mbr_ui.bytesize->text(), text);
    QCOMPARE(window.mbr_preferences->mbr_chunk, value);
}

void tst_PreferencesPage::checkBoxesReachTheModel()
{
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    const PreferencesModel* prefs = window.mbr_preferences;

    // Each click toggles the box, and the model follows both ways.
    ui.storePassword->click();
    QVERIFY(prefs->mbr_store_passphrase);
    ui.storePassword->click();
    QVERIFY(!prefs->mbr_store_passphrase);

    ui.logging->click();
    QVERIFY(prefs->mbr_logging);
    // Unticking through setChecked, with no click, must also reach the model.
    ui.logging->setChecked(false);
    QVERIFY(!prefs->mbr_logging);

    ui.displayFileQueue->click();
    QVERIFY(prefs->mbr_show_file_queue);
    ui.displayFileQueue->click();
    QVERIFY(!prefs->mbr_show_file_queue);
}

void tst_PreferencesPage::weakPasswordBoxSwitchesTheRuleText()
{
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    // Both expected texts come from the harness, so this test only checks that the label switches
    // between them.
    QCOMPARE(ui.strongPasswordText->text(), StrengthRuleText);
    ui.weakPasswords->click();
    QVERIFY(window.mbr_preferences->mbr_allow_weak_passwords);
    QCOMPARE(ui.strongPasswordText->text(), WeakAllowedText);
    ui.weakPasswords->click();
    QVERIFY(!window.mbr_preferences->mbr_allow_weak_passwords);
    QCOMPARE(ui.strongPasswordText->text(), StrengthRuleText);
}

void tst_PreferencesPage::destinationButtonsReachTheModel()
{
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    PreferencesModel* prefs = window.mbr_preferences;

    // A folder is set first so the next step can show that choosing Desktop clears it.
    prefs->setSaveDestination(QStringLiteral("/srv/archives"));
    ui.desktop->click();
    QCOMPARE(prefs->mbr_destination_preference, int(DestDesktop));
    QVERIFY(prefs->mbr_specific_location.isEmpty());
    ui.email->click();
    QCOMPARE(prefs->mbr_destination_preference, int(DestEmail));
    ui.prompt->click();
    QCOMPARE(prefs->mbr_destination_preference, int(DestPrompt));
    ui.sameLocation->click();
    QCOMPARE(prefs->mbr_destination_preference, int(DestSameLocation));

    // The folder is set again because the Desktop click emptied it. Diff Directory keeps whatever
    // folder the model holds.
    prefs->setSaveDestination(QStringLiteral("/srv/archives"));
    ui.diffDirectory->click();
    QCOMPARE(prefs->mbr_destination_preference, int(DestDiffDirectory));
    QCOMPARE(prefs->mbr_specific_location, QStringLiteral("/srv/archives"));
}

void tst_PreferencesPage::passwordField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("weakAllowed");
    QTest::addColumn<bool>("accepted");
    // Without the weak allowance, a password needs at least seven characters, a digit, and both
    // upper and lower case. With the allowance, shorter or simpler ones pass. An empty field is
    // always accepted.
    QTest::newRow("seven characters, digit, both cases") << "Abcdef1" << false << true;
    QTest::newRow("six characters, digit, both cases") << "Abcde1" << false << false;
    QTest::newRow("seven lower-case letters") << "abcdefg" << false << false;
    QTest::newRow("no upper-case letter") << "abcdef1" << false << false;
    QTest::newRow("no digit") << "Abcdefg" << false << false;
    QTest::newRow("six characters, weak allowed") << "Abcde1" << true << true;
    QTest::newRow("seven lower-case letters, weak allowed") << "abcdefg" << true << true;
    QTest::newRow("emptied field clears the passphrase") << "" << false << true;
}

void tst_PreferencesPage::passwordField()
{
    QFETCH(QString, typed);
    QFETCH(bool, weakAllowed);
    QFETCH(bool, accepted);
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    QVERIFY(showPreferencesItem(window, 1));

    // A known passphrase is seeded, so a rejected entry shows up as "Previous1" staying in the
    // model.
    window.mbr_preferences->setEncryptionPassword(QStringLiteral("Previous1"));
    if (weakAllowed)
        ui.weakPasswords->click();
    ui.password->setText(typed);
    // Focus moves away before editingFinished is emitted, as when the user leaves the field. The
    // later focus check then proves that a rejection pulls focus back.
    ui.storePassword->setFocus();
    emit ui.password->editingFinished();

    QCOMPARE(window.mbr_preferences->mbr_passphrase, accepted ? typed : QStringLiteral("Previous1"));
    // The field keeps the typed text whether or not the model took it.
    QCOMPARE(ui.password->text(), typed);
    if (accepted) {
        QCOMPARE(prompts.boxes.size(), 0);
        return;
    }
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes.first().kind, MessagePrompt::Kind::Critical);
    // The critical box is opened with no parent widget.
    QCOMPARE(prompts.boxes.first().parent, nullptr);
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Quor Vex"));
    QCOMPARE(prompts.boxes.first().text, QStringLiteral("Your password is not valid"));
    // QTRY polls because the focus may come back through queued events.
    QTRY_VERIFY(ui.password->hasFocus());
}

void tst_PreferencesPage::browseSetsTheFolder()
{
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    PreferencesModel* prefs = window.mbr_preferences;
    QVERIFY(ui.sameLocation->isChecked());

    // Answers are used in order: a folder, then an empty string for a cancelled dialog, then a
    // second folder.
    prompts.folderAnswers << QStringLiteral("/srv/first") << QString() << QStringLiteral("/srv/second");
    ui.browseButton->click();
    // Browsing also switches the destination mode to Diff Directory and ticks its radio button.
    QCOMPARE(prefs->mbr_destination_preference, int(DestDiffDirectory));
    QCOMPARE(prefs->mbr_specific_location, QStringLiteral("/srv/first"));
    QVERIFY(ui.diffDirectory->isChecked());

    ui.browseButton->click();
    // The cancelled dialog leaves the earlier folder in place.
    QCOMPARE(prefs->mbr_specific_location, QStringLiteral("/srv/first"));

    ui.browseButton->click();
    QCOMPARE(prefs->mbr_specific_location, QStringLiteral("/srv/second"));
    QCOMPARE(prefs->mbr_destination_preference, int(DestDiffDirectory));

    QCOMPARE(prompts.folderQuestions.size(), 3);
    QCOMPARE(prompts.folderQuestions.at(0).caption, QStringLiteral("Select A Destination Directory"));
    QCOMPARE(prompts.folderQuestions.at(0).parent, &window);
    // The first dialog opens at the home folder. The next one opens at the folder chosen last.
    QCOMPARE(prompts.folderQuestions.at(0).dir, QDir::homePath());
    QCOMPARE(prompts.folderQuestions.at(1).dir, QStringLiteral("/srv/first"));
    QCOMPARE(prompts.unexpected, 0);
}

void tst_PreferencesPage::statusBarBoxEntersStatusBarMode()
{
    // Tray availability is forced so that ticking the box can create a tray icon. cleanup() clears
    // this override.
    SystemTray::setAvailableForTesting(true);
    Prompts prompts;
    MainWindowClass window;
    window.mbr_ui.runInStatusBar->click();
    QVERIFY(window.mbr_preferences->mbr_run_in_status);
    // The tray icon exists only while the run-in-status-bar setting is on.
    QVERIFY(window.mbr_tray_icon);
    window.mbr_ui.runInStatusBar->click();
    QVERIFY(!window.mbr_preferences->mbr_run_in_status);
    QVERIFY(!window.mbr_tray_icon);
}

void tst_PreferencesPage::wheelTurnsOnlyAFocusedControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("turns");
    // Each control gives two rows. Without focus a turn always scrolls the page. With focus it
    // turns the control only where turns is true, so the cipher box scrolls either way.
    const struct {
        const char* words;
        const char* name;
        int item;
        bool turns; // with focus
    } controls[] = {
        {"the chunk-size dial", "dial", 1, true},
        // Its turns ticked and unticked the ciphers they passed.
        {"the cipher box", "prefEncBox", 1, false},
        {"the compression box", "prefCompBox", 0, true},
        {"the compression strength box", "prefCompStrength", 0, true},
    };
    for (const auto& c : controls) {
        QTest::addRow("%s without focus scrolls the page", c.words) << c.name << c.item << false << false;
        QTest::addRow("%s with focus %s", c.words, c.turns ? "turns" : "scrolls the page too")
            << c.name << c.item << true << c.turns;
    }
}

void tst_PreferencesPage::wheelTurnsOnlyAFocusedControl()
{
    QFETCH(QString, control);
    QFETCH(int, item);
    QFETCH(bool, focused);
    QFETCH(bool, turns);
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    // Low enough that every page needs its scroll bar.
    window.resize(290, 260);
    QVERIFY(showPreferencesItem(window, item));
    // At the top of their ranges, so a turn down can change each of them.
    ui.prefCompBox->setCurrentIndex(0);
    ui.prefCompStrength->setCurrentIndex(0);
    ui.prefEncBox->setCurrentIndex(0);
    // The dial is set to its maximum, so a turn down can lower it.
    ui.dial->setValue(ui.dial->maximum());
    QApplication::processEvents();

    // The control is found by its object name anywhere under the tool box.
    auto* target = ui.toolBox->findChild<QWidget*>(control);
    QVERIFY(target);
    QScrollBar* scroll = pageScrollBar(ui.toolBox->currentWidget());
    QVERIFY(scroll);
    QVERIFY2(scroll->maximum() > 0, "the page must need its scroll bar");
    // Two parent steps from the scroll bar reach its QScrollArea. The page is scrolled so the
    // target is visible before any turn.
    qobject_cast<QScrollArea*>(scroll->parentWidget()->parentWidget())->ensureWidgetVisible(target);
    QApplication::processEvents();
    // The target must be the topmost widget at its centre, or the wheel would go to whatever
    // covers it.
    QCOMPARE(window.childAt(target->mapTo(&window, target->rect().center())), target);

    if (focused)
        target->setFocus(Qt::TabFocusReason);
    else
        ui.preferencesButton->setFocus(Qt::TabFocusReason);
    // QTRY allows the focus change to arrive through the event loop.
    QTRY_COMPARE(target->hasFocus(), focused);

    // Down, unless the page has no more room that way.
    const int notches = turns || scroll->value() < scroll->maximum() ? -1 : 1;
    const int scrolledFrom = scroll->value();
    const PreferenceValues before(window);
    // Two notches are sent, so a single ignored notch cannot pass for the expected result.
    turnWheel(target, notches);
    turnWheel(target, notches);
    const PreferenceValues after(window);

    QCOMPARE(target->hasFocus(), focused);
    if (turns) {
        // A focused control that turns must change some value and must not move the page.
        QVERIFY(!(after == before));
        QCOMPARE(scroll->value(), scrolledFrom);
    } else {
        // Otherwise nothing may change, and the page itself must have scrolled.
        QVERIFY(after == before);
        QVERIFY(scroll->value() != scrolledFrom);
    }
}

// Seen: with the closed box focused, a wheel turn or an arrow key unticked AES
// and ticked Serpent, and the change was saved at quit.
void tst_PreferencesPage::closedCipherBoxKeepsItsTicksUnderWheelAndKeys()
{
    // The prompts recorder outlives the window, so boxes raised while it closes are still
    // recorded.
    Prompts prompts;
    QList<int> before;
    {
        // The window lives in this scope, so it is closed and destroyed before the settings are
        // read back.
        MainWindowClass window;
        Ui_MainWindow& ui = window.mbr_ui;
        QVERIFY(showPreferencesItem(window, 1));
        before = window.mbr_preferences->mbr_encryption_types;
        const PreferenceValues shown(window);

        // As the user got there: a click on the box, Escape to close its list.
        QTest::mouseClick(ui.prefEncBox, Qt::LeftButton);
        QTRY_VERIFY(ui.prefEncBox->view()->isVisible());
        QTest::keyClick(ui.prefEncBox->view(), Qt::Key_Escape);
        QTRY_VERIFY(!ui.prefEncBox->view()->isVisible());
        QVERIFY(ui.prefEncBox->hasFocus());

        // Three notches down and one up over the closed box.
        for (const int notches : {-1, -1, -1, 1})
            turnWheel(ui.prefEncBox, notches);
        // The keys cover arrows, paging, both ends and a letter key, each of which could move a
        // combo box selection.
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End,
                                  Qt::Key_Home, Qt::Key_S})
            QTest::keyClick(ui.prefEncBox, key);
        // None of these inputs may reopen the list.
        QVERIFY(!ui.prefEncBox->view()->isVisible());
        // The whole snapshot must match, so neither the box's ticks nor the model moved.
        QVERIFY(PreferenceValues(window) == shown);
        QCOMPARE(ui.prefEncBox->checkedSummary(), QStringLiteral("AES, Blowfish, IDEA +6"));
        window.close();
    }
    QSettings settings;
    QList<int> saved;
    // The saved cipher list is read as integers, in its stored order.
    for (const QVariant& cipher : settings.value("encryption/type").toList())
        saved << cipher.toInt();
    // What was saved at close must equal the list as it stood before any wheel turn or key press.
    QCOMPARE(saved, before);
    QCOMPARE(prompts.boxTexts(), QStringList());
}

// QTEST_MAIN creates the application and runs every private slot in turn. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_PreferencesPage)
#include "tst_PreferencesPage.moc"
