/*
 * Keeps a list of dropped files and folders in a tool window that sits against the right edge of
 * its parent window. The constructor installs an event filter on the parent, so the parent's moves
 * and resizes reach eventFilter, which places the drawer again through resizeDrawer; the parent's
 * hides and shows hide and show the drawer with it. showEvent and moveEvent place the drawer once
 * more when its own frame becomes known. Each item's absolute path sits under Qt::UserRole in
 * column 0: findInData uses it to refuse duplicates, and encryptClicked gathers it into the
 * encryptList signal.
 */
#include "ui/Drawer.h"

#include "ui/DroppedPaths.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMoveEvent>
#include <QShowEvent>
#include <QTreeWidgetItem>

Drawer::Drawer(QWidget* parent)
    : QWidget(parent)
{
    // No sliding drawer outside the Mac: a tool window that keeps itself
    // against the main window's right edge stands in for it.
    setWindowFlags(Qt::Tool);
    setupUi(this);
    treeWidget->setHeaderLabels({tr("File Name"), tr("Path")});
    setAcceptDrops(true);

    connect(clearButton, &QPushButton::clicked, treeWidget, &QTreeWidget::clear);
    connect(encryptButton, &QPushButton::clicked, this, &Drawer::encryptClicked);

    if (parent)
        parent->installEventFilter(this);
}

Drawer::~Drawer() = default;

void Drawer::resizeDrawer()
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    const QRect ownerFrame = owner->frameGeometry();
    // The frame adds the title bar and borders to the client height, and subtracting that makes
    // the two outer frames match: an owner frame of 600 and an extra of 28 give a client height of
    // 572.
    const int ownFrameExtra = frameGeometry().height() - height();
    // Remembered so that moveEvent places the drawer once more only if it was placed before the
    // window manager framed it.
    mbr_placed_with_frame = frameGeometry() != geometry();
    // QRect::right() is left + width - 1, so right() + 1 is the first column past the owner.
    move(ownerFrame.right() + 1, ownerFrame.top());
    resize(width(), qMax(minimumHeight(), ownerFrame.height() - ownFrameExtra));
}

bool Drawer::findInData(QFileInfo& info)
{
    const QVariant wanted(info.absoluteFilePath());
    for (int i = 0; i < treeWidget->topLevelItemCount(); ++i) {
        if (treeWidget->topLevelItem(i)->data(0, Qt::UserRole) == wanted)
            return true;
    }
    return false;
}

void Drawer::encryptClicked()
{
    QStringList list;
    for (int i = 0; i < treeWidget->topLevelItemCount(); ++i)
        list << treeWidget->topLevelItem(i)->data(0, Qt::UserRole).toString();
    // An empty queue emits nothing, but the tree is cleared either way.
    if (!list.isEmpty())
        emit encryptList(list);
    treeWidget->clear();
}

void Drawer::dragEnterEvent(QDragEnterEvent* event)
{
    acceptUriListDrag(event);
}

void Drawer::dropEvent(QDropEvent* event)
{
    QStringList paths;
    if (!takeDroppedPaths(event, paths))
        return;
    for (const QString& path : std::as_const(paths)) {
        QFileInfo info(path);
        if (!info.exists() || findInData(info))
            continue;
        auto* item = new QTreeWidgetItem();
        // A dropped folder ends with "/", so its fileName() is empty; absoluteDir().dirName()
        // gives the folder's own name.
        item->setText(0, info.isDir() ? info.absoluteDir().dirName() : info.fileName());
        item->setData(0, Qt::UserRole, info.absoluteFilePath());
        item->setText(1, info.filePath());
        treeWidget->addTopLevelItem(item);
    }
}

void Drawer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    resizeDrawer();
}

void Drawer::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Framed after it was placed, the drawer stood a title bar lower than the window.
    if (!mbr_placed_with_frame && isVisible() && frameGeometry() != geometry())
        resizeDrawer();
}

bool Drawer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (isVisible())
                resizeDrawer();
            break;
        case QEvent::Hide:
            // Hide with the main window (status-area mode, minimising) and come back with it.
            if (isVisible()) {
                mbr_hidden_with_owner = true;
                hide();
            }
            break;
        case QEvent::Show:
            if (mbr_hidden_with_owner) {
                mbr_hidden_with_owner = false;
                show();
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
