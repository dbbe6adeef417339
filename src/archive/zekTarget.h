#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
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
    // Why an input holds nothing to store.
    enum class Emptiness {
        HasFiles,
        Missing,       // gone, or a link whose target is gone
        LinkNotResolved,
        NamedPipe,
        NotAFile,      // a device or a socket
        EmptyFile,
        Unreadable,    // a folder that cannot be listed
        NoFiles,       // a folder without a file that is not hidden
        OnlyEmptyFiles
    };

    zekPassedInTarget(QString& path, bool resolveSymlinks);
    // Copy every member (the lists share their data, as Qt containers do).
    zekPassedInTarget(const zekPassedInTarget& other) = default;
    zekPassedInTarget& operator=(const zekPassedInTarget& other) = default;
    virtual ~zekPassedInTarget();

    bool getNext(QString& basePath, QFileInfo& info);
    // Counts the files below folder into mbr_item_count; returns their bytes.
    qint64 traverseDirectory(const QString& folder);

    QString mbr_base_path;
    // The files and bytes still to come and already handed out: counted at
    // construction, then corrected folder by folder as the folders are listed
    // again (files added or removed meanwhile). Once the input is spent they
    // are exactly what was handed out.
    qint64 mbr_total_size = 0;
    int mbr_item_count = 0;
    int mbr_current_item = 0;
    bool mbr_is_directory = false;
    Emptiness mbr_emptiness = Emptiness::HasFiles;
    // Folders below this input that could not be listed, so nothing in them is an
    // item: those met by the count, then any that turned unreadable before their turn.
    QStringList mbr_unreadable_folders;
    // Files and folders (these ending in "/") whose names are not valid UTF-8:
    // a name Qt's text cannot hold, so such an entry cannot even be opened
    // again by its name. Each odd byte is shown as \xHH. Those met by the
    // count, then any that appeared before their folder was listed again.
    QStringList mbr_undecodable_names;

private:
    // What the count found directly in one folder.
    struct FolderCount {
        int files = 0;
        qint64 bytes = 0;
    };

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
        // Its files as counted, and as handed out so far.
        FolderCount counted;
        FolderCount handed;
    };

    // chain: canonical paths of the folders from the input folder down to the
    // folder being walked; a linked sub-folder that leads back onto it is a loop.
    qint64 traverseDirectory(const QString& folder, QStringList& chain);
    void openFolder(const QString& folder);
    // Adds to mbr_undecodable_names those of names it does not hold yet.
    void noteUndecodable(const QStringList& names);
    bool nextFile(QFileInfo& info);
    bool isOpenFolder(const QString& canonical) const;
    // Keeps the totals no lower than what a folder has handed out so far, and
    // makes them exact once its files are done.
    void countHandedFile(OpenFolder& folder, qint64 bytes);
    void settleFolder(OpenFolder& folder);
    void settleFoldersNeverReached();

    // The file or folder this input stands for, after resolving a dropped link.
    QString mbr_root;
    bool mbr_started = false;
    bool mbr_spent = false;
    std::vector<OpenFolder> mbr_open_folders;
    // The count of each folder not yet listed again, by a digest of its path as
    // the walk spells it (a few bytes a folder, not its path): two folders
    // sharing a digest could only skew the totals, never what is handed out.
    QHash<size_t, FolderCount> mbr_folder_counts;
    // mbr_undecodable_names as a set, made when the hand-out first meets such a name.
    QSet<QString> mbr_named_undecodable;
};

// The job's inputs, counted at construction and handed out one (base path,
// file) pair at a time.
class zekTarget
{
public:
    zekTarget(QStringList& paths, bool resolveSymlinks);
    virtual ~zekTarget();

    bool getNextItem(QString& basePath, QFileInfo& info);

    // A dropped path that holds nothing to store, and why.
    struct LeftOut {
        QString path;
        zekPassedInTarget::Emptiness why;
    };

    QList<zekPassedInTarget> mbr_passed_in_targets;
    // Sums of the kept inputs' totals, corrected as theirs are.
    qint64 mbr_total_size = 0;
    int mbr_item_count = 0;
    int mbr_current_target = 0;
    // The unreadable folders of every input, kept or dropped, in walk order; a
    // folder that turns unreadable while the files are handed out is added then.
    QStringList mbr_unreadable_folders;
    // The names of every input, kept or dropped, that are not valid UTF-8; a
    // name that appears while the files are handed out is added then.
    QStringList mbr_undecodable_names;
    // The inputs dropped for holding nothing to store, in the given order.
    QList<LeftOut> mbr_left_out;
};
