// The main window's start-up, pages, menus, drawer button, geometry, status-bar
// mode, clean-up of finished progress dialogs and the open-document filter.

#include "MainWindowHarness.h"

#include "FifoWatch.h"
#include "JobLeftovers.h"
#include "preferences/PreferencesModel.h"
#include "ui/AboutDialog.h"
#include "ui/Drawer.h"
#include "ui/HelpDialog.h"
#include "ui/MainWindowClass.h"
#include "ui/ProgressDialog.h"
#include "ui/SystemTray.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace MainWindowHarness;

namespace {

// Turns actions into their texts, with "-" for each separator, so a whole menu, dividers included,
// can be checked against one QStringList such as {"Show / Hide", "-", ...}.
QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions)
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Reads the checked flags straight from the cipher box's model items, so the result follows the
// box's row order; on a first start that is {1, 2, 5, 10, 7, 9, 12, 13, 14}, while the preferences
// model holds the same nine values in its own order {5, 1, 10, ...}.
QList<unsigned int> checkedCiphers(const MainWindowClass& window)
{
    QList<unsigned int> values;
    for (const FlagBoxModelItem& item : window.mbr_ui.prefEncBox->mbr_model->mbr_items) {
        if (item.mbr_checked)
            values.append(item.mbr_value);
    }
    return values;
}

// Collects every item text of a combo box in index order, so the choices offered can be compared
// as one list.
QStringList comboTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// Runs the application's event loop until something quits it; -1 when nothing
// did within the limit.
int runEventLoop(const std::function<void()>& first)
{
    // The first action is queued with a zero timeout, so it runs only after exec below has started
    // the loop; a quit it causes then ends that loop, and exec returns the exit code.
    QTimer::singleShot(0, qApp, first);
    QTimer safety;
    safety.setSingleShot(true);
    // If nothing quits within 15 seconds, the safety timer ends the loop with -1, so a test that
    // expects 0 fails instead of hanging.
    QObject::connect(&safety, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    safety.start(15000);
    return QCoreApplication::exec();
}

} // namespace

// Qt Test case for the main window: each private slot runs as one test, with init before it and
// cleanup after it, and data slots feed rows to the test of the same name.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void startsWithAnEmptyStore();
    void startUpRemovesTheFoldersOfJobsThatNoLongerRun();
    void settingsWrittenAtExitComeBackAtStart();
    void storedDestinationChecksItsButton_data();
    void storedDestinationChecksItsButton();
    void geometryIsSavedAndRestored();
    void unreadableGeometryFallsBackToTheDefaults_data();
    void unreadableGeometryFallsBackToTheDefaults();
    void firstStartShowsEveryPreferencesItemWhole();
    void menusInTheirOrder();
    void pagesFollowButtonsAndMenus();
    void drawerButtonMakesAndDeletesTheDrawer();
    void drawerHiddenByAnotherWindowComesBackWithItsQueue_data();
    void drawerHiddenByAnotherWindowComesBackWithItsQueue();
    void helpIsModelessAndHidesTheDrawer();
    void aboutBoxShowsTheWindowFirst();
    void cleanupDeletesOneFinishedDialogPerTick();
    void missingTrayIsExplained();
    void statusBarModeHidesAndQuits();
    void quitFromTheMenuEndsTheProgram_data();
    void quitFromTheMenuEndsTheProgram();
    void openEventsBecomeExtractRequests();

private:
    // One FakeTools for the whole run, made in initTestCase and dropped in cleanupTestCase, so
    // every test shares it.
    std::unique_ptr<FakeTools> mbr_tools;
};

void tst_MainWindow::initTestCase()
{
    mbr_tools = std::make_unique<FakeTools>();
}

void tst_MainWindow::init()
{
    // Each test starts from cleared settings, so values stored by one test cannot show up in the
    // next.
    clearSettings();
    // The status-bar mode turns quit-on-last-window-closed off; setting it back here keeps that
    // from reaching later tests.
    QApplication::setQuitOnLastWindowClosed(true);
}

void tst_MainWindow::cleanup()
{
    // Drops the tray-availability override that the tray tests set, so no later test inherits it.
    SystemTray::setAvailableForTesting(std::nullopt);
}

void tst_MainWindow::cleanupTestCase()
{
    mbr_tools.reset();
}

