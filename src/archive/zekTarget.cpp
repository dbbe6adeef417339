#include "archive/zekTarget.h"

#include "fs/Folder.h"

#include <QDirIterator>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#include <sys/stat.h>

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

bool isValidUtf8(QByteArrayView bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char byte) { return uchar(byte) < 0x80; }))
        return true; // plain ASCII, nearly every name: nothing to decode
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return !utf8.hasError();
}

// A name's bytes as text, each byte that is not part of valid UTF-8 as \xHH.
QString shownName(QByteArrayView bytes)
{
    QString shown;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const uchar lead = uchar(bytes[at]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const QByteArrayView piece = bytes.sliced(at, std::min(length, bytes.size() - at));
        if (piece.size() == length && isValidUtf8(piece)) {
            shown += QString::fromUtf8(piece);
            at += length;
        } else {
            shown += QString::asprintf("\\x%02X", unsigned(lead));
            ++at;
        }
    }
    return shown;
}

// A folder's names in the walk's order: by name, upper and lower case alike
// (QDir::Name | QDir::IgnoreCase, names compared in lower case); names equal
// but for case by their own characters, so the order does not depend on the
// directory's. Names only: QDir's sorted listing would hold a QFileInfo for
// each entry of a folder of a hundred thousand files.
class WalkOrder
{
public:
    void add(QString name)
    {
        QString key = name.toLower(); // shares the name's text when nothing changes
        mbr_entries.push_back({std::move(key), std::move(name)});
    }

    QStringList take()
    {
        std::sort(mbr_entries.begin(), mbr_entries.end(), [](const Entry& a, const Entry& b) {
            const int byKey = a.key.compare(b.key);
            return byKey != 0 ? byKey < 0 : a.name < b.name;
        });
        QStringList names;
        names.reserve(qsizetype(mbr_entries.size()));
        for (Entry& entry : mbr_entries)
            names.append(std::move(entry.name));
        mbr_entries.clear();
        return names;
    }

private:
    struct Entry {
        QString key;
        QString name;
    };
    std::vector<Entry> mbr_entries;
};

// The names in folder that pass filters, in the walk's order, taken from an
// iterator. Without QDir::Hidden and QDir::System, hidden entries, broken
// links, devices, pipes and sockets stay out; a link counts as what it points
// to. Qt passes over names that are not valid UTF-8 (undecodableIn names them).
QStringList namesInWalkOrder(const QString& folder, QDir::Filters filters)
{
    WalkOrder order;
    QDirIterator it(folder, filters);
    while (it.hasNext()) {
        it.next();
        order.add(it.fileName());
    }
    return order.take();
}

// Odd names of files and of folders in folder, as the failure text shows
// them: under the folder, each kind sorted, files first, folders ending in "/".
QStringList shownUnder(const QString& folder, QStringList files, QStringList folders)
{
    const QString shownFolder = QDir::cleanPath(folder);
    files.sort();
    folders.sort();
    QStringList shown;
    for (const QString& name : std::as_const(files))
        shown.append(childPath(shownFolder, name));
    for (const QString& name : std::as_const(folders))
        shown.append(childPath(shownFolder, name) + QLatin1Char('/'));
    return shown;
}

// What the count takes from one folder in one pass over its entries as the
// file system names them (bytes): the number and bytes of its files, its
// sub-folders in the walk's order, and the files and folders whose names are
// not valid UTF-8 (which Qt's listing passes over without a word), shown
// under the folder, folders ending in "/". False when it cannot be listed.
bool countFolder(const QString& folder, int& files, qint64& bytes, QStringList& folders, QStringList& undecodable)
{
    const Folder listed = Folder::open(folder);
    WalkOrder order;
    QStringList oddFiles;
    QStringList oddFolders;
    const bool read = listed.isOpen() && listed.list([&](const char* entry) {
        // As the hand-out's listing does: no hidden entries, a link counts as
        // what it points to, and a broken link, a device, a pipe or a socket
        // is neither a file nor a folder.
        struct stat status {};
        if (entry[0] == '.' || !listed.lookAt(entry, status, true))
            return;
        const bool isFile = S_ISREG(status.st_mode);
        if (!isFile && !S_ISDIR(status.st_mode))
            return;
        const QByteArrayView name(entry);
        if (!isValidUtf8(name)) {
            (isFile ? oddFiles : oddFolders).append(shownName(name));
        } else if (isFile) {
            ++files;
            bytes += status.st_size;
        } else {
            order.add(QFile::decodeName(name.toByteArray()));
        }
    });
    if (!read)
        return false;
    folders = order.take();
    undecodable += shownUnder(folder, oddFiles, oddFolders);
    return true;
}

