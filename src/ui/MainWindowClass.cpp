#include "ui/MainWindowClass.h"

#include "archive/ArchiveCodes.h"
#include "engine/DecryptionClass.h"
#include "engine/JobTempFolders.h"
#include "engine/MessagePrompt.h"
#include "preferences/PreferencesModel.h"
#include "quorvex_config.h"
#include "ui/AboutDialog.h"
#include "ui/ArchiveProbe.h"
#include "ui/DroppedPaths.h"
#include "ui/Drawer.h"
#include "ui/HelpDialog.h"
#include "ui/PasswordDialog.h"
#include "ui/ProgressDialog.h"
#include "ui/SystemTray.h"
#include "ui/UiPrompts.h"
#include "ui/WheelGuard.h"
#include "ui/WindowLook.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMenu>
#include <QMoveEvent>
#include <QPixmap>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>

#include <optional>


#ifndef QUORVEX_VERSION_TEXT
#define QUORVEX_VERSION_TEXT "2009.1.100"
#endif

namespace {

const QString GeometryGroup = QStringLiteral("App_Settings");
const QSize DefaultWindowSize(290, 477);
const QPoint DefaultWindowPos(5, 44);
constexpr int CleanupIntervalMs = 2000;

enum Page { PageEncrypt = 0, PageDecrypt = 1, PagePreferences = 2 };

// An empty folder text would make QDir look at the working folder, so "no
// folder set" and "set folder gone" both count as not usable.
bool usableFolder(const QString& folder)
{
    return !folder.isEmpty() && QDir(folder).exists();
}

// A stored size or position that does not read as one (a damaged or
// hand-edited store) counts as missing: read blindly it gave a window with no
// height, or one in the screen's corner.
std::optional<QSize> storedSize(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    const QSize size = value.toSize();
    if (value.canConvert<QSize>() && size.isValid())
        return size;
    return std::nullopt;
}

QPoint storedPos(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    return value.canConvert<QPoint>() ? value.toPoint() : DefaultWindowPos;
}

// The first start's size: the width the window always had, and the height at
// which the tallest Preferences item shows whole. The former fixed 477 px made
// the items scroll and hid half of the Encryption item's chunk dial.
QSize firstStartSize(QMainWindow& window, Ui_MainWindow& ui)
{
    // Measured before the window is shown, when no layout acts on a request:
    // every size kept from before the style applied, or from the item shown
    // before, is dropped so the window's hint is worked out afresh.
    window.ensurePolished();
    const auto forgetKeptSizes = [&window] {
        for (QWidget* widget : window.findChildren<QWidget*>())
            widget->updateGeometry();
        for (QLayout* layout : window.findChildren<QLayout*>())
            layout->invalidate();
    };
    const int shownItem = ui.toolBox->currentIndex();
    int height = DefaultWindowSize.height();
    for (int item = 0; item < ui.toolBox->count(); ++item) {
        // The tool box lays out only its current item.
        ui.toolBox->setCurrentIndex(item);
        forgetKeptSizes();
        height = qMax(height, window.sizeHint().height());
    }
    ui.toolBox->setCurrentIndex(shownItem);
    forgetKeptSizes();
    return QSize(DefaultWindowSize.width(), height);
}

// Without a system tray, status-bar mode cannot work: the box is shown as it is
// stored, but cannot be changed, and the page says why.
void describeMissingTray(Ui_MainWindow& ui, bool storedOn)
{
    const QString reason = MainWindowClass::tr("No system tray is available on this desktop, so Quor Vex "
                                               "cannot run in the status bar.");
    ui.runInStatusBar->setChecked(storedOn);
    ui.runInStatusBar->setEnabled(false);
    ui.runInStatusBar->setToolTip(reason);
    auto* notice = new QLabel(reason, ui.page_6);
    notice->setObjectName(QStringLiteral("noTrayText"));
    notice->setWordWrap(true);
    ui.vboxLayout8->insertWidget(ui.vboxLayout8->indexOf(ui.runInStatusBar) + 1, notice);
}

} // namespace

// --- FileOpenFilter ---------------------------------------------------------