// A first start with nothing stored: geometry, the Encrypt page, every preference widget and the
// model show their defaults, and no message box appears.
void tst_MainWindow::startsWithAnEmptyStore()
{
    Prompts prompts;
    MainWindowClass window;
    const Ui_MainWindow& ui = window.mbr_ui;

    // As wide as ever; as high as the Preferences items need (see below).
    QCOMPARE(window.width(), 290);
    QVERIFY(window.height() > 477);
    // The default position a first start opens at; the geometry fallback tests expect the same
    // point.
    QCOMPARE(window.pos(), QPoint(5, 44));
    QCOMPARE(ui.stackedWidget->currentIndex(), 0);
    QVERIFY(ui.encryptButton->isChecked());
    QVERIFY(!ui.decryptButton->isChecked() && !ui.preferencesButton->isChecked());
    QVERIFY(ui.drawerButton->isHidden());
    // The Preferences tool box starts on its third item.
    QCOMPARE(ui.toolBox->currentIndex(), 2);
    QVERIFY(ui.encryptLabel->isHidden() && ui.decryptLabel->isHidden());
    QVERIFY(window.acceptDrops());
    QVERIFY(!ui.encryptDrop->acceptDrops() && !ui.decryptDrop->acceptDrops());
    QVERIFY(!ui.progressBar->isTextVisible());
    QCOMPARE(ui.progressBar->maximum(), 100);

    QCOMPARE(comboTexts(ui.prefCompBox), QStringList({"None", "GZip", "BZip2"}));
    QCOMPARE(comboTexts(ui.prefCompStrength), QStringList({"Best Compression", "Fastest Compression"}));
    QCOMPARE(ui.prefCompBox->currentIndex(), 1);
    QCOMPARE(ui.prefCompStrength->currentIndex(), 1);
    QCOMPARE(ui.prefEncBox->count(), 15);
    // The box lists the checked ciphers in row order; the model below keeps its own order, holding
    // the same nine values.
    QCOMPARE(checkedCiphers(window), QList<unsigned int>({1, 2, 5, 10, 7, 9, 12, 13, 14}));
    QCOMPARE(ui.dial->value(), 20);
    // Dial value 20 reads as "1 MB"; value 12 reads as "4 K" in
    // settingsWrittenAtExitComeBackAtStart.
    QCOMPARE(ui.bytesize->text(), QStringLiteral("Chunk Size: 1 MB"));
    QVERIFY(ui.password->text().isEmpty());
    QVERIFY(!ui.storePassword->isChecked());
    QVERIFY(!ui.weakPasswords->isChecked());
    QCOMPARE(ui.strongPasswordText->text(), StrengthRuleText);
    QVERIFY(ui.sameLocation->isChecked());
    QVERIFY(!ui.logging->isChecked());
    QVERIFY(!ui.displayFileQueue->isChecked());

    const PreferencesModel* prefs = window.mbr_preferences;
    QCOMPARE(prefs->mbr_compression_type, 1);
    QCOMPARE(prefs->mbr_compression_strength, 1);
    QCOMPARE(prefs->mbr_chunk, 20);
    QCOMPARE(prefs->mbr_encryption_types, QList<int>({5, 1, 10, 14, 7, 2, 12, 13, 9}));
    QCOMPARE(prefs->mbr_destination_preference, int(DestSameLocation));
    // The model holds the harness's fake hardware address, not the machine's.
    QCOMPARE(prefs->mbr_mac_address, FakeHardwareAddress);

    QVERIFY(window.mbr_quit_allowed);
    // With nothing stored, no tray icon, tray menu or drawer exists yet, while the help dialog is
    // already built, hidden.
    QVERIFY(!window.mbr_tray_icon && !window.mbr_tray_menu && !window.mbr_drawer);
    QVERIFY(window.mbr_help_dialog && !window.mbr_help_dialog->isVisible());
    QVERIFY(window.mbr_cleanup_timer.isActive());
    // The cleanup timer ticks every 2 seconds; cleanupDeletesOneFinishedDialogPerTick relies on
    // this.
    QCOMPARE(window.mbr_cleanup_timer.interval(), 2000);
    QCOMPARE(prompts.boxTexts(), QStringList());
}

