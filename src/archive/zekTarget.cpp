#include "archive/zekTarget.h"

#include <QDir>

namespace {

// The walk's order: by name, upper and lower case alike.
constexpr QDir::SortFlags WalkOrder = QDir::Name | QDir::IgnoreCase;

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
        mbr_items.append(info);
        mbr_total_size = info.size();
        mbr_is_directory = false;
        mbr_base_path = QStringLiteral(""); // empty, not null: it is bound as text
    } else if (info.isDir()) {
        mbr_total_size = traverseDirectory(info.absoluteFilePath());
        mbr_is_directory = true;
        mbr_base_path = basePathOf(info.filePath());
    }
    // Devices, pipes and sockets are left out: the input stays empty.
}

zekPassedInTarget::~zekPassedInTarget() = default;

bool zekPassedInTarget::getNext(QString& basePath, QFileInfo& info)
{
    if (mbr_current_item >= mbr_items.size())
        return false;
    basePath = mbr_base_path;
    info = mbr_items.at(mbr_current_item);
    ++mbr_current_item;
    return true;
}

qint64 zekPassedInTarget::traverseDirectory(const QString& folder)
{
    QStringList chain;
    return traverseDirectory(folder, chain);
}

qint64 zekPassedInTarget::traverseDirectory(const QString& folder, QStringList& chain)
{
    // A folder that cannot be listed (or entered) lists nothing, exactly like an
    // empty one; it is noted so the job can say what it left out.
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isReadable() || !folderInfo.isExecutable()) {
        mbr_unreadable_folders.append(QDir::cleanPath(folder));
        return 0;
    }

    const QDir dir(folder);
    const QStringList everything{QStringLiteral("*")};
    qint64 total = 0;

    // Without QDir::Hidden and QDir::System, hidden entries, broken links,
    // devices, pipes and sockets stay out; a link to a file counts as a file.
    const QStringList files = dir.entryList(everything, QDir::Files, WalkOrder);
    for (const QString& name : files) {
        const QFileInfo item(dir, name);
        total += item.size();
        mbr_items.append(item);
    }

    chain.append(QFileInfo(folder).canonicalFilePath());
    const QStringList folders = dir.entryList(everything, QDir::Dirs | QDir::NoDotAndDotDot, WalkOrder);
    for (const QString& name : folders) {
        const QString sub = childPath(folder, name);
        const QFileInfo subInfo(sub);
        // A link back onto the folder being walked or one above it would walk forever.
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
        mbr_item_count += target.mbr_items.size();
        mbr_passed_in_targets.append(target);
    }
}

zekTarget::~zekTarget() = default;

bool zekTarget::getNextItem(QString& basePath, QFileInfo& info)
{
    while (mbr_current_target < mbr_passed_in_targets.size()) {
        if (mbr_passed_in_targets[mbr_current_target].getNext(basePath, info))
            return true;
        ++mbr_current_target;
    }
    return false;
}
