#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// One dropped path and the files below it, in walk order. A folder is counted
// (files and bytes) at construction and listed again, folder by folder, as its
// files are handed out: memory follows the depth of the tree and the size of
// one folder's name list, not the number of files.
class zekPassedInTarget
{
public:
    zekPassedInTarget(QString& path, bool resolveSymlinks);
    // Copy every member (the lists share their data, as Qt containers do).
    zekPassedInTarget(const zekPassedInTarget& other) = default;
    zekPassedInTarget& operator=(const zekPassedInTarget& other) = default;
    virtual ~zekPassedInTarget();

    bool getNext(QString& basePath, QFileInfo& info);
    // Counts the files below folder into mbr_item_count; returns their bytes.
    qint64 traverseDirectory(const QString& folder);

    QString mbr_base_path;
    qint64 mbr_total_size = 0;
    // Files counted at construction; getNext never hands out more than these.
    int mbr_item_count = 0;
    int mbr_current_item = 0;
    bool mbr_is_directory = false;
    // Folders below this input that could not be listed, so nothing in them is an
    // item: those met by the count, then any that turned unreadable before their turn.
    QStringList mbr_unreadable_folders;

private:
    // A folder of the walk that is being handed out: its files first, then its
    // sub-folders one after the other.
    struct OpenFolder {
        QString path;
        // Its canonical path: a linked sub-folder that leads back onto an open
        // folder is a loop.
        QString canonical;
        QStringList files;
        qsizetype next_file = 0;
        QStringList folders;
        qsizetype next_folder = 0;
        bool folders_listed = false;
    };

    // chain: canonical paths of the folders from the input folder down to the
    // folder being walked; a linked sub-folder that leads back onto it is a loop.
    qint64 traverseDirectory(const QString& folder, QStringList& chain);
    void openFolder(const QString& folder);
    bool nextFile(QFileInfo& info);
    bool isOpenFolder(const QString& canonical) const;

    // The file or folder this input stands for, after resolving a dropped link.
    QString mbr_root;
    bool mbr_started = false;
    std::vector<OpenFolder> mbr_open_folders;
};

// The job's inputs, counted at construction and handed out one (base path,
// file) pair at a time.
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
    // The unreadable folders of every input, kept or dropped, in walk order; a
    // folder that turns unreadable while the files are handed out is added then.
    QStringList mbr_unreadable_folders;
};