// The program killed in the middle of a job left its folder, with a plain copy
// of a file in it; the next start removes it before any job runs. A FIFO that
// another user put where older builds kept their locks is never opened.
void tst_MainWindow::startUpRemovesTheFoldersOfJobsThatNoLongerRun()
{
    // Leaves a folder as a job killed mid-way would, and gets its path back; an empty path would
    // mean nothing was made.
    const QString killed = JobLeftovers::leaveKilledJobFolder(3);
    QVERIFY(!killed.isEmpty());
    const QString planted = QDir::temp().filePath("QuorvexTempDir_1.lock");
    // mkfifo returns 0 on success; the FIFO sits at a lock-file path in the temporary folder.
    QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0666), 0);
    {
        // The watch lives while the window is built and destroyed inside this scope, so any open
        // of the FIFO during start-up or shut-down would be seen.
        const FifoWatch watch(planted);
        Prompts prompts;
        MainWindowClass window;
        QVERIFY(!watch.wasOpened());
    }
    // Once the window is gone, the killed job's folder and every job temporary folder are gone,
    // but the FIFO is left in place, so the test removes it itself.
    QVERIFY(!QFileInfo::exists(killed));
    QVERIFY(TestFiles::jobTempFolders().isEmpty());
    QVERIFY(QFileInfo::exists(planted));
    QVERIFY(QFile::remove(planted));
}

// Changes every preference through its widget, lets the window's destruction at the closing brace
// write the settings, checks the raw stored values, then builds a second window that must read
// them all back.
void tst_MainWindow::settingsWrittenAtExitComeBackAtStart()
{
    Prompts prompts;
    {
        MainWindowClass window;
        Ui_MainWindow& ui = window.mbr_ui;
        ui.prefCompBox->setCurrentIndex(2);
        ui.prefCompStrength->setCurrentIndex(0);
        ui.dial->setValue(12);
        ui.weakPasswords->click();
        ui.password->setText(QStringLiteral("abc"));
        // setText does not emit editingFinished, so the signal is sent by hand, as typing and then
        // leaving the field would send it.
        emit ui.password->editingFinished();
        ui.storePassword->click();
        ui.prompt->click();
        ui.logging->click();
        ui.displayFileQueue->click();
        // AES off, Serpent on.
        window.show();
        // The window is shown and exposed before the cipher rows are clicked.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(clickCipherRow(window, 1));
        QVERIFY(clickCipherRow(window, 0));
        // After row 1 is turned off and row 0 on, the model's list comes out in the box's row
        // order, starting with the newly checked 0.
        QCOMPARE(window.mbr_preferences->mbr_encryption_types, QList<int>({0, 2, 5, 10, 7, 9, 12, 13, 14}));
    }

    // The first window is already destroyed here; its destruction is what wrote these values.
    QSettings settings;
    QCOMPARE(settings.value("compression/type").toInt(), 2);
    // Strength index 0 is stored as 9, and the model holds 9 too, while a first start's index 1
    // holds 1.
    QCOMPARE(settings.value("compression/strength").toInt(), 9);
    QCOMPARE(settings.value("encryption/chunk").toInt(), 12);
    QCOMPARE(settings.value("encryption/store_passphrase").toBool(), true);
    QVERIFY(!settings.value("encryption/passphrase").toByteArray().isEmpty());
    // A passphrase is stored, but not as the plain text "abc".
    QVERIFY2(!settings.value("encryption/passphrase").toByteArray().contains("abc"), "stored enciphered");
    // The prompt button clicked above is stored as DestPrompt.
    QCOMPARE(settings.value("destination/destination_preferences").toInt(), int(DestPrompt));
    // The model's "general" group is stored as "General" (the INI form folds it).
    QCOMPARE(settings.value("General/logging").toBool(), true);
    QCOMPARE(settings.value("General/show_file_queue").toBool(), true);
    QCOMPARE(settings.value("General/allow_weak_passwords").toBool(), true);
    QCOMPARE(settings.value("General/run_in_status").toBool(), false);

    MainWindowClass window;
    window.show();
    const Ui_MainWindow& ui = window.mbr_ui;
    QCOMPARE(ui.prefCompBox->currentIndex(), 2);
    QCOMPARE(ui.prefCompStrength->currentIndex(), 0);
    QCOMPARE(ui.dial->value(), 12);
    QCOMPARE(ui.bytesize->text(), QStringLiteral("Chunk Size: 4 K"));
    QCOMPARE(ui.password->text(), QStringLiteral("abc"));
    QVERIFY(ui.storePassword->isChecked());
    QVERIFY(ui.weakPasswords->isChecked());
    QCOMPARE(ui.strongPasswordText->text(), WeakAllowedText);
    QVERIFY(ui.prompt->isChecked());
    QVERIFY(ui.logging->isChecked());
    QVERIFY(ui.displayFileQueue->isChecked());
    // The file queue stored on makes the drawer button visible as soon as the window is shown.
    QVERIFY(ui.drawerButton->isVisibleTo(&window));
    QCOMPARE(checkedCiphers(window), QList<unsigned int>({0, 2, 5, 10, 7, 9, 12, 13, 14}));
    QCOMPARE(window.mbr_preferences->mbr_passphrase, QStringLiteral("abc"));
    QCOMPARE(window.mbr_preferences->mbr_compression_strength, 9);
    QCOMPARE(prompts.boxTexts(), QStringList());
}

