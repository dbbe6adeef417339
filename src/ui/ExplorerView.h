#pragma once

#include "ui_archivebrowser.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class zekArchive;

class PreferencesModel;
class ProgressDialog;
class QDragEnterEvent;
class QDropEvent;

// The archive browser: the stored files of one opened archive as a tree with
// check boxes, and the operations on that archive (extract, add, delete,
// freshen, logs), each run as one job by a progress dialog it owns.
class ExplorerView : public QDialog, public Ui_ArchiveBrowser
{
    Q_OBJECT

public:
    explicit ExplorerView(QWidget* parent);
    ~ExplorerView() override;

    // Opens the archive and fills the tree; true when it opened.
    bool authenticate(QString path, QString password);
    bool okToStartOperation();
    void doAddFile(QStringList& files);

    QString mbr_password;
    PreferencesModel* mbr_preferences = nullptr;
    QString mbr_archive_path;
    // Why the last authenticate did not let SQLite at the archive; empty when it did.
    QString mbr_open_refusal;
    ProgressDialog* mbr_operation = nullptr;
    QTimer mbr_cleanup_timer;
    bool mbr_reload_pending = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public slots:
    void enableLogButton(bool on);
    void cleanupDialog();
    void catchFreshenButtonClick();
    void catchExtractClick();
    void catchDeleteClick();
    void catchLogClick();
    void catchAddClick();

private:
    // Builds the progress dialog of one operation and re-checks the password;
    // null when the archive no longer opens (the browser is then closing).
    ProgressDialog* prepareOperation(int mode, const QString& destination, QStringList* targets);
    void refuseArchive(const QString& refusal);
    void startedOperation(ProgressDialog* dialog, bool rebuildAfter);
    // The ids of the files checked in the tree; empty, after telling the user
    // to check one, when there are none.
    QList<qint64> pickedFileIds();
    QString macAddress() const;
    // Buttons that start work are off while the tree is being listed.
    void setOperationButtonsEnabled(bool enabled);

    // Keeps an archive object whose password event could not be written
    // without waiting for another program's lock: the window never waits
    // there, and the event, with the time it happened, is written later.
    void keepUnwrittenEvents(std::unique_ptr<zekArchive> archive);
    // Writes the kept events where the archive takes them without a wait. The
    // last try, as the browser goes, waits as a statement does and names what
    // could still not be written.
    void writeUnwrittenEvents(bool lastTry);

    bool mbr_listing = false;
    bool mbr_log_available = false;
    std::vector<std::unique_ptr<zekArchive>> mbr_unwritten_events;
};