FileOpenFilter::FileOpenFilter(QObject* parent)
    : QObject(parent)
{
}

FileOpenFilter::~FileOpenFilter() = default;

bool FileOpenFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        QStringList paths{static_cast<QFileOpenEvent*>(event)->file()};
        if (auto* window = qobject_cast<MainWindowClass*>(parent()))
            window->doDecrypt(paths);
        return true;
    }
    QObject::eventFilter(watched, event);
    return false;
}

// --- Start-up ---------------------------------------------------------------

MainWindowClass::MainWindowClass()
    : QMainWindow(nullptr)
{
    qApp->installEventFilter(new FileOpenFilter(this));
    applyBrushedMetalLook(this);
    mbr_ui.setupUi(this);
    // The Preferences items scroll when the window is small; scrolling over the
    // chunk-size dial or a combo box must not change the setting under the pointer.
    WheelGuard::protect(mbr_ui.page_3);

    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Enterprises"));
    QCoreApplication::setApplicationName(QStringLiteral("Quor Vex"));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(QuorvexConfig::OrganizationDomain));

    // Jobs killed with the program left their folders behind, plain copies of
    // the user's files among them.
    JobTempFolders().removeAbandoned();

    std::optional<QSize> stored;
    {
        QSettings settings;
        settings.beginGroup(GeometryGroup);
        stored = storedSize(settings, QStringLiteral("size"));
        resize(stored.value_or(DefaultWindowSize));
        move(storedPos(settings, QStringLiteral("pos")));
        settings.endGroup();
    }

    mbr_file_menu = mbr_ui.menubar->addMenu(tr("&File"));
    mbr_file_menu->addAction(mbr_ui.actionFileOpen);
    mbr_file_menu->addAction(mbr_ui.actionDecryptFile);
    mbr_views_menu = mbr_ui.menubar->addMenu(tr("&Views"));
    mbr_views_menu->addAction(mbr_ui.actionEncrypt);
    mbr_views_menu->addAction(mbr_ui.actionDecrypt);
    mbr_views_menu->addSeparator();
    mbr_views_menu->addAction(mbr_ui.actionViewArchive);
    mbr_help_menu = mbr_ui.menubar->addMenu(tr("&Help"));
    mbr_help_menu->addAction(mbr_ui.actionQuor_Vex_Help);
    mbr_help_menu->addAction(mbr_ui.actionAbout);
    mbr_help_menu->addAction(mbr_ui.actionPreferences);
    mbr_views_menu->addAction(mbr_ui.actionQuit);
    // Adding it again moves it to the end of the menu.
    mbr_help_menu->addAction(mbr_ui.actionQuor_Vex_Help);

    mbr_ui.progressBar->setTextVisible(false);
    mbr_ui.progressBar->setValue(0);
    mbr_ui.progressBar->setRange(0, 100);
    mbr_progress_count = 0;

    mbr_help_dialog = new HelpDialog(this);

    mbr_ui.encryptLabel->hide();
    mbr_ui.decryptLabel->hide();

    // The window takes every drop itself, the labels included.
    mbr_ui.encryptDrop->setAcceptDrops(false);
    mbr_ui.decryptDrop->setAcceptDrops(false);
    setAcceptDrops(true);

    mbr_ui.stackedWidget->setCurrentIndex(PageEncrypt);

    mbr_preferences = new PreferencesModel(this);

    auto* modeButtons = new QButtonGroup(this);
    modeButtons->setExclusive(true);
    modeButtons->addButton(mbr_ui.encryptButton);
    modeButtons->addButton(mbr_ui.decryptButton);
    modeButtons->addButton(mbr_ui.preferencesButton);
    mbr_ui.encryptButton->click();

    mbr_ui.toolBox->setCurrentIndex(2);

    connect(mbr_ui.encryptButton, &QToolButton::clicked, this, &MainWindowClass::gotoEncrypt);
    connect(mbr_ui.decryptButton, &QToolButton::clicked, this, &MainWindowClass::gotoDecrypt);
    connect(mbr_ui.preferencesButton, &QToolButton::clicked, this, &MainWindowClass::gotoPreferences);

    PreferencesModel* prefs = mbr_preferences;
    connect(prefs, &PreferencesModel::validCompressionTypes, this, &MainWindowClass::loadPrefCompBox);
    connect(prefs, &PreferencesModel::validEncryptionTypes, this, &MainWindowClass::loadPrefEncBox);
    connect(prefs, &PreferencesModel::validCompressionStrengths, this, &MainWindowClass::loadPrefCompStrengthBox);
    // A box left without a current item (a stored value no item carries)
    // reports -1: the model then keeps the value it holds.
    connect(mbr_ui.prefCompBox, &QComboBox::currentIndexChanged, prefs, [prefs](int index) {
        if (index >= 0)
            prefs->setCompressionType(index);
    });
    connect(mbr_ui.prefCompStrength, &QComboBox::currentIndexChanged, prefs, [this, prefs](int index) {
        if (index >= 0)
            prefs->setCompressionStrength(mbr_ui.prefCompStrength->itemData(index).toInt());
    });
    // Not activated(int): Qt reports a wheel turn or an arrow key on the closed
    // box as an activation too, and only a toggled row changes the list.
    connect(mbr_ui.prefEncBox, &FlagBox::rowToggled, this, &MainWindowClass::catchEncryptionTypeChange);
    // The jobs encipher with AES when no cipher is ticked.
    mbr_ui.prefEncBox->setNoneCheckedText(tr("AES (none ticked)"));
    connect(mbr_ui.storePassword, &QCheckBox::clicked, prefs, &PreferencesModel::storeEncryptionPassword);
    connect(mbr_ui.dial, &QDial::valueChanged, prefs, &PreferencesModel::setChunkSize);
    connect(mbr_ui.dial, &QDial::valueChanged, this, &MainWindowClass::updateChunkLabel);
    connect(mbr_ui.weakPasswords, &QCheckBox::clicked, prefs, &PreferencesModel::setAllowWeakPasswords);
    connect(mbr_ui.weakPasswords, &QCheckBox::clicked, this, &MainWindowClass::changeStrongPasswordText);
    connect(mbr_ui.sameLocation, &QRadioButton::toggled, prefs, &PreferencesModel::saveInSameLocation);
    connect(mbr_ui.diffDirectory, &QRadioButton::toggled, prefs, &PreferencesModel::saveInDiffDirectory);
    connect(mbr_ui.displayFileQueue, &QCheckBox::toggled, prefs, &PreferencesModel::showFileQueue);
    connect(mbr_ui.desktop, &QRadioButton::toggled, prefs, &PreferencesModel::saveOnDesktop);
    connect(mbr_ui.runInStatusBar, &QCheckBox::clicked, prefs, &PreferencesModel::runInStatusBar);
    connect(mbr_ui.runInStatusBar, &QCheckBox::clicked, this, &MainWindowClass::systemTray);
    connect(mbr_ui.password, &QLineEdit::editingFinished, this, &MainWindowClass::validatePassword);
    connect(mbr_ui.browseButton, &QPushButton::clicked, this, &MainWindowClass::browseForDestination);
    connect(mbr_ui.email, &QRadioButton::toggled, prefs, &PreferencesModel::setDropEmail);
    connect(mbr_ui.prompt, &QRadioButton::toggled, prefs, &PreferencesModel::setDestPrompt);
    connect(mbr_ui.logging, &QCheckBox::toggled, prefs, &PreferencesModel::setLog);
    connect(mbr_ui.drawerButton, &QToolButton::clicked, this, &MainWindowClass::processDrawerButton);
    mbr_ui.drawerButton->hide();

    connect(mbr_ui.actionAbout, &QAction::triggered, this, &MainWindowClass::popUpAbout);
    connect(mbr_ui.actionQuit, &QAction::triggered, this, &MainWindowClass::menuClose);
    connect(mbr_ui.actionQuor_Vex_Help, &QAction::triggered, this, &MainWindowClass::showHelpDialog);
    connect(mbr_ui.actionViewArchive, &QAction::triggered, this, &MainWindowClass::viewArchive);
    connect(mbr_ui.actionFileOpen, &QAction::triggered, this, &MainWindowClass::catchMenuEncryptFiles);
    connect(mbr_ui.actionShowHide, &QAction::triggered, this, &MainWindowClass::showHideApp);
    connect(mbr_ui.actionDecryptFile, &QAction::triggered, this, &MainWindowClass::catchMenuDecryptFiles);

    // The boxes are filled before the store is read: filling them reaches the
    // model's setters, and the stored values must win.
    prefs->sendCompressionTypes();
    prefs->sendCompressionStrengths();
    prefs->readFromFile(true);
    prefs->sendEncryptionTypes();

    if (prefs->mbr_show_file_queue) {
        mbr_ui.drawerButton->setVisible(true);
        mbr_ui.displayFileQueue->click();
    }
    mbr_ui.prefCompBox->setCurrentIndex(mbr_ui.prefCompBox->findData(prefs->mbr_compression_type));
    mbr_ui.prefCompStrength->setCurrentIndex(mbr_ui.prefCompStrength->findData(prefs->mbr_compression_strength));
    mbr_ui.dial->setValue(prefs->mbr_chunk);
    updateChunkLabel(prefs->mbr_chunk);
    if (prefs->mbr_store_passphrase) {
        mbr_ui.password->setText(prefs->mbr_passphrase);
        mbr_ui.storePassword->setChecked(true);
    }
    if (prefs->mbr_allow_weak_passwords)
        mbr_ui.weakPasswords->click();
    changeStrongPasswordText(prefs->mbr_allow_weak_passwords);
    switch (prefs->mbr_destination_preference) {
    case DestSameLocation: mbr_ui.sameLocation->click(); break;
    case DestDesktop: mbr_ui.desktop->click(); break;
    case DestEmail: mbr_ui.email->click(); break;
    case DestPrompt: mbr_ui.prompt->click(); break;
    default: mbr_ui.diffDirectory->click(); break;
    }
    mbr_ui.logging->setChecked(prefs->mbr_logging);
    if (!SystemTray::isAvailable())
        describeMissingTray(mbr_ui, prefs->mbr_run_in_status);
    else if (prefs->mbr_run_in_status)
        mbr_ui.runInStatusBar->click();

    // Measured once every widget holds its text; a size the user left wins.
    if (!stored)
        resize(firstStartSize(*this, mbr_ui));

    connect(&mbr_cleanup_timer, &QTimer::timeout, this, &MainWindowClass::cleanupDlg);
    mbr_cleanup_timer.start(CleanupIntervalMs);
}

