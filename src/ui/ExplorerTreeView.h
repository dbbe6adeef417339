#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTreeWidget>

class QTreeWidgetItem;

// "512.000 Bytes", "1.500 KB", "2.000 MB", "5.000 GB".
QString convertNumberToSize(qint64 size);

// The archive browser's file tree: one root named after the archive, folder
// items built from the stored paths, file items with size, dates and a check
// box; column 1 carries each item's file id under Qt::UserRole (0 for the root
// and for folders).
class ExplorerTreeView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ExplorerTreeView(QWidget* parent = nullptr);
    ~ExplorerTreeView() override;

    void initialize();
    void setMemberParent(QString name);
    QTreeWidgetItem* returnOrMakePath(QString path);
    void itemDescendSetCheckState(QTreeWidgetItem* item, Qt::CheckState state);
    QList<QTreeWidgetItem*> getAllValidItemsChecked();
    QList<qint64> getAllFilesSelected();
    void deleteChecked(QTreeWidgetItem* item);
    // Whether item stands for a version never stored whole.
    static bool isNotStored(const QTreeWidgetItem* item);

    QTreeWidgetItem* mbr_parent = nullptr;

public slots:
    void convertPathEntry(QString arg_foldername, qint64 arg_size, QDateTime arg_date_created,
                          QDate arg_date_modified, qint64 arg_file_id);
    // A version never stored whole gets an item of its own that says "not
    // stored" where a file's size stands; it can be checked and deleted.
    void convertNotStoredEntry(QString arg_foldername, QDateTime arg_date_created, QDate arg_date_modified,
                               qint64 arg_file_id);
    void catchClicked(QTreeWidgetItem* item, int column);

private:
    // The root item while it is in the tree; null after a clear.
    QTreeWidgetItem* liveRoot() const;
};
