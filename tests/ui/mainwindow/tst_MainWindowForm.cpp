// The generated main window form on a bare QMainWindow: what setupUi builds,
// before the window class changes anything.

#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

namespace {

// Records every context and source text that Qt looks up through it and answers each lookup with a
// null QString, which Qt reads as "no translation", so the form keeps showing its source texts.
// The sets are mutable because translate() is const; being sets, a text looked up twice is held
// once.
class RecordingTranslator : public QTranslator
{
public:
    // The disambiguation and plural arguments are ignored: textsUseTheFormContext only needs which
    // context was asked for and which source text was looked up.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        contexts.insert(QString::fromLatin1(context));
        sources.insert(QString::fromUtf8(sourceText));
        return QString();
    }
    // A QTranslator with nothing loaded reports itself empty; answering false makes Qt treat this
    // recorder as a translator that holds texts.
    bool isEmpty() const override { return false; }

    mutable QSet<QString> contexts;
    mutable QSet<QString> sources;
};

// Builds the generated form on a bare QMainWindow, so every check sees what setupUi made and
// nothing more. The window is declared before ui, so it exists when the constructor passes its
// address; the window deletes the form's widgets as its children when the Form goes out of scope.
struct Form {
    QMainWindow window;
    Ui_MainWindow ui;
    Form() { ui.setupUi(&window); }
};

} // namespace

// Every slot builds its own Form, so no state carries from one row or slot to the next; each _data
// slot fills the table that QFETCH reads in the slot of the same name without the suffix.
class tst_MainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void objectNamesAndClasses_data();
    void objectNamesAndClasses();
    void widgetTexts_data();
    void widgetTexts();
    void actions_data();
    void actions();
    void windowProperties();
    void widgetProperties();
    void placesInLayouts_data();
    void placesInLayouts();
    void stateRightAfterSetup();
    void tabOrder();
    void menuActionsClickTheModeButtons_data();
    void menuActionsClickTheModeButtons();
    void fileQueueBoxShowsAndHidesDrawerButton();
    void destinationButtonsExcludeEachOther();
    void existingObjectNameIsKept();
    void textsUseTheFormContext();
};

// One row per object setupUi must create, layouts included, as an objectName and the expected
// class name; the object name is also the row tag, so each name may appear only once.
void tst_MainWindowForm::objectNamesAndClasses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    const QList<QPair<const char*, const char*>> widgets{
        {"centralwidget", "QWidget"},      {"encryptButton", "QToolButton"},   {"decryptButton", "QToolButton"},
        {"preferencesButton", "QToolButton"}, {"stackedWidget", "QStackedWidget"}, {"page", "QWidget"},
        {"encryptDrop", "QLabel"},         {"drawerButton", "QToolButton"},    {"page_2", "QWidget"},
        {"decryptDrop", "QLabel"},         {"page_3", "QWidget"},              {"toolBox", "QToolBox"},
        {"page1", "QWidget"},              {"label_2", "QLabel"},              {"prefCompBox", "QComboBox"},
        {"prefCompStrength", "QComboBox"}, {"page_5", "QWidget"},              {"label", "QLabel"},
        {"prefEncBox", "FlagBox"},         {"label_3", "QLabel"},              {"password", "QLineEdit"},
        {"strongPasswordText", "QLabel"},  {"bytesize", "QLabel"},             {"dial", "QDial"},
        {"storePassword", "QCheckBox"},    {"page_4", "QWidget"},              {"groupBox", "QGroupBox"},
        {"browseButton", "QPushButton"},   {"sameLocation", "QRadioButton"},   {"email", "QRadioButton"},
        {"desktop", "QRadioButton"},       {"diffDirectory", "QRadioButton"},  {"prompt", "QRadioButton"},
        {"saveDestination", "QLabel"},     {"page_6", "QWidget"},              {"runInStatusBar", "QCheckBox"},
        {"displayFileQueue", "QCheckBox"}, {"logging", "QCheckBox"},           {"weakPasswords", "QCheckBox"},
        {"page_7", "QWidget"},             {"decryptLabel", "QLabel"},         {"encryptLabel", "QLabel"},
        {"statusLabel", "QLabel"},         {"fileLabel", "QLabel"},            {"progressBar", "QProgressBar"},
        {"cancelButton", "QPushButton"},   {"menubar", "QMenuBar"},            {"statusbar", "QStatusBar"},
        {"vboxLayout", "QVBoxLayout"},     {"hboxLayout", "QHBoxLayout"},      {"vboxLayout1", "QVBoxLayout"},
        {"vboxLayout2", "QVBoxLayout"},    {"vboxLayout3", "QVBoxLayout"},     {"vboxLayout4", "QVBoxLayout"},
        {"vboxLayout5", "QVBoxLayout"},    {"hboxLayout1", "QHBoxLayout"},     {"gridLayout", "QGridLayout"},
        {"vboxLayout6", "QVBoxLayout"},    {"vboxLayout7", "QVBoxLayout"},     {"gridLayout1", "QGridLayout"},
        {"vboxLayout8", "QVBoxLayout"},    {"vboxLayout9", "QVBoxLayout"},
    };
    // Both columns are built from Latin-1 literals, matching how the class name is read back from
    // the meta-object.
    for (const auto& [name, className] : widgets)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className);
}

