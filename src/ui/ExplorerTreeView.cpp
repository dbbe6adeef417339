/*
 * Builds the archive browser's file tree from listing signals and reads the user's checked choices
 * back out of it. returnOrMakePath walks each stored path down from the root item mbr_parent,
 * reusing or making one folder item per path part. convertPathEntry then fills the last item as a
 * file, while convertNotStoredEntry adds a separate dimmed item. Clicking a check box copies its
 * state down to every descendant; getAllFilesSelected collects the positive ids of checked items,
 * and deleteChecked removes checked subtrees. mbr_parent outlives a clear of the tree, so liveRoot
 * confirms it is still a top-level item before it is used.
 */
#include "ui/ExplorerTreeView.h"

#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QTreeWidgetItemIterator>

namespace {

// Column 1's Qt::UserRole holds the file id; 0 marks the root and folders.
constexpr int IdColumn = 1;
// Column 0's Qt::UserRole marks the item of a version never stored whole. It
// is an item of its own, never matched as a folder or as a stored file, so
// that it neither hides nor is hidden by a whole version of the same path.
constexpr int NotStoredRole = Qt::UserRole;

// A folder's id of 0 keeps getAllValidItemsChecked from picking it, though its box can be checked.
QTreeWidgetItem* makeFolderItem(QTreeWidgetItem* parent, const QString& name)
{
    auto* item = new QTreeWidgetItem(parent, QTreeWidgetItem::Type);
    item->setText(0, name);
    item->setData(IdColumn, Qt::UserRole, 0);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

} // namespace

QString convertNumberToSize(qint64 size)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;

    double value = static_cast<double>(size);
    QString unit = QStringLiteral(" Bytes");
    if (size >= gb) {
        value /= static_cast<double>(gb);
        unit = QStringLiteral(" GB");
    } else if (size >= mb) {
        value /= static_cast<double>(mb);
        unit = QStringLiteral(" MB");
    } else if (size >= kb) {
        value /= static_cast<double>(kb);
        unit = QStringLiteral(" KB");
    }
    QString text;
    text.setNum(value, 'f', 3);
    return text + unit;
}

ExplorerTreeView::ExplorerTreeView(QWidget* parent)
    : QTreeWidget(parent)
{
    connect(this, &QTreeWidget::itemClicked, this, &ExplorerTreeView::catchClicked);
    mbr_parent = nullptr;
}

ExplorerTreeView::~ExplorerTreeView() = default;

void ExplorerTreeView::initialize()
{
    setColumnCount(4);
    setHeaderLabels({tr("File Name"), QStringLiteral("Size"), QStringLiteral("Date Created"),
                     QStringLiteral("Date Modified")});
    setAcceptDrops(true);
}

void ExplorerTreeView::setMemberParent(QString name)
{
    auto* root = new QTreeWidgetItem(QTreeWidgetItem::Type);
    mbr_parent = root;
    root->setText(0, name);
    root->setData(IdColumn, Qt::UserRole, 0);
    insertTopLevelItem(0, root);
}

QTreeWidgetItem* ExplorerTreeView::returnOrMakePath(QString path)
{
    // Empty parts are skipped, so "/docs//a.txt" yields just docs and a.txt.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    // The root goes when the browser clears the tree; until setMemberParent
    // makes a new one there is nothing to hang an entry on.
    QTreeWidgetItem* current = liveRoot();
    if (parts.isEmpty() || current == nullptr)
        return nullptr;

    // Once a part has been made, its children cannot exist yet, so the search stops. For
    // "docs/x/y.txt" with docs present, docs is matched, and x and y.txt are made without looking.
    bool made = false;
    for (const QString& part : parts) {
        if (!made) {
            QTreeWidgetItem* match = nullptr;
            for (int i = 0; i < current->childCount(); ++i) {
                if (current->child(i)->text(0) == part && !isNotStored(current->child(i))) {
                    match = current->child(i);
                    break;
                }
            }
            if (match != nullptr) {
                current = match;
                continue;
            }
        }
        QTreeWidgetItem* item = makeFolderItem(current, part);
        current->setExpanded(true);
        current = item;
        made = true;
    }
    // The last part is matched too, so a path that already has an item returns that item, and
    // convertPathEntry overwrites it rather than adding another.
    return current;
}

