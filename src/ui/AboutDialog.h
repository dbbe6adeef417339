/*
 * A modal about box showing two wrapped texts, an optional image and a Close button.
 */
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QGridLayout;
class QLabel;
class QPushButton;
class QSpacerItem;

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    AboutDialog(QPixmap& image, QString top, QString bottom, QString title, QWidget* parent);
    ~AboutDialog() override;

    void retranslateUi();

    QString mbr_top_text;
    QString mbr_bottom_text;
    QString mbr_title;
    QWidget* gridLayout = nullptr;
    QGridLayout* gridLayout1 = nullptr;
    QSpacerItem* spacerItem = nullptr;
    QSpacerItem* spacerItem1 = nullptr;
    QPushButton* pushButton = nullptr;
    /* nullptr when the constructor got a null pixmap; then no widget sits in column 2 of row 0. */
    QLabel* label = nullptr;
    QLabel* bottom_text = nullptr;
    QLabel* top_text = nullptr;
};