MainWindowClass::~MainWindowClass()
{
    mbr_cleanup_timer.stop();
    // Closing and deleting windows below moves the focus, and the password field
    // would report a finished edit to a window that is half gone.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);

    // Running jobs read the settings model from their threads: every progress
    // dialog and archive browser (each stops and waits for its jobs) goes first.
    const QList<ProgressDialog*> dialogs = mbr_progress_dialogs;
    mbr_progress_dialogs.clear();
    qDeleteAll(dialogs);
    QList<QPointer<QDialog>> others;
    for (QDialog* dialog : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (dialog != mbr_help_dialog)
            others.append(dialog);
    }
    for (const QPointer<QDialog>& dialog : others)
        delete dialog.data();

    if (mbr_tray_icon != nullptr)
        QApplication::setQuitOnLastWindowClosed(true);

    mbr_preferences->saveToFile();
    delete mbr_preferences;
    mbr_preferences = nullptr;
}

// --- Pages, drawer, help and About -------------------------------------------

void MainWindowClass::gotoEncrypt(bool arg_checked)
{
    if (arg_checked)
        mbr_ui.stackedWidget->setCurrentIndex(PageEncrypt);
}

void MainWindowClass::gotoDecrypt(bool arg_checked)
{
    if (!arg_checked)
        return;
    mbr_ui.stackedWidget->setCurrentIndex(PageDecrypt);
    if (mbr_drawer != nullptr)
        mbr_drawer->hide();
}