void tst_MainWindowForm::objectNamesAndClasses()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    Form form;
    // findChildren searches recursively by default, so requiring exactly one match also catches a
    // second object anywhere below the window that reuses the name. The meta-object gives the most
    // derived class that declares Q_OBJECT, so prefEncBox only reports FlagBox if that class
    // declares the macro.
    const QList<QObject*> found = form.window.findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), className);
}

// The property column is a QByteArray because QObject::property() takes a const char* name;
// reading through the property system lets one slot check text, toolTip, statusTip and title
// alike.
void tst_MainWindowForm::widgetTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");
    const QList<std::tuple<const char*, const char*, const char*>> rows{
        {"encryptButton", "text", "Encrypt"},
        {"decryptButton", "text", "Decrypt"},
        {"preferencesButton", "text", "Preferences"},
        {"encryptDrop", "toolTip", "Drop Files/Folders Here To Encrypt"},
        {"encryptDrop", "statusTip", "Drop Files/Folders Here To Encrypt"},
        {"encryptDrop", "text", ""},
        {"drawerButton", "text", "..."},
        {"decryptDrop", "toolTip", "Drop Files/Folders Here To Decrypt"},
        {"decryptDrop", "statusTip", "Drop Files/Folders Here To Decrypt"},
        {"decryptDrop", "text", ""},
        {"label_2", "text", "Compression"},
        {"label", "text", "Cipher:"},
        {"label_3", "text", "Password: "},
        {"strongPasswordText", "text",
         "A password must contain at least 1 upper case letter, at least  one lower case letter, and at least one "
         "number."},
        {"bytesize", "text", ""},
        {"storePassword", "text", "Store Password"},
        {"groupBox", "title", ""},
        {"browseButton", "text", "Browse"},
        {"sameLocation", "text", "Same Location"},
        {"email", "text", "Email"},
        {"desktop", "text", "Desktop"},
        {"diffDirectory", "text", "Set Directory"},
        {"prompt", "text", "Prompt"},
        {"saveDestination", "text", ""},
        {"runInStatusBar", "text", "Run In Status Bar"},
        {"displayFileQueue", "text", "Display File Queue"},
        {"logging", "text", "Enable Archive Logging"},
        {"weakPasswords", "text", "Allow Weak Passwords"},
        {"decryptLabel", "text", ""},
        {"encryptLabel", "text", ""},
        {"statusLabel", "text", ""},
        {"fileLabel", "text", ""},
        {"cancelButton", "text", "Cancel"},
    };
    // The tag joins object and property, as in "encryptDrop toolTip", because one widget can
    // appear in several rows.
    for (const auto& [name, property, text] : rows)
        QTest::addRow("%s %s", name, property)
            << QString::fromLatin1(name) << QByteArray(property) << QString::fromUtf8(text);
}

void tst_MainWindowForm::widgetTexts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);
    Form form;
    QWidget* widget = form.window.findChild<QWidget*>(name);
    QVERIFY(widget);
    // An empty expected text is met both when setupUi sets an empty string and when it leaves the
    // property at its default, since toString() gives an empty QString either way.
    QCOMPARE(widget->property(property.constData()).toString(), text);
}

