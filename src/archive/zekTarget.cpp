#include "archive/zekTarget.h"

#include <QDirIterator>

#include <algorithm>

namespace {

constexpr QDir::Filters FileFilter = QDir::Files;
constexpr QDir::Filters FolderFilter = QDir::Dirs | QDir::NoDotAndDotDot;

// The root folder is the one absolute path that already ends with a separator.
QString childPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QDir::separator() + name;
}

// The folder above the parent part of the path: a dropped "/a/b/Photos/" gives
// "/a/b", "/a/b/Photos" gives "/a". The stored folder path of every file keeps
// what lies beyond this, so extraction re-creates it.
QString basePathOf(const QString& path)
{
    QDir dir(QFileInfo(path).path());
    dir.cdUp(); // stays put at the root or when the parent is gone
    return dir.absolutePath();
}

// The names in folder that pass filters, in the walk's order: by name, upper
// and lower case alike (QDir::Name | QDir::IgnoreCase, names compared in lower
// case); names equal but for case by their own characters, so the order does
// not depend on the directory's. Names only, taken from an iterator: QDir's
// sorted listing would hold a QFileInfo for each entry of a folder of a hundred
// thousand files. Without QDir::Hidden and QDir::System, hidden entries, broken
// links, devices, pipes and sockets stay out; a link counts as what it points to.
QStringList namesInWalkOrder(const QString& folder, QDir::Filters filters)
{
    struct Entry {
        QString key;
        QString name;
    };
    std::vector<Entry> entries;
    QDirIterator it(folder, filters);
    while (it.hasNext()) {
        it.next();
        QString name = it.fileName();
        QString key = name.toLower(); // shares the name's text when nothing changes
        entries.push_back({std::move(key), std::move(name)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int byKey = a.key.compare(b.key);
        return byKey != 0 ? byKey < 0 : a.name < b.name;
    });

    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (Entry& entry : entries)
        names.append(std::move(entry.name));
    return names;
}

} // namespace

zekPassedInTarget::zekPassedInTarget(QString& path, bool resolveSymlinks)
{
    QFileInfo info(path);
    if (!info.exists()) // also a link whose target is gone
        return;

    if (info.isSymLink()) {
        if (!resolveSymlinks)
            return;
        // One level only: the target is taken as it is, not examined as a link again.
        info = QFileInfo(info.symLinkTarget());
    }

    if (info.isFile()) {
        mbr_root = info.filePath();
        mbr_item_count = 1;
        mbr_total_size = info.size();
        mbr_is_directory = false;
        mbr_base_path = QStringLiteral(""); // empty, not null: it is bound as text
    } else if (info.isDir()) {
        mbr_root = info.absoluteFilePath();
        mbr_total_size = traverseDirectory(mbr_root);
        mbr_is_directory = true;
        mbr_base_path = basePathOf(info.filePath());
    }
    // Devices, pipes and sockets are left out: the input stays empty.
}

zekPassedInTarget::~zekPassedInTarget() = default;

// Files that vanished since the count are passed over and new ones may take
// their places, but never more files than were counted are handed out, so the
// job's steps and its plan of the work still hold.
bool zekPassedInTarget::getNext(QString& basePath, QFileInfo& info)
{
    if (mbr_current_item >= mbr_item_count)
        return false;

    QFileInfo item;
    if (mbr_is_directory) {
        if (!mbr_started)
            openFolder(mbr_root);
        mbr_started = true;
        if (!nextFile(item))
            return false;
    } else {
        if (mbr_started)
            return false;
        mbr_started = true;
        item = QFileInfo(mbr_root);
        if (!item.isFile() && item.exists())
            return false;
    }

    basePath = mbr_base_path;
    info = item;
    ++mbr_current_item;
    return true;
}