void MainWindowClass::gotoPreferences(bool arg_checked)
{
    if (!arg_checked)
        return;
    mbr_ui.toolBox->setCurrentIndex(0);
    mbr_ui.stackedWidget->setCurrentIndex(PagePreferences);
    if (mbr_drawer != nullptr)
        mbr_drawer->hide();
}

void MainWindowClass::processDrawerButton()
{
    // Another page or the help window hid the drawer: the click brings it back
    // with its queue, where deleting it lost the queue unseen.
    if (mbr_drawer != nullptr && !mbr_drawer->isVisible()) {
        mbr_drawer->show();
        return;
    }
    if (mbr_drawer != nullptr) {
        disconnect(mbr_drawer, &Drawer::encryptList, this, &MainWindowClass::doEncrypt);
        delete mbr_drawer;
        mbr_drawer = nullptr;
        return;
    }
    mbr_drawer = new Drawer(this);
    mbr_drawer->resizeDrawer();
    connect(mbr_drawer, &Drawer::encryptList, this, &MainWindowClass::doEncrypt);
    mbr_drawer->show();
}

void MainWindowClass::popUpAbout()
{
    show();
    QPixmap image(QStringLiteral(":/img/Images/brcase_lock_128.png"));
    const QString top =
        tr("<p align=center><b>Quor Vex 3</b><br><small>%1</small></p>").arg(QStringLiteral(QUORVEX_VERSION_TEXT));
    const QString bottom =
        tr("<p align=center>This product makes use of a combination of properietary software and certain open "
           "source products, namely <a href=\"https://www.qt.io/\">QT</a>, "
           "<a href=\"https://www.cryptopp.com/\">CryptoPP</a>, "
           "<a href=\"https://sourceware.org/bzip2/\">BZip2</a> and <a href=\"https://zlib.net/\">ZLIB</a>.</p>");
    AboutDialog about(image, top, bottom, tr("About Quor Vex"), this);
    applyBrushedMetalLook(&about);
    about.exec();
}

