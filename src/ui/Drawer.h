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
    // Placed again once shown, and once more when the window manager has
    // framed it: only then is its frame's height known.
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    bool mbr_hidden_with_owner = false;
    bool mbr_placed_with_frame = false;
};