// The files or the folders (these ending in "/") directly in folder whose
// names are not valid UTF-8, as countFolder shows them: what the hand-out's
// listing passes over among what appeared since the count.
QStringList undecodableIn(const QString& folder, bool folders)
{
    const Folder listed = Folder::open(folder);
    QStringList odd;
    const bool read = listed.isOpen() && listed.list([&](const char* entry) {
        const QByteArrayView name(entry);
        struct stat status {};
        if (entry[0] == '.' || isValidUtf8(name) || !listed.lookAt(entry, status, true))
            return;
        if (folders ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode))
            odd.append(shownName(name));
    });
    if (!read)
        return {};
    return folders ? shownUnder(folder, {}, odd) : shownUnder(folder, odd, {});
}

// Why a path that is neither a file nor a folder is left out.
zekPassedInTarget::Emptiness specialKind(const QFileInfo& info)
{
    struct stat status {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &status) == 0 && S_ISFIFO(status.st_mode))
        return zekPassedInTarget::Emptiness::NamedPipe;
    return zekPassedInTarget::Emptiness::NotAFile;
}

} // namespace

zekPassedInTarget::zekPassedInTarget(QString& path, bool resolveSymlinks)
{
    QFileInfo info(path);
    if (!info.exists()) { // also a link whose target is gone
        mbr_emptiness = Emptiness::Missing;
        return;
    }

    if (info.isSymLink()) {
        if (!resolveSymlinks) {
            mbr_emptiness = Emptiness::LinkNotResolved;
            return;
        }
        // One level only: the target is taken as it is, not examined as a link again.
        info = QFileInfo(info.symLinkTarget());
    }

    if (info.isFile()) {
        mbr_root = info.filePath();
        mbr_item_count = 1;
        mbr_total_size = info.size();
        mbr_is_directory = false;
        mbr_base_path = QStringLiteral(""); // empty, not null: it is bound as text
        if (mbr_total_size == 0)
            mbr_emptiness = Emptiness::EmptyFile;
    } else if (info.isDir()) {
        mbr_root = info.absoluteFilePath();
        mbr_total_size = traverseDirectory(mbr_root);
        mbr_is_directory = true;
        mbr_base_path = basePathOf(info.filePath());
        if (mbr_total_size == 0) {
            const bool unreadable = mbr_unreadable_folders.value(0) == QDir::cleanPath(mbr_root);
            mbr_emptiness = unreadable            ? Emptiness::Unreadable
                            : mbr_item_count == 0 ? Emptiness::NoFiles
                                                  : Emptiness::OnlyEmptyFiles;
        }
    } else {
        // Devices, pipes and sockets are left out: the input stays empty.
        mbr_emptiness = specialKind(info);
    }
}

zekPassedInTarget::~zekPassedInTarget() = default;