// Each row pairs a stored destination value with the radio button that should end up checked, the
// value the model then holds, and whether the stored folder is kept; 9 lies outside 0 to 4 and
// reads as 0.
void tst_MainWindow::storedDestinationChecksItsButton_data()
{
    QTest::addColumn<uint>("stored");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("inForce");
    QTest::addColumn<bool>("folderKept");
    QTest::newRow("same location") << 0u << "sameLocation" << 0 << false;
    QTest::newRow("desktop") << 1u << "desktop" << 1 << false;
    QTest::newRow("set folder") << 2u << "diffDirectory" << 2 << true;
    QTest::newRow("e-mail") << 3u << "email" << 3 << false;
    QTest::newRow("prompt") << 4u << "prompt" << 4 << false;
    QTest::newRow("an unknown value reads as the same location") << 9u << "sameLocation" << 0 << false;
}

// The stored folder "/srv/archives" is kept only when the stored value is 2; every other row
// leaves the model's folder empty.
void tst_MainWindow::storedDestinationChecksItsButton()
{
    QFETCH(uint, stored);
    QFETCH(QString, button);
    QFETCH(int, inForce);
    QFETCH(bool, folderKept);
    {
        QSettings settings;
        // The writes happen in their own scope, so this QSettings is destroyed, and its changes
        // written, before the window reads them.
        settings.setValue("destination/destination_preferences", stored);
        settings.setValue("destination/specific_location", "/srv/archives");
    }
    Prompts prompts;
    MainWindowClass window;
    QVERIFY(window.findChild<QRadioButton*>(button)->isChecked());
    QCOMPARE(window.mbr_preferences->mbr_destination_preference, inForce);
    QCOMPARE(window.mbr_preferences->mbr_specific_location, folderKept ? QString("/srv/archives") : QString());
}

// Closing a shown window stores its size and position; the position is taken after the close,
// since the window manager may have placed it elsewhere than (33, 66).
void tst_MainWindow::geometryIsSavedAndRestored()
{
    Prompts prompts;
    QPoint savedPos;
    {
        MainWindowClass window;
        window.resize(420, 520);
        window.move(33, 66);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QVERIFY(!window.isVisible());
        savedPos = window.pos();
    }
    QSettings settings;
    QCOMPARE(settings.value("App_Settings/size").toSize(), QSize(420, 520));
    QCOMPARE(settings.value("App_Settings/pos").toPoint(), savedPos);

    // A new window takes the stored size and position without being shown.
    MainWindowClass window;
    QCOMPARE(window.size(), QSize(420, 520));
    QCOMPARE(window.pos(), savedPos);
}

void tst_MainWindow::unreadableGeometryFallsBackToTheDefaults_data()
{
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<QVariant>("pos");
    QTest::addColumn<QSize>("expectedSize");
    QTest::addColumn<QPoint>("expectedPos");
    // An invalid expected size stands for the first start's.
    QTest::newRow("size not a size") << QVariant("big") << QVariant(QPoint(33, 66)) << QSize() << QPoint(33, 66);
    // A QStringList is not read as a point, so the position falls back to (5, 44) while the
    // readable size is kept.
    QTest::newRow("position not a point") << QVariant(QSize(420, 520)) << QVariant(QStringList{"1", "2"})
                                          << QSize(420, 520) << QPoint(5, 44);
    // Neither value is readable: both the first start's size and (5, 44) apply.
    QTest::newRow("neither readable") << QVariant("") << QVariant("left") << QSize() << QPoint(5, 44);
}

void tst_MainWindow::unreadableGeometryFallsBackToTheDefaults()
{
    QFETCH(QVariant, size);
    QFETCH(QVariant, pos);
    QFETCH(QSize, expectedSize);
    QFETCH(QPoint, expectedPos);
    {
        QSettings settings;
        settings.setValue("App_Settings/size", size);
        settings.setValue("App_Settings/pos", pos);
    }
    Prompts prompts;
    MainWindowClass window;
    // The first start's size is not a fixed number, so it is measured from a second window built
    // after the settings are cleared; the window under test was built earlier and read the
    // unreadable values.
    if (!expectedSize.isValid()) {
        clearSettings();
        expectedSize = MainWindowClass().size();
    }
    QCOMPARE(window.size(), expectedSize);
    QCOMPARE(window.pos(), expectedPos);
}