// An empty tip means the action has no status tip; hasIcon says whether setupUi gave the action an
// icon, which is false only for actionShowHide.
void tst_MainWindowForm::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("hasIcon");
    QTest::newRow("encrypt") << "actionEncrypt" << "&Encrypt" << "Set In Encrypt Mode" << true;
    QTest::newRow("decrypt") << "actionDecrypt" << "&Decrypt" << "Set In Decrypt Mode" << true;
    QTest::newRow("preferences") << "actionPreferences" << "&Preferences" << "View/Change Preferences" << true;
    QTest::newRow("quit") << "actionQuit" << "&Quit" << "" << true;
    QTest::newRow("help") << "actionQuor_Vex_Help" << "Quor Vex &Help" << "" << true;
    QTest::newRow("about") << "actionAbout" << "About" << "" << true;
    QTest::newRow("show/hide") << "actionShowHide" << "Show / Hide" << "" << false;
    QTest::newRow("encrypt files") << "actionFileOpen" << "Encrypt File(s)" << "" << true;
    QTest::newRow("decrypt files") << "actionDecryptFile" << "Decrypt File(s)" << "" << true;
    QTest::newRow("view archive") << "actionViewArchive" << "View Archive" << "" << true;
}

void tst_MainWindowForm::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(bool, hasIcon);
    Form form;
    auto* action = form.window.findChild<QAction*>(name);
    QVERIFY(action);
    // The actions belong to the window itself, not to the menus that show them.
    QCOMPARE(action->parent(), &form.window);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->statusTip(), tip);
    // QAction::toolTip() falls back to the action's text when no tool tip is set, so the tool tip
    // is compared only on rows that give a tip.
    if (!tip.isEmpty())
        QCOMPARE(action->toolTip(), tip);
    QCOMPARE(!action->icon().isNull(), hasIcon);
    QVERIFY2(action->shortcut().isEmpty(), "no action has a keyboard shortcut");
    // TextHeuristicRole is QAction's default, so this requires that actionAbout is the one action
    // the form gives a menu role.
    QCOMPARE(action->menuRole(), name == "actionAbout" ? QAction::AboutRole : QAction::TextHeuristicRole);
    // Likewise actionEncrypt is the one action whose shortcut context is widened to the whole
    // application.
    QCOMPARE(action->shortcutContext(), name == "actionEncrypt" ? Qt::ApplicationShortcut : Qt::WindowShortcut);
}