// The next file of the open folders, depth first: within each folder its own
// files, then everything below each sub-folder, each sub-tree complete before
// the next; false when the walk is done.
bool zekPassedInTarget::nextFile(QFileInfo& info)
{
    while (!mbr_open_folders.empty()) {
        OpenFolder& top = mbr_open_folders.back();
        if (top.next_file < top.files.size()) {
            QFileInfo item(childPath(top.path, top.files.at(top.next_file++)));
            // No longer a file (a pipe, a folder) is passed over; a file gone
            // since its folder was listed is handed out, so the job can say it
            // was not stored.
            if (!item.isFile() && item.exists())
                continue;
            info = item;
            return true;
        }
        if (!top.folders_listed) {
            top.files = QStringList();
            top.folders = namesInWalkOrder(top.path, FolderFilter);
            top.folders_listed = true;
        }
        if (top.next_folder < top.folders.size()) {
            const QString sub = childPath(top.path, top.folders.at(top.next_folder++));
            const QFileInfo subInfo(sub);
            // A link back onto the folder being walked or one above it would walk forever.
            if (!(subInfo.isSymLink() && isOpenFolder(subInfo.canonicalFilePath())))
                openFolder(sub); // top is not used again: the vector may have moved
            continue;
        }
        mbr_open_folders.pop_back();
    }
    return false;
}

void zekPassedInTarget::openFolder(const QString& folder)
{
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isReadable() || !folderInfo.isExecutable()) {
        // Locked since the count: said like the folders the count could not read.
        // A folder removed since then is simply gone, like a removed file.
        const QString clean = QDir::cleanPath(folder);
        if (folderInfo.exists() && !mbr_unreadable_folders.contains(clean))
            mbr_unreadable_folders.append(clean);
        return;
    }
    OpenFolder open;
    open.path = folder;
    open.canonical = folderInfo.canonicalFilePath();
    open.files = namesInWalkOrder(folder, FileFilter);
    mbr_open_folders.push_back(std::move(open));
}

bool zekPassedInTarget::isOpenFolder(const QString& canonical) const
{
    return std::any_of(mbr_open_folders.cbegin(), mbr_open_folders.cend(),
                       [&canonical](const OpenFolder& open) { return open.canonical == canonical; });
}

qint64 zekPassedInTarget::traverseDirectory(const QString& folder)
{
    QStringList chain;
    return traverseDirectory(folder, chain);
}

// The count visits what the hand-out visits, in the same order, so that the
// folders it could not read are named in walk order; files need no order here.
qint64 zekPassedInTarget::traverseDirectory(const QString& folder, QStringList& chain)
{
    // A folder that cannot be listed (or entered) lists nothing, exactly like an
    // empty one; it is noted so the job can say what it left out.
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isReadable() || !folderInfo.isExecutable()) {
        mbr_unreadable_folders.append(QDir::cleanPath(folder));
        return 0;
    }

    qint64 total = 0;
    QDirIterator files(folder, FileFilter);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
        ++mbr_item_count;
    }

    chain.append(folderInfo.canonicalFilePath());
    const QStringList folders = namesInWalkOrder(folder, FolderFilter);
    for (const QString& name : folders) {
        const QString sub = childPath(folder, name);
        const QFileInfo subInfo(sub);
        if (subInfo.isSymLink() && chain.contains(subInfo.canonicalFilePath()))
            continue;
        total += traverseDirectory(sub, chain);
    }
    chain.removeLast();

    return total;
}

zekTarget::zekTarget(QStringList& paths, bool resolveSymlinks)
{
    for (QString& path : paths) {
        zekPassedInTarget target(path, resolveSymlinks);
        mbr_unreadable_folders += target.mbr_unreadable_folders;
        // Inputs without a byte to store (missing, unresolved links, empty files,
        // empty or all-hidden folders) are dropped without a word.
        if (target.mbr_total_size == 0)
            continue;
        mbr_total_size += target.mbr_total_size;
        mbr_item_count += target.mbr_item_count;
        mbr_passed_in_targets.append(target);
    }
}

zekTarget::~zekTarget() = default;

bool zekTarget::getNextItem(QString& basePath, QFileInfo& info)
{
    while (mbr_current_target < mbr_passed_in_targets.size()) {
        zekPassedInTarget& target = mbr_passed_in_targets[mbr_current_target];
        const qsizetype unreadableBefore = target.mbr_unreadable_folders.size();
        const bool handed = target.getNext(basePath, info);
        mbr_unreadable_folders += target.mbr_unreadable_folders.mid(unreadableBefore);
        if (handed)
            return true;
        ++mbr_current_target;
    }
    return false;
}