// At 477 px, the first start's height before, every item scrolled and the
// Encryption item's chunk dial was half hidden.
void tst_MainWindow::firstStartShowsEveryPreferencesItemWhole()
{
    Prompts prompts;
    MainWindowClass window;
    Ui_MainWindow& ui = window.mbr_ui;
    const QSize firstStart = window.size();
    // Room on a 1,000 px high screen, below the position it opens at and a title bar.
    QVERIFY2(window.pos().y() + 40 + firstStart.height() <= 1000, qPrintable(QString::number(firstStart.height())));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Showing the window must leave the first start's size unchanged.
    QCOMPARE(window.size(), firstStart);

    ui.preferencesButton->click();
    // For each tool-box item, walks up from its page to the scroll area that holds it, and checks
    // that the page fits there without scrolling.
    for (int item = 0; item < ui.toolBox->count(); ++item) {
        ui.toolBox->setCurrentIndex(item);
        QWidget* page = ui.toolBox->widget(item);
        QScrollArea* area = nullptr;
        for (QWidget* widget = page; widget != nullptr && area == nullptr; widget = widget->parentWidget())
            area = qobject_cast<QScrollArea*>(widget);
        QVERIFY(area);
        // Waits until the layout has given the page the viewport's width, so the measures below
        // are taken after layout settles.
        QTRY_COMPARE(area->viewport()->width(), page->width());
        const QSize shown = area->viewport()->size();
        const QString what = QStringLiteral("%1: %2x%3 shown, %4x%5 needed")
                                 .arg(ui.toolBox->itemText(item))
                                 .arg(shown.width())
                                 .arg(shown.height())
                                 .arg(page->sizeHint().width())
                                 .arg(page->sizeHint().height());
        // The viewport must be at least as high as the page wants, as wide as its minimum, and,
        // for a height-for-width page, as high as that width needs.
        QVERIFY2(shown.height() >= page->sizeHint().height(), qPrintable(what));
        QVERIFY2(shown.width() >= page->minimumSizeHint().width(), qPrintable(what));
        if (page->hasHeightForWidth())
            QVERIFY2(shown.height() >= page->heightForWidth(shown.width()), qPrintable(what));
        // Zero scroll-bar maxima mean nothing can be scrolled, either way.
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    }

    // A size the user left still wins.
    window.resize(300, 420);
    // Closing stores 300x420, and a freshly built window then uses it rather than the first
    // start's height.
    window.close();
    QCOMPARE(MainWindowClass().size(), QSize(300, 420));
}

void tst_MainWindow::menusInTheirOrder()
{
    Prompts prompts;
    MainWindowClass window;
    // "&" marks each menu's keyboard mnemonic, so it is part of the text compared.
    QCOMPARE(actionTexts(window.mbr_ui.menubar->actions()), QStringList({"&File", "&Views", "&Help"}));
    QCOMPARE(window.mbr_ui.menubar->actions().at(0)->menu(), window.mbr_file_menu);
    QCOMPARE(window.mbr_ui.menubar->actions().at(1)->menu(), window.mbr_views_menu);
    QCOMPARE(window.mbr_ui.menubar->actions().at(2)->menu(), window.mbr_help_menu);
    QCOMPARE(actionTexts(window.mbr_file_menu->actions()), QStringList({"Encrypt File(s)", "Decrypt File(s)"}));
    QCOMPARE(actionTexts(window.mbr_views_menu->actions()),
             QStringList({"&Encrypt", "&Decrypt", "-", "View Archive", "&Quit"}));
    QCOMPARE(actionTexts(window.mbr_help_menu->actions()),
             QStringList({"About", "&Preferences", "Quor Vex &Help"}));
    // The menus hold the form's own actions.
    QCOMPARE(window.mbr_views_menu->actions().last(), window.mbr_ui.actionQuit);
}

// Mode buttons and menu actions switch the stacked pages: Encrypt 0, Decrypt 1, Preferences 2.
void tst_MainWindow::pagesFollowButtonsAndMenus()
{
    Prompts prompts;
    MainWindowClass window;
    window.show();
    Ui_MainWindow& ui = window.mbr_ui;

    ui.decryptButton->click();
    QCOMPARE(ui.stackedWidget->currentIndex(), 1);
    QVERIFY(!ui.encryptButton->isChecked());

    ui.toolBox->setCurrentIndex(3);
    // The Preferences action moves the tool box back to its first item, even from item 3.
    ui.actionPreferences->trigger();
    QCOMPARE(ui.stackedWidget->currentIndex(), 2);
    QCOMPARE(ui.toolBox->currentIndex(), 0);
    QVERIFY(ui.preferencesButton->isChecked());

    ui.actionEncrypt->trigger();
    QCOMPARE(ui.stackedWidget->currentIndex(), 0);
    QVERIFY(ui.encryptButton->isChecked());
    // Clicking the already checked Encrypt button leaves it checked.
    ui.encryptButton->click();
    QVERIFY2(ui.encryptButton->isChecked(), "one mode button is always checked");

    ui.actionDecrypt->trigger();
    QCOMPARE(ui.stackedWidget->currentIndex(), 1);
    QVERIFY(ui.decryptButton->isChecked());
}

