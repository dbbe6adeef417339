#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// One dropped path and the files below it, in walk order.
class zekPassedInTarget
{
public:
    zekPassedInTarget(QString& path, bool resolveSymlinks);
    // Copy every member (the lists share their data, as Qt containers do).
    zekPassedInTarget(const zekPassedInTarget& other) = default;
    zekPassedInTarget& operator=(const zekPassedInTarget& other) = default;
    virtual ~zekPassedInTarget();

    bool getNext(QString& basePath, QFileInfo& info);
    qint64 traverseDirectory(const QString& folder);

    QList<QFileInfo> mbr_items;
    QString mbr_base_path;
    qint64 mbr_total_size = 0;
    int mbr_current_item = 0;
    bool mbr_is_directory = false;
    // Folders below this input that could not be listed, so nothing in them is an item.
    QStringList mbr_unreadable_folders;

private:
    // chain: canonical paths of the folders from the input folder down to the
    // folder being walked; a linked sub-folder that leads back onto it is a loop.
    qint64 traverseDirectory(const QString& folder, QStringList& chain);
};

// The job's inputs, walked once at construction and handed out one
// (base path, file) pair at a time.
class zekTarget
{
public:
    zekTarget(QStringList& paths, bool resolveSymlinks);
    virtual ~zekTarget();

    bool getNextItem(QString& basePath, QFileInfo& info);

    QList<zekPassedInTarget> mbr_passed_in_targets;
    qint64 mbr_total_size = 0;
    int mbr_item_count = 0;
    int mbr_current_target = 0;
    // The unreadable folders of every input, kept or dropped, in walk order.
    QStringList mbr_unreadable_folders;
};
