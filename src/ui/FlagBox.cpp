#include "ui/FlagBox.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemDelegate>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <bitset>

FlagBoxModelItem::FlagBoxModelItem(QString const& text, unsigned int value, bool checked)
    : mbr_text(text)
    , mbr_value(value)
    , mbr_checked(checked)
{
}

FlagBoxModel::FlagBoxModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

FlagBoxModel::~FlagBoxModel() = default;

QModelIndex FlagBoxModel::index(int row, int column, QModelIndex const& parent) const
{
    Q_UNUSED(parent);
    return createIndex(row, column);
}

QModelIndex FlagBoxModel::parent(QModelIndex const& index) const
{
    Q_UNUSED(index);
    return QModelIndex();
}

int FlagBoxModel::rowCount(QModelIndex const& parent) const
{
    return parent.isValid() ? 0 : int(mbr_items.size());
}

int FlagBoxModel::columnCount(QModelIndex const& parent) const
{
    Q_UNUSED(parent);
    return 1;
}

bool FlagBoxModel::hasChildren(QModelIndex const& parent) const
{
    return rowCount(parent) > 0;
}

QVariant FlagBoxModel::data(QModelIndex const& index, int role) const
{
    // Views only ask for existing rows; anything else gets no data.
    if (index.row() < 0 || index.row() >= mbr_items.size())
        return QVariant();
    const FlagBoxModelItem& item = mbr_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return item.mbr_text;
    case Qt::CheckStateRole:
        return int(item.mbr_checked ? Qt::Checked : Qt::Unchecked);
    default:
        return QVariant();
    }
}

bool FlagBoxModel::setData(QModelIndex const& index, QVariant const& value, int role)
{
    if (index.row() < 0 || index.row() >= mbr_items.size())
        return false;
    FlagBoxModelItem& item = mbr_items[index.row()];
    switch (role) {
    case Qt::CheckStateRole:
        item.mbr_checked = value.toInt() != 0;
        emit dataChanged(index, index);
        return true;
    case Qt::DisplayRole:
    case Qt::EditRole:
        item.mbr_text = value.toString();
        return true;
    default:
        return false;
    }
}

Qt::ItemFlags FlagBoxModel::flags(QModelIndex const& index) const
{
    // Not user-checkable on purpose: a check changes only through the box's activation.
    return QAbstractItemModel::flags(index);
}

void FlagBoxModel::setItems(QList<FlagBoxModelItem> const& items)
{
    beginResetModel();
    mbr_items = items;
    endResetModel();
}

int FlagBoxModel::bitcount(int value)
{
    return int(std::bitset<32>(static_cast<quint32>(value)).count());
}

FlagBox::FlagBox(QWidget* parent)
    : QComboBox(parent)
    , mbr_model(new FlagBoxModel(this))
{
    setModel(mbr_model);

    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = isEditable();
    if (style()->styleHint(QStyle::SH_ComboBox_Popup, &option, this))
        setItemDelegate(new QItemDelegate(this));

    // The list's own handling of a click or Return on a row closes it before
    // the row is activated; these filters run first and mark that moment, so
    // that hidePopup() can keep the list open for further toggles while
    // Escape and a click outside still close it.
    view()->installEventFilter(this);
    view()->viewport()->installEventFilter(this);

    connect(this, &QComboBox::activated, this, &FlagBox::slotActivated);
}

FlagBox::~FlagBox() = default;

void FlagBox::hidePopup()
{
    if (mbr_row_activating) {
        mbr_row_activating = false;
        return;
    }
    QComboBox::hidePopup();
}

bool FlagBox::eventFilter(QObject* watched, QEvent* event)
{
    QAbstractItemView* list = view();
    if (watched == list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && list->indexAt(mouse->position().toPoint()).isValid())
            markRowActivation();
    } else if (watched == list
               && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            if (list->currentIndex().isValid())
                markRowActivation();
            break;
        default:
            break;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void FlagBox::markRowActivation()
{
    mbr_row_activating = true;
    // Only the hidePopup() of this very event may be skipped; should the list
    // ignore the event, the mark must not outlive it.
    QTimer::singleShot(0, this, [this] { mbr_row_activating = false; });
}

void FlagBox::slotActivated(int index)
{
    const int state = itemData(index, Qt::CheckStateRole).toInt();
    setItemData(index, int(state == 0 ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
}