// The file-queue preference shows the drawer button; its clicks then make the drawer as a child of
// the window or delete it, each new drawer starting empty, and a real close of the window deletes
// it too.
void tst_MainWindow::drawerButtonMakesAndDeletesTheDrawer()
{
    Prompts prompts;
    MainWindowClass window;
    window.show();
    Ui_MainWindow& ui = window.mbr_ui;

    ui.displayFileQueue->click();
    QVERIFY(ui.drawerButton->isVisible());
    QVERIFY(window.mbr_preferences->mbr_show_file_queue);

    ui.drawerButton->click();
    // QPointer turns null once its object is deleted, which is how the deletions below are seen.
    QPointer<Drawer> first = window.mbr_drawer;
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->parentWidget(), &window);

    ui.drawerButton->click();
    QVERIFY2(first.isNull(), "a click on a shown drawer deletes it");
    QVERIFY(!window.mbr_drawer);

    ui.drawerButton->click();
    QVERIFY(window.mbr_drawer && window.mbr_drawer->isVisible());
    QCOMPARE(window.mbr_drawer->treeWidget->topLevelItemCount(), 0);

    ui.displayFileQueue->click();
    QVERIFY(!ui.drawerButton->isVisible());

    QPointer<Drawer> second = window.mbr_drawer;
    window.close();
    QVERIFY2(second.isNull(), "a real close deletes the drawer");
}

void tst_MainWindow::drawerHiddenByAnotherWindowComesBackWithItsQueue_data()
{
    QTest::addColumn<QString>("hiddenBy");
    QTest::newRow("the Decrypt page") << "decrypt";
    QTest::newRow("the Preferences page") << "preferences";
    QTest::newRow("the help window") << "help";
}

// The first click after a page switch deleted the hidden drawer and its queue.
void tst_MainWindow::drawerHiddenByAnotherWindowComesBackWithItsQueue()
{
    // One queued file must survive the drawer being hidden by a page switch or the help window:
    // the next click shows the same drawer object again with its entry, instead of deleting it.
    QFETCH(QString, hiddenBy);
    Prompts prompts;
    MainWindowClass window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Ui_MainWindow& ui = window.mbr_ui;
    ui.displayFileQueue->click();
    ui.drawerButton->click();
    QPointer<Drawer> drawer = window.mbr_drawer;
    QVERIFY(drawer && drawer->isVisible());
    QTemporaryDir files;
    const QString report = files.filePath(QStringLiteral("report.txt"));
    writeFile(report, "figures\n");
    dropPaths(drawer, {report});
    QCOMPARE(drawer->treeWidget->topLevelItemCount(), 1);

    if (hiddenBy == QLatin1String("decrypt"))
        ui.decryptButton->click();
    else if (hiddenBy == QLatin1String("preferences"))
        ui.preferencesButton->click();
    else
        ui.actionQuor_Vex_Help->trigger();
    // Whatever hid the window's Encrypt page has also hidden the drawer.
    QVERIFY(drawer && !drawer->isVisible());
    ui.encryptButton->click();
    QVERIFY2(drawer && !drawer->isVisible(), "going back to Encrypt does not show the drawer");

    ui.drawerButton->click();
    QVERIFY(drawer);
    // The window still points at the very drawer that was hidden, not a new one.
    QCOMPARE(window.mbr_drawer, drawer.data());
    QVERIFY(drawer->isVisible());
    QCOMPARE(drawer->treeWidget->topLevelItemCount(), 1);
    // The entry keeps the full path of the dropped file under Qt::UserRole.
    QCOMPARE(drawer->treeWidget->topLevelItem(0)->data(0, Qt::UserRole).toString(), report);

    // Its Encrypt button still reaches the window.
    prompts.passwordAnswers << QStringLiteral("Queue1pw");
    // One password answer is queued; encrypting from the drawer asks for it once, and the finished
    // job empties the queue.
    drawer->encryptButton->click();
    QVERIFY(waitForJobs(window));
    QCOMPARE(prompts.passwordRequests.size(), 1);
    QCOMPARE(drawer->treeWidget->topLevelItemCount(), 0);

    ui.drawerButton->click();
    QVERIFY2(drawer.isNull(), "a click on a shown drawer still deletes it");
    QCOMPARE(prompts.unexpected, 0);
}

