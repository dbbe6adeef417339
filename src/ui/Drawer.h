#pragma once

#include "ui_drawer.h"

#include <QFileInfo>
#include <QStringList>
#include <QWidget>

// The file queue: collects dropped files and folders and hands them to the
// main window's encrypt request in one go.
class Drawer : public QWidget, public Ui_drawerWidget
{
    Q_OBJECT

public:
    explicit Drawer(QWidget* parent);
    ~Drawer() override;

    // Keeps the drawer against the right edge of its parent window, with its height.
    void resizeDrawer();
    bool findInData(QFileInfo& info);

signals:
    void encryptList(QStringList& list);

public slots:
    void encryptClicked();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Follows the main window: moved and resized with it, hidden and shown with it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Placed again once shown, when the window frame's size is known.
    void showEvent(QShowEvent* event) override;

    bool mbr_hidden_with_owner = false;
};