// Every file listed when its folder's turn comes is handed out: those counted
// and still there, and any added since. A file gone since its folder was
// listed is handed out too, so the job can say it was not stored; one gone
// before is not seen at all. The totals follow what is found.
bool zekPassedInTarget::getNext(QString& basePath, QFileInfo& info)
{
    if (mbr_spent || mbr_root.isEmpty()) // an input left empty has nothing to hand out
        return false;

    QFileInfo item;
    if (mbr_is_directory) {
        if (!mbr_started)
            openFolder(mbr_root);
        mbr_started = true;
        if (!nextFile(item)) {
            settleFoldersNeverReached();
            mbr_spent = true;
            return false;
        }
    } else {
        mbr_spent = true; // one file at most
        item = QFileInfo(mbr_root);
        // Gone: handed out all the same, so the job can say it was not stored.
        const bool handed = item.isFile() || !item.exists();
        // Its size now, or nothing at all when it is not handed out.
        mbr_total_size = handed ? item.size() : 0;
        mbr_item_count = handed ? 1 : 0;
        if (!handed)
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
            // Whatever stands at a name listed as a file's is handed out: a
            // file gone or turned into something else (a pipe, a folder)
            // since its folder was listed is named by the job as not stored.
            QFileInfo item(childPath(top.path, top.files.at(top.next_file++)));
            countHandedFile(top, item.isFile() ? item.size() : 0);
            info = item;
            return true;
        }
        if (!top.folders_listed) {
            settleFolder(top);
            top.files = QStringList();
            top.folders = namesInWalkOrder(top.path, FolderFilter);
            top.folders_listed = true;
            noteUndecodable(undecodableIn(top.path, true));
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
    const FolderCount counted = mbr_folder_counts.take(qHash(folder));
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isReadable() || !folderInfo.isExecutable()) {
        // Locked since the count: said like the folders the count could not read.
        // A folder removed since then is simply gone, like a removed file.
        const QString clean = QDir::cleanPath(folder);
        if (folderInfo.exists() && !mbr_unreadable_folders.contains(clean))
            mbr_unreadable_folders.append(clean);
        mbr_item_count -= counted.files;
        mbr_total_size -= counted.bytes;
        return;
    }
    OpenFolder open;
    open.path = folder;
    open.canonical = folderInfo.canonicalFilePath();
    open.files = namesInWalkOrder(folder, FileFilter);
    open.counted = counted;
    mbr_open_folders.push_back(std::move(open));
    noteUndecodable(undecodableIn(folder, false));
}

void zekPassedInTarget::noteUndecodable(const QStringList& names)
{
    for (const QString& name : names) {
        if (mbr_named_undecodable.isEmpty())
            mbr_named_undecodable = QSet<QString>(mbr_undecodable_names.cbegin(), mbr_undecodable_names.cend());
        if (!mbr_named_undecodable.contains(name)) {
            mbr_named_undecodable.insert(name);
            mbr_undecodable_names.append(name);
        }
    }
}

void zekPassedInTarget::countHandedFile(OpenFolder& folder, qint64 bytes)
{
    const int filesBefore = std::max(folder.counted.files, folder.handed.files);
    const qint64 bytesBefore = std::max(folder.counted.bytes, folder.handed.bytes);
    ++folder.handed.files;
    folder.handed.bytes += bytes;
    mbr_item_count += std::max(folder.counted.files, folder.handed.files) - filesBefore;
    mbr_total_size += std::max(folder.counted.bytes, folder.handed.bytes) - bytesBefore;
}

void zekPassedInTarget::settleFolder(OpenFolder& folder)
{
    mbr_item_count -= std::max(folder.counted.files, folder.handed.files) - folder.handed.files;
    mbr_total_size -= std::max(folder.counted.bytes, folder.handed.bytes) - folder.handed.bytes;
    folder.counted = folder.handed;
}

// Folders counted but gone before their turn.
void zekPassedInTarget::settleFoldersNeverReached()
{
    for (const FolderCount& counted : std::as_const(mbr_folder_counts)) {
        mbr_item_count -= counted.files;
        mbr_total_size -= counted.bytes;
    }
    mbr_folder_counts.clear();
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

    FolderCount here;
    QStringList folders;
    countFolder(folder, here.files, here.bytes, folders, mbr_undecodable_names);
    mbr_item_count += here.files;
    if (here.files > 0)
        mbr_folder_counts.insert(qHash(folder), here);
    qint64 total = here.bytes;

    chain.append(folderInfo.canonicalFilePath());
    for (const QString& name : std::as_const(folders)) {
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
        mbr_undecodable_names += target.mbr_undecodable_names;
        // Inputs without a byte to store (missing, unresolved links, empty files,
        // empty or all-hidden folders) are not walked; the job can say why.
        if (target.mbr_total_size == 0) {
            mbr_left_out.append({path, target.mbr_emptiness});
            continue;
        }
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
        const qsizetype undecodableBefore = target.mbr_undecodable_names.size();
        const qint64 sizeBefore = target.mbr_total_size;
        const int countBefore = target.mbr_item_count;
        const bool handed = target.getNext(basePath, info);
        mbr_unreadable_folders += target.mbr_unreadable_folders.mid(unreadableBefore);
        mbr_undecodable_names += target.mbr_undecodable_names.mid(undecodableBefore);
        mbr_total_size += target.mbr_total_size - sizeBefore;
        mbr_item_count += target.mbr_item_count - countBefore;
        if (handed)
            return true;
        ++mbr_current_target;
    }
    return false;
}