void ExplorerTreeView::convertPathEntry(QString arg_foldername, qint64 arg_size, QDateTime arg_date_created,
                                        QDate arg_date_modified, qint64 arg_file_id)
{
    QTreeWidgetItem* item = returnOrMakePath(arg_foldername);
    if (item == nullptr)
        return;

    const QLocale locale = QLocale::system();
    item->setText(0, QFileInfo(arg_foldername).fileName());
    item->setText(1, convertNumberToSize(arg_size));
    item->setText(2, locale.toString(arg_date_created, QLocale::ShortFormat));
    item->setText(3, locale.toString(arg_date_modified, QLocale::ShortFormat));
    // A positive id is what makes the item selectable in getAllValidItemsChecked.
    item->setData(IdColumn, Qt::UserRole, arg_file_id);
    item->setCheckState(0, Qt::Unchecked);

    // Keeps the window responsive while a long listing is read. Events handled
    // here may close the browser and delete this tree with it, so nothing may
    // touch a member after this call; the browser guards its own lifetime.
    QCoreApplication::processEvents();
}

void ExplorerTreeView::convertNotStoredEntry(QString arg_foldername, QDateTime arg_date_created,
                                             QDate arg_date_modified, qint64 arg_file_id)
{
    QStringList parts = arg_foldername.split(QLatin1Char('/'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (parts.isEmpty())
        return;
    const QString name = parts.takeLast();
    // A bare name hangs straight on the root; otherwise its folders are matched or made as for a
    // stored file, and the item itself is always new.
    QTreeWidgetItem* folder = parts.isEmpty() ? liveRoot() : returnOrMakePath(parts.join(QLatin1Char('/')));
    if (folder == nullptr)
        return;

    QTreeWidgetItem* item = makeFolderItem(folder, name);
    folder->setExpanded(true);
    const QLocale locale = QLocale::system();
    item->setText(1, tr("not stored"));
    item->setText(2, locale.toString(arg_date_created, QLocale::ShortFormat));
    item->setText(3, locale.toString(arg_date_modified, QLocale::ShortFormat));
    item->setData(IdColumn, Qt::UserRole, arg_file_id);
    // This mark is what returnOrMakePath tests to pass over the item.
    item->setData(0, NotStoredRole, true);
    const QString why = tr("Never stored whole: its source could not be read, or its store was cut short. "
                           "It cannot be extracted; check it and delete it to remove it from the archive.");
    const QColor dimmed = palette().color(QPalette::Disabled, QPalette::Text);
    for (int column = 0; column < columnCount(); ++column) {
        item->setToolTip(column, why);
        item->setForeground(column, dimmed);
    }

    // As for a stored file: nothing may touch a member after this call.
    QCoreApplication::processEvents();
}

bool ExplorerTreeView::isNotStored(const QTreeWidgetItem* item)
{
    return item != nullptr && item->data(0, NotStoredRole).toBool();
}

QTreeWidgetItem* ExplorerTreeView::liveRoot() const
{
    // After a clear, mbr_parent is no longer a top-level item, so indexOfTopLevelItem gives -1 and
    // the root counts as gone.
    return mbr_parent != nullptr && indexOfTopLevelItem(mbr_parent) >= 0 ? mbr_parent : nullptr;
}

void ExplorerTreeView::catchClicked(QTreeWidgetItem* item, int column)
{
    // Only column 0 carries the check box.
    if (item == nullptr || column != 0)
        return;
    // Parents are not updated: checking one file leaves its folder as it was.
    itemDescendSetCheckState(item, item->checkState(0));
}

void ExplorerTreeView::itemDescendSetCheckState(QTreeWidgetItem* item, Qt::CheckState state)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        child->setCheckState(0, state);
        itemDescendSetCheckState(child, state);
    }
}

QList<QTreeWidgetItem*> ExplorerTreeView::getAllValidItemsChecked()
{
    QList<QTreeWidgetItem*> items;
    // The Checked flag makes the iterator visit only checked items, at any depth.
    for (QTreeWidgetItemIterator it(this, QTreeWidgetItemIterator::Checked); *it; ++it) {
        if ((*it)->data(IdColumn, Qt::UserRole).toLongLong() > 0)
            items.append(*it);
    }
    return items;
}

QList<qint64> ExplorerTreeView::getAllFilesSelected()
{
    QList<qint64> ids;
    const QList<QTreeWidgetItem*> items = getAllValidItemsChecked();
    for (QTreeWidgetItem* item : items)
        ids.append(item->data(IdColumn, Qt::UserRole).toLongLong());
    return ids;
}

void ExplorerTreeView::deleteChecked(QTreeWidgetItem* item)
{
    QTreeWidgetItem* parent = item != nullptr ? item : invisibleRootItem();
    // Goes backwards, so deleting a child does not shift the ones still to visit.
    for (int i = parent->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = parent->child(i);
        if (child->checkState(0) == Qt::Checked) {
            // Forgotten so that later entries find no root until setMemberParent makes one.
            if (child == mbr_parent)
                mbr_parent = nullptr;
            // Deleting a checked item takes its whole subtree with it; an unchecked one is
            // searched for checked descendants.
            delete child;
        } else {
            deleteChecked(child);
        }
    }
}
