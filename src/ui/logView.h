#pragma once

#include "ui_logdialog.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

// Shows an archive's event log, one row per event, newest first.
class logView : public QDialog, public Ui_logDialog
{
    Q_OBJECT

public:
    explicit logView(QWidget* parent = nullptr);
    ~logView() override;

    // The text shown for a LogEvent code; empty for an unknown code.
    static QString eventName(int event);

public slots:
    void setTotalNumberEvents(uint arg_total);
    void receiveData(QDateTime arg_ts, int arg_event, QString arg_file_path, QString arg_file_name,
                     QString arg_extension, QString arg_mac_address, qint64 arg_id);
    void resizeAllColumns();
};
