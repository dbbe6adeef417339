#include "ui/ColumnFit.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

namespace ColumnFit {
namespace {

int contentsWidth(const QTreeView* view, int column)
{
    const QHeaderView* header = view->header();
    const int headerWidth = header->isHidden() ? 0 : header->sectionSizeHint(column);
    // QTreeView hides its override; the base class's public one reaches it.
    const QAbstractItemView* items = view;
    return qMax(items->sizeHintForColumn(column), headerWidth);
}

} // namespace

void fitToContents(QTreeView* view, int stretchColumn)
{
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    for (int column = 0; column < header->count(); ++column) {
        if (column == stretchColumn) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        // Sized once, not kept at their contents: the user may still drag them.
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        view->resizeColumnToContents(column);
    }
}

int widthForAllColumns(const QTreeView* view)
{
    int width = 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                                     view->verticalScrollBar());
    for (int column = 0; column < view->header()->count(); ++column)
        width += contentsWidth(view, column);
    return width;
}

} // namespace ColumnFit