void MainWindowClass::showHelpDialog()
{
    show();
    if (mbr_drawer != nullptr)
        mbr_drawer->hide();
    mbr_help_dialog->show();
}

// --- Status-bar mode and closing --------------------------------------------

void MainWindowClass::systemTray(bool arg_which)
{
    if (arg_which)
        runInSystemTray();
    else
        dontRunInSystemTray();
}

void MainWindowClass::runInSystemTray()
{
    if (!SystemTray::isAvailable() || mbr_tray_icon != nullptr || mbr_tray_menu != nullptr)
        return;
    mbr_tray_menu = new QMenu(this);
    mbr_tray_menu->addAction(mbr_ui.actionShowHide);
    mbr_tray_menu->addSeparator();
    mbr_tray_menu->addAction(mbr_ui.actionFileOpen);
    mbr_tray_menu->addAction(mbr_ui.actionDecryptFile);
    mbr_tray_menu->addSeparator();
    mbr_tray_menu->addAction(mbr_ui.actionViewArchive);
    mbr_tray_menu->addSeparator();
    mbr_tray_menu->addAction(mbr_ui.actionQuor_Vex_Help);
    mbr_tray_menu->addSeparator();
    mbr_tray_menu->addAction(mbr_ui.actionAbout);
    mbr_tray_menu->addSeparator();
    mbr_tray_menu->addAction(mbr_ui.actionQuit);

    mbr_tray_icon = new QSystemTrayIcon(this);
    mbr_tray_icon->setContextMenu(mbr_tray_menu);
    mbr_tray_icon->setIcon(QIcon(QStringLiteral(":/img/Images/brcase_lock_16.png")));
    mbr_tray_icon->show();
    mbr_quit_allowed = false;
    // With the window hidden, closing any other window (a password prompt of a
    // file opened from outside, the About box) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

void MainWindowClass::dontRunInSystemTray()
{
    if (!SystemTray::isAvailable() || mbr_tray_icon == nullptr || mbr_tray_menu == nullptr)
        return;
    mbr_tray_icon->hide();
    delete mbr_tray_icon;
    delete mbr_tray_menu;
    mbr_tray_icon = nullptr;
    mbr_tray_menu = nullptr;
    mbr_quit_allowed = true;
    QApplication::setQuitOnLastWindowClosed(true);
}

void MainWindowClass::showHideApp()
{
    if (isVisible())
        hide();
    else
        show();
}

void MainWindowClass::menuClose()
{
    mbr_quit_allowed = true;
    close();
    // The window may already be hidden in status-bar mode, and then its closing
    // is no "last window closed": quit outright.
    QCoreApplication::quit();
}

void MainWindowClass::closeEvent(QCloseEvent* event)
{
    if (!mbr_quit_allowed) {
        event->ignore();
        showHideApp();
        return;
    }
    if (mbr_drawer != nullptr) {
        delete mbr_drawer;
        mbr_drawer = nullptr;
    }
    event->accept();
    QSettings settings;
    settings.beginGroup(GeometryGroup);
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.endGroup();
}

void MainWindowClass::moveEvent(QMoveEvent* event)
{
    if (mbr_drawer != nullptr && mbr_drawer->isVisible())
        mbr_drawer->resizeDrawer();
    event->accept();
}

void MainWindowClass::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
}

