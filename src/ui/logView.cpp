#include "ui/logView.h"

#include "archive/ArchiveCodes.h"
#include "ui/ColumnFit.h"
#include "ui/WindowLook.h"

#include <QDebug>
#include <QScreen>
#include <QTreeWidgetItem>

namespace {

constexpr int ColumnCount = 6;
constexpr int TimeColumn = 0;
constexpr int FilePathColumn = 2;

// Sorts the time stamp column by the moment itself: its text begins with the
// weekday name, which would order "Fri" before "Mon" whatever the dates. Events
// of the same second keep the log's own order through the row id.
class LogItem : public QTreeWidgetItem
{
public:
    LogItem(const QDateTime& ts, qint64 id)
        : QTreeWidgetItem(QTreeWidgetItem::Type), mbr_ts(ts), mbr_id(id)
    {
    }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : TimeColumn;
        const auto* log = dynamic_cast<const LogItem*>(&other);
        if (column != TimeColumn || log == nullptr)
            return QTreeWidgetItem::operator<(other);
        if (mbr_ts != log->mbr_ts)
            return mbr_ts < log->mbr_ts;
        return mbr_id < log->mbr_id;
    }

private:
    QDateTime mbr_ts;
    qint64 mbr_id;
};

} // namespace

logView::logView(QWidget* parent)
    : QDialog(parent)
{
    applyBrushedMetalLook(this);
    setupUi(this);
    treeWidget->setColumnCount(ColumnCount);
    treeWidget->setHeaderLabels({tr("Time Stamp"), tr("Event"), tr("File Path"), tr("File Name"),
                                 tr("File Extension"), tr("Mac Address")});
    treeWidget->sortByColumn(TimeColumn, Qt::DescendingOrder);
}

logView::~logView() = default;

QString logView::eventName(int event)
{
    switch (event) {
    case EventFileArchived:
        return QStringLiteral("File Archived");
    case EventFileExtracted:
        return QStringLiteral("File Extracted");
    case EventPasswordAccepted:
        return QStringLiteral("Password Accepted");
    case EventPasswordRejected:
        return QStringLiteral("Password Rejected");
    case EventFileRefreshed:
        return QStringLiteral("File Refreshed");
    case EventFileDeleted:
        return QStringLiteral("File Deleted");
    default:
        return QString();
    }
}

void logView::setTotalNumberEvents(uint arg_total)
{
    qDebug() << "log events:" << arg_total;
}

void logView::receiveData(QDateTime arg_ts, int arg_event, QString arg_file_path, QString arg_file_name,
                          QString arg_extension, QString arg_mac_address, qint64 arg_id)
{
    auto* item = new LogItem(arg_ts, arg_id);
    item->setText(0, arg_ts.toString(Qt::TextDate));
    item->setText(1, eventName(arg_event));
    item->setText(2, arg_file_path);
    item->setText(3, arg_file_name);
    item->setText(4, arg_extension);
    item->setText(5, arg_mac_address);
    treeWidget->addTopLevelItem(item);
}

void logView::resizeAllColumns()
{
    // The paths are the long texts; every other column is shown whole.
    ColumnFit::fitToContents(treeWidget, FilePathColumn);

    // Six columns at their contents rarely fit the form's width, and the last
    // one, the hardware address, fell out of view: the viewer opens as wide as
    // its columns need, as far as the screen allows.
    const QMargins margins = gridLayout->contentsMargins();
    const int wanted = ColumnFit::widthForAllColumns(treeWidget) + margins.left() + margins.right();
    const int room = screen() != nullptr ? screen()->availableGeometry().width() : wanted;
    if (wanted > width())
        resize(qMin(wanted, room), height());
}
