#include "ui/FlagBox.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemDelegate>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>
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
    // The closed box names the checked rows, whichever row is current.
    connect(mbr_model, &QAbstractItemModel::dataChanged, this, qOverload<>(&QWidget::update));
    connect(mbr_model, &QAbstractItemModel::modelReset, this, qOverload<>(&QWidget::update));
}

FlagBox::~FlagBox() = default;

void FlagBox::hidePopup()
{
    if (mbr_keep_open) {
        mbr_keep_open = false;
        return;
    }
    QComboBox::hidePopup();
}

QString FlagBox::checkedSummary() const
{
    constexpr int NamedRows = 3;
    QStringList named;
    int checked = 0;
    for (const FlagBoxModelItem& item : mbr_model->mbr_items) {
        if (!item.mbr_checked)
            continue;
        if (named.size() < NamedRows)
            named << item.mbr_text;
        ++checked;
    }
    if (checked == 0)
        return mbr_none_checked_text.isEmpty() ? tr("None") : mbr_none_checked_text;
    const QString names = named.join(QStringLiteral(", "));
    if (checked == named.size())
        return names;
    return tr("%1 +%2").arg(names).arg(checked - named.size());
}

void FlagBox::setNoneCheckedText(const QString& text)
{
    mbr_none_checked_text = text;
    update();
}

void FlagBox::paintEvent(QPaintEvent* /*event*/)
{
    // QComboBox's own painting, with the summary in place of the current row.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(checkedSummary(), Qt::ElideRight, qMax(0, field.width() - 2));
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void FlagBox::wheelEvent(QWheelEvent* event)
{
    // Passed on: the page around the box scrolls instead.
    event->ignore();
}

void FlagBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Down:
        if (event->modifiers() & Qt::AltModifier)
            break; // opens the list
        Q_FALLTHROUGH();
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        event->ignore();
        return;
    case Qt::Key_Space:
        break; // opens the list
    default: {
        // A typed letter would jump to a matching row and activate it.
        const QString text = event->text();
        if (!text.isEmpty() && text.at(0).isPrint()) {
            event->ignore();
            return;
        }
        break;
    }
    }
    QComboBox::keyPressEvent(event);
}

bool FlagBox::eventFilter(QObject* watched, QEvent* event)
{
    QAbstractItemView* list = view();
    if (watched == list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex row = list->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && row.isValid())
            markRowActivation(row.row());
    } else if (watched == list
               && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        const QModelIndex current = list->currentIndex();
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            if (current.isValid())
                markRowActivation(current.row());
            break;
        case Qt::Key_Space:
            // The list itself does nothing with Space on a row of ours.
            if (event->type() == QEvent::KeyPress && current.isValid()) {
                toggleRow(current.row());
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void FlagBox::markRowActivation(int row)
{
    mbr_keep_open = true;
    mbr_activated_row = row;
    // Only the hidePopup() and activation of this very event may use the mark;
    // should the list ignore the event, the mark must not outlive it.
    QTimer::singleShot(0, this, [this] {
        mbr_keep_open = false;
        mbr_activated_row = -1;
    });
}

void FlagBox::slotActivated(int index)
{
    // Qt reports more as an activation than a pick in the open list (F4 or
    // Alt+Down closing it, for one): only the row marked above toggles.
    if (index < 0 || index != mbr_activated_row)
        return;
    mbr_activated_row = -1;
    toggleRow(index);
}

void FlagBox::toggleRow(int row)
{
    const int state = itemData(row, Qt::CheckStateRole).toInt();
    setItemData(row, int(state == 0 ? Qt::Checked : Qt::Unchecked), Qt::CheckStateRole);
    emit rowToggled(row);
}