void MainWindowClass::cleanupDlg()
{
    for (int i = 0; i < mbr_progress_dialogs.size(); ++i) {
        if (mbr_progress_dialogs.at(i)->mbr_done) {
            delete mbr_progress_dialogs.takeAt(i);
            return;
        }
    }
}

// --- The progress page, which nothing shows ----------------------------------

void MainWindowClass::setStatus(QString arg_status)
{
    mbr_ui.statusLabel->setText(QStringLiteral("<p align=center><b>") + arg_status + QStringLiteral("</b></P>"));
    if (!arg_status.isEmpty())
        updateProgress();
}

void MainWindowClass::setFile(QString arg_file)
{
    mbr_ui.fileLabel->setText(arg_file);
}

void MainWindowClass::setCountOfFiles(int arg_count)
{
    mbr_ui.progressBar->setRange(0, 5 * arg_count);
}

void MainWindowClass::updateProgress()
{
    ++mbr_progress_count;
    mbr_ui.progressBar->setValue(mbr_progress_count);
    QCoreApplication::processEvents();
}

// --- Requests: drops, menus, open events ------------------------------------

void MainWindowClass::dragEnterEvent(QDragEnterEvent* event)
{
    acceptUriListDrag(event);
}

void MainWindowClass::dropEvent(QDropEvent* event)
{
    QStringList paths;
    if (!takeDroppedPaths(event, paths))
        return;

    switch (mbr_ui.stackedWidget->currentIndex()) {
    case PageEncrypt: doEncrypt(paths); break;
    case PageDecrypt: doDecrypt(paths); break;
    default: break;
    }
}

void MainWindowClass::catchMenuEncryptFiles()
{
    show();
    QStringList files = UiPrompts::getOpenFileNames(this, tr("Select one or more files to encrypt"), QDir::homePath(),
                                                    QString());
    if (!files.isEmpty())
        doEncrypt(files);
}

void MainWindowClass::catchMenuDecryptFiles()
{
    show();
    QStringList files = UiPrompts::getOpenFileNames(this, tr("Select one or more files to decrypt"), QDir::homePath(),
                                                    QStringLiteral("Encrypted Files (*.enc)"));
    if (!files.isEmpty())
        doDecrypt(files);
}

