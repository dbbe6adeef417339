#pragma once

#include "ui_progressdialog.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QTimer>

class EngineClass;
class PreferencesModel;

// Which job a progress dialog runs.
enum ProgressMode {
    ModeEncrypt = 0,
    ModeDecrypt = 1,
    ModeFreshen = 2,
    ModeDelete = 3
};

// Runs one job on its thread, follows its progress and lets the user abort it.
class ProgressDialog : public QDialog, public Ui_Dialog
{
    Q_OBJECT

public:
    ProgressDialog(int mode, QWidget* parent);
    ~ProgressDialog() override;

    bool setPreferences(PreferencesModel* prefs);
    void setTargets(QStringList& targets);
    void setPassword(QString password);
    void setDestinationPath(QString destination);
    void setTargetList(QList<qint64> ids);

    void doEncrypt();
    void doDecrypt();
    void doRefresh();
    void doDelete();

    EngineClass* mbr_engine = nullptr;
    bool mbr_done = false;
    int mbr_mode;
    QTimer mbr_timer;

public slots:
    // Escape and the window's close control: while the job runs they act as
    // Abort, and the dialog stays until the job has stopped.
    void reject() override;

    void setStatus(QString text);
    void setFileName(QString text);
    void updateProgress();
    void cancelOperation();
    void setDone();

private:
    void startJob();
    bool mbr_user_aborted = false;
    bool mbr_started = false;
    // How many failure texts the job held when it started (see startJob).
    int mbr_errors_at_start = 0;
};
