#pragma once

class QTreeView;

// Fits a list's columns to what they show, so that short data (sizes, dates,
// addresses) is never cut off while one long text column gives way.
namespace ColumnFit {

// Every column but `stretchColumn` as wide as its contents and header;
// `stretchColumn` takes the rest of the width, now and when the view resizes.
void fitToContents(QTreeView* view, int stretchColumn);

// The width the view needs to show every column whole, frame and a vertical
// scroll bar included.
[[nodiscard]] int widthForAllColumns(const QTreeView* view);

} // namespace ColumnFit