void MainWindowClass::doEncrypt(QStringList& paths)
{
    QCoreApplication::processEvents();
    // The file queue hands its entries over here; folders need their "/" too.
    for (QString& path : paths)
        path = withFolderSlash(path);

    const int preference = mbr_preferences->mbr_destination_preference;
    QString destination;
    bool destinationChosen = false;
    if (preference == DestPrompt ||
        (preference == DestDiffDirectory && !usableFolder(mbr_preferences->mbr_specific_location))) {
        destination = UiPrompts::getExistingDirectory(this, tr("Where do you wish to save the encrypted file"),
                                                      QDir::homePath(), QFileDialog::ShowDirsOnly);
        if (destination.isEmpty()) {
            MessagePrompt::critical(this, tr("Quorvex"), tr("Cancelled by user"));
            return;
        }
        destinationChosen = true;
    }

    QString password;
    bool passwordPrompted = false;
    if (mbr_preferences->mbr_passphrase.isEmpty()) {
        UiPrompts::PasswordRequest request;
        request.allowWeak = mbr_preferences->mbr_allow_weak_passwords;
        // A new archive's password follows the strength rule unless weak ones are allowed.
        request.requireStrength = !mbr_preferences->mbr_allow_weak_passwords;
        if (!UiPrompts::askPassword(request, password)) {
            MessagePrompt::critical(this, tr("Archive cancelled"), tr("You have cancelled the encryption."));
            mbr_ui.stackedWidget->setCurrentIndex(PageEncrypt);
            return;
        }
        passwordPrompted = true;
    }

    auto* dialog = new ProgressDialog(ModeEncrypt, this);
    if (!dialog->setPreferences(mbr_preferences)) {
        delete dialog;
        return;
    }
    dialog->setTargets(paths);
    if (passwordPrompted)
        dialog->setPassword(password);
    if (destinationChosen)
        dialog->setDestinationPath(destination);

    QCoreApplication::processEvents();
    dialog->show();
    dialog->doEncrypt();
    mbr_progress_dialogs.append(dialog);
}

void MainWindowClass::doDecrypt(QStringList& paths)
{
    QCoreApplication::processEvents();
    // Questions below hand out events; work on a copy of the caller's list.
    QStringList targets = paths;

    for (const QString& archive : std::as_const(targets)) {
        // A file that no password can open is said so once, not asked about forever.
        if (!ArchiveProbe::canBeOpened(this, archive))
            continue;

        auto* dialog = new ProgressDialog(ModeDecrypt, this);

        QString destination;
        bool askFolder = false;
        switch (mbr_preferences->mbr_destination_preference) {
        case DestEmail:
        case DestPrompt: askFolder = true; break;
        case DestDiffDirectory: askFolder = !usableFolder(mbr_preferences->mbr_specific_location); break;
        case DestDesktop: destination = QDir::homePath(); break;
        case DestSameLocation: destination = QFileInfo(archive).absolutePath(); break;
        default: break;
        }
        if (askFolder) {
            destination = UiPrompts::getExistingDirectory(nullptr, tr("Where do you wish to save the decrypted file(s)"),
                                                          QDir::homePath(), QFileDialog::ShowDirsOnly);
            if (destination.isEmpty()) {
                MessagePrompt::critical(nullptr, tr("Quorvex"), tr("Cancelled by user"));
                mbr_ui.stackedWidget->setCurrentIndex(PageEncrypt);
                delete dialog;
                continue;
            }
        }

        if (!dialog->setPreferences(mbr_preferences)) {
            delete dialog;
            continue;
        }
        dialog->setTargets(targets);
        if (!destination.isEmpty())
            dialog->setDestinationPath(destination);

        auto* job = qobject_cast<DecryptionClass*>(dialog->mbr_engine);
        QString password = mbr_preferences->mbr_passphrase;
        if (job == nullptr || !getDecryptPassword(archive, *job, password)) {
            delete dialog;
            continue;
        }

        QCoreApplication::processEvents();
        dialog->show();
        dialog->setTargetList(QList<qint64>());
        dialog->doDecrypt();
        mbr_progress_dialogs.append(dialog);
    }
}

// doDecrypt has already checked that the file is an archive a password can open.
bool MainWindowClass::getDecryptPassword(QString path, DecryptionClass& job, QString& password)
{
    // The held passphrase is tried unasked; a prompt says a password was
    // refused only when the user typed it. An empty one is no passphrase at
    // all: trying it wrote a "Password Rejected" event nobody caused.
    bool typed = false;
    for (;;) {
        if (!password.isEmpty() && job.authenticate(path, password))
            return true;
        // Something put beside the archive since the check: no password helps.
        const QString refusal = job.mbr_archive.openRefusal();
        if (!refusal.isEmpty()) {
            MessagePrompt::critical(this, tr("Quor Vex"), refusal);
            return false;
        }
        const UiPrompts::PasswordRequest request =
            UiPrompts::archivePasswordRequest(path, mbr_preferences->mbr_allow_weak_passwords, typed);
        QString answer;
        if (!UiPrompts::askPassword(request, answer))
            break;
        password = answer;
        typed = true;
    }
    MessagePrompt::critical(this, tr("Archive cancelled"), tr("You have cancelled the encryption."));
    return false;
}

