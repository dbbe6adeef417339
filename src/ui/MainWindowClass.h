/*
 * Builds the main window: exclusive buttons switch the encrypt, decrypt and preferences pages, and
 * the preferences widgets stay in step with a PreferencesModel whose signals fill the boxes.
 * Drops, menus and open-document events all lead to doEncrypt or doDecrypt, which settle the
 * destination and password, then start a ProgressDialog job. A timer deletes finished dialogs, and
 * the destructor deletes every dialog before saving the model, because running jobs read it.
 */
#pragma once

#include "ui/FlagBox.h"
#include "ui_mainwindow.h"

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class DecryptionClass;
class Drawer;
class HelpDialog;
class PreferencesModel;
class ProgressDialog;
class QMenu;
class QSystemTrayIcon;

// Sees the application's open-document events and turns each into an extract request.
class FileOpenFilter : public QObject
{
    Q_OBJECT

public:
    explicit FileOpenFilter(QObject* parent);
    ~FileOpenFilter() override;

protected:
    // Consumes every FileOpen event by returning true, even when the parent is not a main window;
    // other events pass on with false.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class MainWindowClass : public QMainWindow
{
    Q_OBJECT

public:
    MainWindowClass();
    ~MainWindowClass() override;

    void runInSystemTray();
    void dontRunInSystemTray();
    void updateProgress();
    // Tries the held passphrase first without asking, then prompts until the job authenticates.
    // Returns false if the user cancels or the archive refuses any password.
    bool getDecryptPassword(QString path, DecryptionClass& job, QString& password);

    Ui_MainWindow mbr_ui;
    QTimer mbr_cleanup_timer;
    // Grows by one row per validEncryptionTypes signal, and the whole list is set on the box's
    // model each time.
    QList<FlagBoxModelItem> mbr_cipher_items;
    QMenu* mbr_views_menu = nullptr;
    QMenu* mbr_help_menu = nullptr;
    QMenu* mbr_file_menu = nullptr;
    PreferencesModel* mbr_preferences = nullptr;
    QSystemTrayIcon* mbr_tray_icon = nullptr;
    QMenu* mbr_tray_menu = nullptr;
    HelpDialog* mbr_help_dialog = nullptr;
    Drawer* mbr_drawer = nullptr;
    // cleanupDlg deletes at most one finished dialog per two-second tick.
    QList<ProgressDialog*> mbr_progress_dialogs;
    int mbr_progress_count = 0;
    // False only while the tray icon exists; closing then just hides the window.
    bool mbr_quit_allowed = true;

public slots:
    void gotoEncrypt(bool arg_checked);
    void gotoDecrypt(bool arg_checked);
    void gotoPreferences(bool arg_checked);
    void processDrawerButton();
    void showHelpDialog();
    void systemTray(bool arg_which);
    void showHideApp();
    void menuClose();
    void cleanupDlg();
    void setStatus(QString arg_status);
    void setFile(QString arg_file);
    void setCountOfFiles(int arg_count);
    void resizeEvent(QResizeEvent* event) override;

    void doEncrypt(QStringList& paths);
    void doDecrypt(QStringList& paths);
    void catchMenuEncryptFiles();
    void catchMenuDecryptFiles();

    // The archive browser's request; lives in MainWindowViewArchive.cpp.
    void viewArchive();

    void loadPrefCompBox(QString arg_label, int arg_type);
    void loadPrefEncBox(QString arg_label, int arg_type, bool arg_checked = false);
    void loadPrefCompStrengthBox(QString arg_label, int arg_type);
    void catchEncryptionTypeChange(int arg_item);
    void changeStrongPasswordText(bool arg_weak);
    void updateChunkLabel(int value);
    void validatePassword();
    void browseForDestination();

    void popUpAbout();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