// Triggering help with the window hidden shows the window, opens help without a modal dialog, and
// hides the drawer that was open.
void tst_MainWindow::helpIsModelessAndHidesTheDrawer()
{
    Prompts prompts;
    MainWindowClass window;
    window.mbr_ui.displayFileQueue->click();
    window.show();
    window.mbr_ui.drawerButton->click();
    window.hide();

    window.mbr_ui.actionQuor_Vex_Help->trigger();
    QVERIFY(window.isVisible());
    QVERIFY(window.mbr_help_dialog->isVisible());
    QVERIFY(!window.mbr_help_dialog->isModal());
    QVERIFY(!window.mbr_drawer->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
}

// The About box is modal, so trigger below does not return until it closes; a 20 ms timer looks
// for the box, records what it shows and whether the window was visible, then accepts it.
void tst_MainWindow::aboutBoxShowsTheWindowFirst()
{
    Prompts prompts;
    MainWindowClass window;
    bool windowShown = false;
    QString title, topText;
    QSize size;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
        if (!about)
            return;
        windowShown = window.isVisible();
        title = about->windowTitle();
        size = about->size();
        topText = about->mbr_top_text;
        about->accept();
    });
    answer.start(20);
    window.mbr_ui.actionAbout->trigger();
    answer.stop();

    QVERIFY(windowShown);
    QCOMPARE(title, QStringLiteral("About Quor Vex"));
    QCOMPARE(size, QSize(393, 348));
    QVERIFY(topText.contains("Quor Vex 3"));
    QVERIFY(topText.contains("2009.1.100"));
    // The box is no longer a child of the window once trigger returns.
    QVERIFY2(!window.findChild<AboutDialog*>(), "the box goes when the slot returns");
}

// Three dialogs, of which the first and third are finished: each call deletes one finished dialog,
// taking them in list order, and leaves the unfinished one.
void tst_MainWindow::cleanupDeletesOneFinishedDialogPerTick()
{
    Prompts prompts;
    MainWindowClass window;
    QList<QPointer<ProgressDialog>> dialogs;
    for (int i = 0; i < 3; ++i) {
        auto* dialog = new ProgressDialog(ModeDecrypt, &window);
        window.mbr_progress_dialogs.append(dialog);
        dialogs.append(dialog);
    }
    // Abort before the start finishes a dialog at once.
    dialogs[0]->cancelOperation();
    dialogs[2]->cancelOperation();

    // The list [0 done, 1, 2 done] becomes [1, 2 done] here, then [1], and the third call leaves
    // [1].
    window.cleanupDlg();
    QVERIFY(dialogs[0].isNull());
    QCOMPARE(window.mbr_progress_dialogs.size(), 2);
    window.cleanupDlg();
    QVERIFY(dialogs[2].isNull());
    QCOMPARE(window.mbr_progress_dialogs, QList<ProgressDialog*>({dialogs[1].data()}));
    window.cleanupDlg();
    QVERIFY2(!dialogs[1].isNull(), "an unfinished dialog stays");

    // The window's own timer does the same.
    dialogs[1]->cancelOperation();
    // The 2 second timer removes the last dialog once it is finished, well within the 10 second
    // limit.
    QTRY_VERIFY_WITH_TIMEOUT(dialogs[1].isNull(), 10000);
    QVERIFY(window.mbr_progress_dialogs.isEmpty());
}

// With no tray, a stored status-bar choice is shown checked but disabled and explained by a
// tooltip and a label on page_6; asking for the tray makes no icon, and closing really closes,
// keeping the stored choice for a desktop that has a tray.
void tst_MainWindow::missingTrayIsExplained()
{
    SystemTray::setAvailableForTesting(false);
    QSettings().setValue("General/run_in_status", true);

    Prompts prompts;
    {
        MainWindowClass window;
        window.show();
        Ui_MainWindow& ui = window.mbr_ui;
        QVERIFY(!ui.runInStatusBar->isEnabled());
        QVERIFY2(ui.runInStatusBar->isChecked(), "the stored choice is still shown");
        QVERIFY(ui.runInStatusBar->toolTip().contains("No system tray"));
        auto* notice = window.findChild<QLabel*>("noTrayText");
        QVERIFY(notice);
        QCOMPARE(notice->text(), ui.runInStatusBar->toolTip());
        QCOMPARE(notice->parentWidget(), ui.page_6);

        window.systemTray(true);
        QVERIFY(!window.mbr_tray_icon);
        QVERIFY(window.mbr_quit_allowed);
        QVERIFY(QApplication::quitOnLastWindowClosed());

        window.close();
        QVERIFY2(!window.isVisible(), "without a tray the window really closes");
    }
    QVERIFY2(QSettings().value("General/run_in_status").toBool(), "the stored choice is kept for a desktop with a tray");
    QVERIFY(QSettings().contains("App_Settings/size"));
}