// --- Preferences page --------------------------------------------------------

void MainWindowClass::loadPrefCompBox(QString arg_label, int arg_type)
{
    mbr_ui.prefCompBox->addItem(arg_label, arg_type);
}

void MainWindowClass::loadPrefEncBox(QString arg_label, int arg_type, bool arg_checked)
{
    mbr_cipher_items.append(FlagBoxModelItem(arg_label, static_cast<unsigned int>(arg_type), arg_checked));
    mbr_ui.prefEncBox->mbr_model->setItems(mbr_cipher_items);
}

void MainWindowClass::loadPrefCompStrengthBox(QString arg_label, int arg_type)
{
    mbr_ui.prefCompStrength->addItem(arg_label, arg_type);
}

void MainWindowClass::catchEncryptionTypeChange(int /*arg_item*/)
{
    const QList<FlagBoxModelItem>& rows = mbr_ui.prefEncBox->mbr_model->mbr_items;
    QList<int> checked;
    const int count = mbr_ui.prefEncBox->count();
    for (int row = 0; row < count && row < rows.size(); ++row) {
        if (rows.at(row).mbr_checked)
            checked.append(static_cast<int>(rows.at(row).mbr_value));
    }
    mbr_preferences->setEncryptionType(checked);
}

void MainWindowClass::changeStrongPasswordText(bool arg_weak)
{
    if (arg_weak)
        mbr_ui.strongPasswordText->setText(
            tr("You have set Quorvex to allow weak passwords. To change, go to General Preferences"));
    else
        mbr_ui.strongPasswordText->setText(
            tr("Must be at least 7 characters long,  and contain at least 1 number, upper and lower case letter"));
}

void MainWindowClass::updateChunkLabel(int value)
{
    static const char* const Texts[] = {
        QT_TR_NOOP("Chunk Size: 256 B"), QT_TR_NOOP("Chunk Size: 512 B"), QT_TR_NOOP("Chunk Size: 1 K"),
        QT_TR_NOOP("Chunk Size: 2 K"),   QT_TR_NOOP("Chunk Size: 4 K"),   QT_TR_NOOP("Chunk Size: 8 K"),
        QT_TR_NOOP("Chunk Size: 16 K"),  QT_TR_NOOP("Chunk Size: 32 K"),  QT_TR_NOOP("Chunk Size: 64 K"),
        QT_TR_NOOP("Chunk Size: 128 K"), QT_TR_NOOP("Chunk Size: 256 K"), QT_TR_NOOP("Chunk Size: 512 K"),
        QT_TR_NOOP("Chunk Size: 1 MB"),
    };
    const int index = (value >= ChunkExponentMin && value <= ChunkExponentMax) ? value - ChunkExponentMin : 0;
    mbr_ui.bytesize->setText(tr(Texts[index]));
}

void MainWindowClass::validatePassword()
{
    const QString text = mbr_ui.password->text();
    // Emptying the field clears the default passphrase, weak passwords allowed or not.
    if (text.isEmpty() || mbr_preferences->mbr_allow_weak_passwords || PasswordDialog::validatePassword(text)) {
        mbr_preferences->setEncryptionPassword(text);
        return;
    }
    QApplication::beep();
    MessagePrompt::critical(nullptr, tr("Quor Vex"), tr("Your password is not valid"));
    mbr_ui.password->setFocus(Qt::OtherFocusReason);
}

void MainWindowClass::browseForDestination()
{
    const QString current = mbr_preferences->mbr_specific_location;
    const QString start = current.isEmpty() ? QDir::homePath() : current;
    const QString folder = UiPrompts::getExistingDirectory(this, tr("Select A Destination Directory"), start,
                                                           QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    mbr_preferences->setSaveDestination(folder);
    mbr_ui.diffDirectory->setChecked(true);
}
