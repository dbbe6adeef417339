#pragma once

#include "ui_helpdialog.h"

#include <QDialog>

// The built-in illustrated user guide.
class HelpDialog : public QDialog, public Ui_helpDialog
{
    Q_OBJECT

public:
    explicit HelpDialog(QWidget* parent);
    ~HelpDialog() override;
};