void tst_MainWindow::statusBarModeHidesAndQuits()
{
    SystemTray::setAvailableForTesting(true);
    // Stored on: the window starts in status-bar mode (the box's click path is
    // the Preferences page's test).
    QSettings().setValue("General/run_in_status", true);
    Prompts prompts;
    MainWindowClass window;
    window.show();
    Ui_MainWindow& ui = window.mbr_ui;
    QVERIFY(ui.runInStatusBar->isChecked());
    QVERIFY(window.mbr_tray_icon && window.mbr_tray_icon->isVisible());
    QCOMPARE(actionTexts(window.mbr_tray_menu->actions()),
             QStringList({"Show / Hide", "-", "Encrypt File(s)", "Decrypt File(s)", "-", "View Archive", "-",
                          "Quor Vex &Help", "-", "About", "-", "&Quit"}));
    // While the tray mode holds, quit is not allowed and closing the last window does not end the
    // event loop.
    QVERIFY(!window.mbr_quit_allowed);
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    // Closing only hides the window, so no geometry is stored yet.
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY2(!QSettings().contains("App_Settings/size"), "hiding is not closing");
    ui.actionShowHide->trigger();
    QVERIFY(window.isVisible());
    ui.actionShowHide->trigger();
    QVERIFY(!window.isVisible());

    // The Quit action ends the event loop with 0 and stores the geometry, as a real exit does.
    QCOMPARE(runEventLoop([&] { ui.actionQuit->trigger(); }), 0);
    QVERIFY(QSettings().contains("App_Settings/size"));

    QPointer<QSystemTrayIcon> icon = window.mbr_tray_icon;
    QPointer<QMenu> menu = window.mbr_tray_menu;
    // Turning the mode off deletes the tray icon and its menu and allows quitting again.
    ui.runInStatusBar->click();
    QVERIFY(icon.isNull() && menu.isNull());
    QVERIFY(window.mbr_quit_allowed);
    QVERIFY(QApplication::quitOnLastWindowClosed());
}

void tst_MainWindow::quitFromTheMenuEndsTheProgram_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("window shown") << true;
    QTest::newRow("window hidden") << false;
}

// Quit from the menu ends the loop with 0 and stores the position, whether the window was shown or
// hidden.
void tst_MainWindow::quitFromTheMenuEndsTheProgram()
{
    QFETCH(bool, shown);
    Prompts prompts;
    MainWindowClass window;
    window.setVisible(shown);
    QCOMPARE(runEventLoop([&] { window.mbr_ui.actionQuit->trigger(); }), 0);
    QVERIFY(!window.isVisible());
    QVERIFY(QSettings().contains("App_Settings/pos"));
}

void tst_MainWindow::openEventsBecomeExtractRequests()
{
    Prompts prompts;
    MainWindowClass window;
    const QString missing = QDir::temp().filePath("nowhere/Gone.enc");

    // An open request for a file that does not exist: the application's filter consumes it, shows
    // one message naming the path, keeps the window hidden and asks for no password.
    QFileOpenEvent open(missing);
    QVERIFY2(QCoreApplication::sendEvent(qApp, &open), "the filter takes the event");
    QCOMPARE(prompts.boxes.size(), 1);
    QCOMPARE(prompts.boxes.first().title, QStringLiteral("Quor Vex"));
    QVERIFY(prompts.boxes.first().text.contains(missing));
    QVERIFY2(!window.isVisible(), "an open request does not show the window");
    QCOMPARE(prompts.passwordRequests.size(), 0);

    // Other events pass the filter untouched.
    struct Receiver : QObject {
        // Counts the events that reach customEvent, where QObject delivers event types from
        // QEvent::User upwards.
        int received = 0;
        void customEvent(QEvent*) override { ++received; }
    } receiver;
    // A User event sent to another object passes the filter and arrives once, and no second
    // message box appears.
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &other);
    QCOMPARE(receiver.received, 1);
    QCOMPARE(prompts.boxes.size(), 1);
}

// QTEST_MAIN creates the QApplication and runs every test slot of the class in turn.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