void tst_MainWindowForm::windowProperties()
{
    Form form;
    QMainWindow& window = form.window;
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(309, 479));
    QCOMPARE(window.minimumSize(), QSize(290, 0));
    QCOMPARE(window.font().family(), QStringLiteral("Arial"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quor Vex 2008"));
    QCOMPARE(window.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QVERIFY(window.styleSheet().isEmpty());
    // QMainWindow::menuBar() and statusBar() create an empty bar on first call when none is set,
    // so comparing pointers proves setupUi installed the form's own bars rather than the check
    // creating new ones.
    QCOMPARE(window.centralWidget(), form.ui.centralwidget);
    QCOMPARE(window.menuBar(), form.ui.menubar);
    QCOMPARE(window.statusBar(), form.ui.statusbar);
    // The geometry is the one setupUi gives the menu bar, as wide as the form's 309-pixel window.
    QCOMPARE(form.ui.menubar->geometry(), QRect(0, 0, 309, 22));
}

void tst_MainWindowForm::widgetProperties()
{
    Form form;
    Ui_MainWindow& ui = form.ui;
    // Equal minimum and maximum sizes pin the three mode buttons at 71 by 61 pixels; they are
    // checkable, so a click toggles them, which menuActionsClickTheModeButtons relies on.
    for (QToolButton* button : {ui.encryptButton, ui.decryptButton, ui.preferencesButton}) {
        QCOMPARE(button->minimumSize(), QSize(71, 61));
        QCOMPARE(button->maximumSize(), QSize(71, 61));
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QVERIFY(button->isCheckable());
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(!button->autoRaise());
        QVERIFY(button->shortcut().isEmpty());
    }
    QCOMPARE(ui.stackedWidget->frameShadow(), QFrame::Plain);
    QCOMPARE(ui.stackedWidget->count(), 4);
    for (QLabel* drop : {ui.encryptDrop, ui.decryptDrop}) {
        QVERIFY(!drop->hasScaledContents());
        QCOMPARE(drop->alignment(), Qt::AlignCenter);
    }
    QCOMPARE(ui.drawerButton->iconSize(), QSize(32, 32));
    QCOMPARE(ui.prefEncBox->focusPolicy(), Qt::StrongFocus);
    QVERIFY(ui.prefEncBox->hasFrame());
    // PasswordEchoOnEdit shows the characters while the field is being edited and masks them once
    // editing ends.
    QCOMPARE(ui.password->echoMode(), QLineEdit::PasswordEchoOnEdit);
    QCOMPARE(ui.password->minimumSize(), QSize(120, 22));
    QCOMPARE(ui.password->baseSize(), QSize(136, 22));
    QVERIFY(ui.strongPasswordText->wordWrap());
    QCOMPARE(ui.strongPasswordText->minimumSize(), QSize(198, 80));
    QCOMPARE(ui.bytesize->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(ui.bytesize->font().family(), QStringLiteral("Arial"));
    // The dial runs from 8 to 20 and starts at its minimum.
    QCOMPARE(ui.dial->minimum(), 8);
    QCOMPARE(ui.dial->maximum(), 20);
    QCOMPARE(ui.dial->value(), 8);
    QVERIFY(ui.dial->notchesVisible());
    QCOMPARE(ui.dial->orientation(), Qt::Horizontal);
    QCOMPARE(ui.browseButton->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(ui.browseButton->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(ui.browseButton->minimumSize(), QSize(80, 25));
    QCOMPARE(ui.browseButton->maximumSize(), QSize(80, 25));
    QVERIFY(ui.statusLabel->hasScaledContents());
    QCOMPARE(ui.statusLabel->margin(), 0);
    QCOMPARE(ui.statusLabel->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(ui.progressBar->value(), 0);
    QCOMPARE(ui.progressBar->orientation(), Qt::Horizontal);
    QCOMPARE(ui.hboxLayout1->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(ui.gridLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    // setupUi adds no items to the three combo boxes.
    QCOMPARE(ui.prefCompBox->count(), 0);
    QCOMPARE(ui.prefCompStrength->count(), 0);
    QCOMPARE(ui.prefEncBox->count(), 0);
}

// Each row names a grid layout, a widget in it and the cell it must take as row, column, row span
// and column span. In gridLayout the dial spans rows 0 and 1 of column 1, beside storePassword
// above bytesize; in gridLayout1 the radio buttons fill column 0 from row 0 to 4, and browseButton
// sits at row 2, column 1, next to diffDirectory, the one radio button that does not span both
// columns.
void tst_MainWindowForm::placesInLayouts_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");
    QTest::newRow("bytesize") << "gridLayout" << "bytesize" << 1 << 0 << 1 << 1;
    QTest::newRow("dial") << "gridLayout" << "dial" << 0 << 1 << 2 << 1;
    QTest::newRow("storePassword") << "gridLayout" << "storePassword" << 0 << 0 << 1 << 1;
    QTest::newRow("browseButton") << "gridLayout1" << "browseButton" << 2 << 1 << 1 << 1;
    QTest::newRow("sameLocation") << "gridLayout1" << "sameLocation" << 0 << 0 << 1 << 2;
    QTest::newRow("email") << "gridLayout1" << "email" << 3 << 0 << 1 << 2;
    QTest::newRow("desktop") << "gridLayout1" << "desktop" << 1 << 0 << 1 << 2;
    QTest::newRow("diffDirectory") << "gridLayout1" << "diffDirectory" << 2 << 0 << 1 << 1;
    QTest::newRow("prompt") << "gridLayout1" << "prompt" << 4 << 0 << 1 << 2;
}

void tst_MainWindowForm::placesInLayouts()
{
    QFETCH(QString, layout);
    QFETCH(QString, widget);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);
    Form form;
    auto* grid = form.window.findChild<QGridLayout*>(layout);
    auto* child = form.window.findChild<QWidget*>(widget);
    QVERIFY(grid && child);
    // indexOf() finds only direct items of this grid and returns -1 otherwise, so a widget placed
    // in a nested layout fails here instead of reporting some other position.
    const int index = grid->indexOf(child);
    QVERIFY(index >= 0);
    // Starting at -1 keeps an output that getItemPosition leaves unset from matching any expected
    // value.
    int r = -1, c = -1, rs = -1, cs = -1;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    // Comparing the four values as one list prints them all when any of them differs.
    QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({row, column, rowSpan, columnSpan}));
}

// Checks where setupUi leaves the two stacks and the mode buttons: the stacked widget shows
// page_3, the page holding the tool box, while encryptButton is the checked mode button. Titles
// and pages are checked by the same index, so each title must go with its page.
void tst_MainWindowForm::stateRightAfterSetup()
{
    Form form;
    Ui_MainWindow& ui = form.ui;
    QCOMPARE(ui.stackedWidget->currentIndex(), 2);
    QCOMPARE(ui.stackedWidget->currentWidget(), ui.page_3);
    QCOMPARE(ui.stackedWidget->widget(0), ui.page);
    QCOMPARE(ui.stackedWidget->widget(1), ui.page_2);
    QCOMPARE(ui.stackedWidget->widget(3), ui.page_7);
    QCOMPARE(ui.toolBox->count(), 4);
    QCOMPARE(ui.toolBox->currentIndex(), 1);
    const QStringList titles{"Compression", "Encryption", "Destination", "General"};
    const QList<QWidget*> pages{ui.page1, ui.page_5, ui.page_4, ui.page_6};
    // Index 1 being current means page_5, the Encryption page, is the one open at first.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(ui.toolBox->itemText(i), titles.at(i));
        QCOMPARE(ui.toolBox->widget(i), pages.at(i));
    }
    QVERIFY(ui.encryptButton->isChecked());
    QVERIFY(!ui.decryptButton->isChecked());
    QVERIFY(!ui.preferencesButton->isChecked());
    QVERIFY(ui.encryptDrop->acceptDrops());
    QVERIFY(ui.decryptDrop->acceptDrops());
    // isHidden() rather than isVisible(): the window is never shown, so no widget is visible, but
    // a widget hidden explicitly would still report hidden.
    QVERIFY(!ui.drawerButton->isHidden());
    // QRadioButton is auto-exclusive among siblings by default, so one shared parent is enough for
    // destinationButtonsExcludeEachOther to hold without a button group.
    for (QRadioButton* radio : {ui.sameLocation, ui.email, ui.desktop, ui.diffDirectory, ui.prompt})
        QCOMPARE(radio->parentWidget(), ui.groupBox);
}

// The next widget that Tab can reach: widgets without focus are passed over.
static QWidget* nextFocusable(QWidget* widget)
{
    // The walk stops on coming back round to the start, so it ends even when no other widget takes
    // focus and then returns the widget itself. Only the focus policy is tested, not visibility,
    // so widgets on pages not shown still count and the whole chain can be checked without showing
    // the window.
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    return next;
}

// Each name must be the next focusable widget after the one before it, so the list fixes the
// complete order; any widget that takes focus and is missing from the list breaks the pair it
// falls between.
void tst_MainWindowForm::tabOrder()
{
    Form form;
    const QStringList order{"encryptButton",  "decryptButton", "preferencesButton", "prefCompBox",
                            "prefCompStrength", "password",    "prefEncBox",        "storePassword",
                            "browseButton",   "sameLocation",  "email",             "desktop",
                            "diffDirectory",  "prompt",        "runInStatusBar",    "displayFileQueue",
                            "cancelButton",   "drawerButton",  "logging"};
    for (int i = 0; i + 1 < order.size(); ++i) {
        auto* first = form.window.findChild<QWidget*>(order.at(i));
        auto* second = form.window.findChild<QWidget*>(order.at(i + 1));
        QVERIFY(first && second);
        // On failure the message names the expected widget, its predecessor and the widget
        // actually found after it.
        QVERIFY2(nextFocusable(first) == second,
                 qPrintable(order.at(i + 1) + " does not follow " + order.at(i) + " but " +
                            nextFocusable(first)->objectName()));
    }
}

// Each row pairs a menu action with the mode button it must click; the tags carry the actions'
// texts.
void tst_MainWindowForm::menuActionsClickTheModeButtons_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("button");
    QTest::newRow("&Decrypt") << "actionDecrypt" << "decryptButton";
    QTest::newRow("&Preferences") << "actionPreferences" << "preferencesButton";
    QTest::newRow("&Encrypt") << "actionEncrypt" << "encryptButton";
}

void tst_MainWindowForm::menuActionsClickTheModeButtons()
{
    QFETCH(QString, action);
    QFETCH(QString, button);
    Form form;
    // The form alone does not group the buttons: start from none checked.
    form.ui.encryptButton->setChecked(false);
    auto* target = form.window.findChild<QAbstractButton*>(button);
    // The spy counts clicked() emissions, so a connection that only called setChecked() would not
    // pass.
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    // trigger() runs the form's connection, which clicks the button. A click toggles a checkable
    // button, so in the encrypt row the button goes from unchecked to checked; without the
    // setChecked(false) above it would go from checked to unchecked and the isChecked() check
    // would fail.
    form.window.findChild<QAction*>(action)->trigger();
    QCOMPARE(clicked.size(), 1);
    QVERIFY(target->isChecked());
}

// setChecked() emits a state-change signal only when the state really changes. Setting true first
// makes the false that follows a change whatever the box starts as: starting unchecked, true shows
// the button and false hides it; starting checked, true does nothing and false hides it.
void tst_MainWindowForm::fileQueueBoxShowsAndHidesDrawerButton()
{
    Form form;
    QVERIFY(!form.ui.drawerButton->isHidden());
    form.ui.displayFileQueue->setChecked(true);
    form.ui.displayFileQueue->setChecked(false);
    QVERIFY(form.ui.drawerButton->isHidden());
    form.ui.displayFileQueue->setChecked(true);
    QVERIFY(!form.ui.drawerButton->isHidden());
}

void tst_MainWindowForm::destinationButtonsExcludeEachOther()
{
    Form form;
    Ui_MainWindow& ui = form.ui;
    ui.sameLocation->setChecked(true);
    // Checking prompt unchecks sameLocation through auto-exclusivity alone.
    ui.prompt->setChecked(true);
    QVERIFY(!ui.sameLocation->isChecked());
    QVERIFY(ui.prompt->isChecked());
}

// setupUi only sets the window's objectName when it is empty, so a name given beforehand survives,
// while a bare window gets "MainWindow", as windowProperties checks.
void tst_MainWindowForm::existingObjectNameIsKept()
{
    QMainWindow window;
    window.setObjectName(QStringLiteral("Mine"));
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("Mine"));
}

// The recorder sees only lookups made while the Form is built. Qt's own widgets also look up
// texts, in contexts named after their classes, so those are dropped before the form's contexts
// are compared.
void tst_MainWindowForm::textsUseTheFormContext()
{
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    Form form;
    // Removing it here keeps the sets to what was looked up while the form was being built.
    QCoreApplication::removeTranslator(&translator);
    // Qt asks about its own texts (contexts of its classes) on a language change.
    QSet<QString> ours = translator.contexts;
    // Qt's classes all start with "Q", so dropping those contexts leaves the ones the form used,
    // and exactly one may remain.
    ours.removeIf([](const QString& context) { return context.startsWith(QLatin1Char('Q')); });
    QCOMPARE(ours, QSet<QString>{QStringLiteral("MainWindow")});
    // Three texts from different places, the window title, a tool box item title and a drop
    // label's tip, confirm that the form's lookups reached the recorder.
    QVERIFY(translator.sources.contains(QStringLiteral("Quor Vex 2008")));
    QVERIFY(translator.sources.contains(QStringLiteral("General")));
    QVERIFY(translator.sources.contains(QStringLiteral("Drop Files/Folders Here To Decrypt")));
}

QTEST_MAIN(tst_MainWindowForm)
#include "tst_MainWindowForm.moc"
