#include "fs/NewArchiveFile.h"

#include "fs/AbandonedBuilds.h"
#include "fs/DiskFlush.h"
#include "fs/FileIo.h"
#include "fs/Folder.h"
#include "fs/FolderNaming.h"
#include "fs/SqliteSideFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int CreateAttempts = 100;
// Far beyond any folder people keep; only ends the search in a folder that
// answers "taken" to every name.
constexpr int NameAttempts = 1000000;
constexpr qint64 CopyPiece = qint64(1) << 20;
constexpr int GrowthProbe = 64 * 1024;

std::function<void(const QString&)>& beforeNaming()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// What file systems that count their names in characters (vfat, exFAT)
// take, in UTF-16 units, whatever they say in bytes.
constexpr int LongestNameInUnits = 255;

// The longest name a file SQLite opens may have in the folder open as
// folderFd: its journal is named after it.
int longestDatabaseName(int folderFd)
{
    return FolderNaming::longestName(folderFd) - SqliteSideFiles::LongestSuffix;
}

// How long an archive's name may be: bytes, and, once the folder refused a
// name as too long, UTF-16 units (-1: not counted).
struct NameRoom
{
    int bytes = 0;
    int units = -1;
};

// stem cut by whole characters to fit room less tail; a name that leaves no
// room at all is kept, and its naming fails with the system's reason.
QString shortenedStem(const QString& stem, const QString& tail, NameRoom room)
{
    QString cut = FolderNaming::cutToBytes(stem, room.bytes - QFile::encodeName(tail).size());
    if (room.units >= 0)
        cut = FolderNaming::cutToUnits(cut, room.units - tail.size());
    return cut.isEmpty() ? stem : cut;
}

// The base name gives way so that the number and ".enc" always fit, and the
// archive that was built is saved.
QString archiveName(const QString& baseName, int number, NameRoom room)
{
    const QString tail =
        (number == 1 ? QString() : QLatin1Char('_') + QString::number(number)) + QStringLiteral(".enc");
    return shortenedStem(baseName, tail, room) + tail;
}

// The room left once the folder refused name as too long: its file system
// counts in characters, not in the bytes it said; the journal's name must fit
// too. False when the name cannot be shorter.
bool lessRoomAfterRefusal(NameRoom& room, const QString& baseName, int number, const QString& name)
{
    NameRoom less = room;
    less.units = room.units < 0
                     ? int(std::min<qsizetype>(name.size() - 1, LongestNameInUnits)) - SqliteSideFiles::LongestSuffix
                     : int(name.size()) - 1;
    if (archiveName(baseName, number, less) == name)
        return false;
    room = less;
    return true;
}

// SQLite takes what stands at the name's "-journal", "-wal" or "-shm" for the
// archive's own: a name beside which anything stands (a dangling link
// included) is as taken as the name itself.
bool hasSideFiles(const Folder& folder, const QByteArray& name)
{
    for (const char* suffix : SqliteSideFiles::Suffixes) {
        struct stat there {};
        if (folder.lookAt((name + suffix).constData(), there, false))
            return true;
    }
    return false;
}

// The mode saved archives have always had: SQLite's 0644 for a new database,
// less the umask. Read from /proc, since asking the kernel for the umask
// means changing it, for every thread at once.
mode_t usualMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0644 & ~mask);
            }
        }
    }
    return S_IRUSR | S_IWUSR;
}

} // namespace

void NewArchiveFile::setBeforeNamingForTesting(std::function<void(const QString&)> hook)
{
    beforeNaming() = std::move(hook);
}

NewArchiveFile::~NewArchiveFile()
{
    if (!mbr_named)
        removeName();
    close();
}

bool NewArchiveFile::createHidden(const QString& folder, const QString& baseName)
{
    close();
    Folder in = Folder::open(folder);
    if (!in.isOpen()) {
        mbr_error = qt_error_string(in.error());
        return false;
    }
    // What killed builds left here goes first.
    AbandonedBuilds::removeIn(in);
    const int longest = longestDatabaseName(in.fd());
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        if (makeIn(in, folder, FolderNaming::hiddenName(baseName + QStringLiteral(".enc"), longest)))
            return true;
        if (mbr_error != qt_error_string(EEXIST))
            return false;
    }
    return false;
}

bool NewArchiveFile::createNamed(const QString& folder, const QString& name)
{
    close();
    Folder in = Folder::open(folder);
    if (!in.isOpen()) {
        mbr_error = qt_error_string(in.error());
        return false;
    }
    return makeIn(in, folder, name);
}

bool NewArchiveFile::makeIn(Folder& made, const QString& folder, const QString& name)
{
    const int folderFd = made.fd();
    // Made here, never taken over: not through a link, not a file someone put there.
    const int fd = ::openat(folderFd, QFile::encodeName(name).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        mbr_error = qt_error_string(errno);
        if (fd >= 0) {
            ::unlinkat(folderFd, QFile::encodeName(name).constData(), 0);
            ::close(fd);
        }
        return false;
    }
    mbr_fd = fd;
    mbr_held_folder = std::move(made);
    mbr_folder = folder;
    mbr_name = name;
    mbr_device = info.st_dev;
    mbr_inode = info.st_ino;
    mbr_named = false;
    mbr_error.clear();
    AbandonedBuilds::claim(fd, mbr_device, mbr_inode);
    return true;
}

QString NewArchiveFile::path() const
{
    return mbr_fd < 0 ? QString() : mbr_folder + QLatin1Char('/') + mbr_name;
}

bool NewArchiveFile::isAtPath() const
{
    struct stat info {};
    return mbr_fd >= 0 && mbr_held_folder.lookAt(QFile::encodeName(mbr_name).constData(), info, false)
           && S_ISREG(info.st_mode) && info.st_dev == mbr_device && info.st_ino == mbr_inode;
}

bool NewArchiveFile::wasRemoved() const
{
    struct stat info {};
    return mbr_fd >= 0 && ::fstat(mbr_fd, &info) == 0 && info.st_nlink == 0;
}

QString NewArchiveFile::growthFailure() const
{
    struct stat info {};
    if (mbr_fd < 0 || ::fstat(mbr_fd, &info) != 0)
        return QString();
    // More than a new archive's tables take, written where SQLite would write
    // next, and taken back at once.
    static const char room[GrowthProbe] = {};
    const int error = FileIo::writeWholeAt(mbr_fd, room, sizeof room, info.st_size) ? 0 : errno;
    (void)::ftruncate(mbr_fd, info.st_size);
    return error == 0 ? QString() : qt_error_string(error);
}

QString NewArchiveFile::place(const QString& folder, const QString& baseName)
{
    mbr_sync_failure.clear();
    mbr_second_name.clear();
    mbr_second_name_failure.clear();
    if (mbr_fd < 0)
        return QString();
    // Named only once its bytes are on the disk: a crash must not leave a
    // damaged archive under a name that looks saved.
    if (!DiskFlush::descriptor(mbr_fd)) {
        mbr_error = qt_error_string(errno);
        return QString();
    }
    // Named in the folder it was built in through the descriptor held since:
    // that folder's path may lead elsewhere by now. Another folder is opened.
    const bool inItsFolder = mbr_held_folder.isOpen() && folder == mbr_folder;
    Folder opened = inItsFolder ? Folder() : Folder::open(folder);
    if (!inItsFolder && !opened.isOpen()) {
        mbr_error = qt_error_string(opened.error());
        return QString();
    }
    const Folder& targetFolder = inItsFolder ? mbr_held_folder : opened;
    const int target = targetFolder.fd();
    // Its owner's alone while it is built; once named, as open as saved
    // archives always were.
    if (!mbr_named)
        (void)::fchmod(mbr_fd, usualMode());

    NameRoom room{longestDatabaseName(target)};
    const FolderNaming::Entry own{mbr_held_folder.fd(), QFile::encodeName(mbr_name)};
    QString name;
    int error = EEXIST;
    for (int i = 1; error == EEXIST && i <= NameAttempts; ++i) {
        name = archiveName(baseName, i, room);
        if (beforeNaming())
            beforeNaming()(folder + QLatin1Char('/') + name);
        const QByteArray encoded = QFile::encodeName(name);
        error = hasSideFiles(targetFolder, encoded) ? EEXIST : FolderNaming::giveName(mbr_fd, own, target, encoded);
        // Nothing of the build is lost for a name the folder will not take.
        if (error == ENAMETOOLONG && lessRoomAfterRefusal(room, baseName, i, name)) {
            error = EEXIST;
            --i;
        }
    }
    if (error == EXDEV)
        return copyInto(folder, baseName);
    if (error != 0) {
        mbr_error = qt_error_string(error);
        return QString();
    }

    // A folder that keeps every name once given (append-only) keeps the one
    // it had too: a second name of the same archive.
    if (!FolderNaming::removeIfStillHolding(own, mbr_device, mbr_inode)) {
        mbr_second_name_failure = qt_error_string(errno);
        mbr_second_name = mbr_folder + QLatin1Char('/') + mbr_name;
    }
    if (!inItsFolder)
        mbr_held_folder = std::move(opened);
    if (!mbr_named)
        AbandonedBuilds::unmark(mbr_fd);
    mbr_name = name;
    mbr_named = true;
    tellWhereItIs(folder);
    // The new entry, and the old one's removal, reach the disk too. Should
    // they not, the archive is whole under its name all the same: it stays,
    // and the caller tells why it might not outlive a crash.
    if (!DiskFlush::folder(target))
        mbr_sync_failure = qt_error_string(errno);
    return path();
}

QString NewArchiveFile::copyInto(const QString& folder, const QString& baseName)
{
    NewArchiveFile copy;
    if (!copy.createHidden(folder, baseName)) {
        mbr_error = copy.mbr_error;
        return QString();
    }
    QByteArray buffer(CopyPiece, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 got = FileIo::readFullAt(mbr_fd, buffer.data(), buffer.size(), offset);
        if (got < 0 || !FileIo::writeWhole(copy.mbr_fd, buffer.constData(), got)) {
            mbr_error = qt_error_string(errno);
            return QString();
        }
        if (got < buffer.size())
            break;
        offset += got;
    }
    const QString placed = copy.place(folder, baseName);
    if (placed.isEmpty()) {
        mbr_error = copy.mbr_error;
        return QString();
    }
    // The archive lives on in the copy; this file's own name goes.
    removeName();
    adopt(copy);
    return placed;
}

void NewArchiveFile::tellWhereItIs(const QString& folder)
{
    mbr_folder = folder;
    mbr_moved_from.clear();
    mbr_whereabouts_known = true;
    if (mbr_held_folder.isAt(folder))
        return;
    mbr_moved_from = folder;
    const QString now = mbr_held_folder.currentPath();
    mbr_whereabouts_known = !now.isEmpty();
    if (mbr_whereabouts_known)
        mbr_folder = now;
}

void NewArchiveFile::adopt(NewArchiveFile& other)
{
    close();
    mbr_fd = other.mbr_fd;
    mbr_held_folder = std::move(other.mbr_held_folder);
    mbr_folder = other.mbr_folder;
    mbr_name = other.mbr_name;
    mbr_device = other.mbr_device;
    mbr_inode = other.mbr_inode;
    mbr_named = other.mbr_named;
    mbr_sync_failure = other.mbr_sync_failure;
    mbr_moved_from = other.mbr_moved_from;
    mbr_second_name = other.mbr_second_name;
    mbr_second_name_failure = other.mbr_second_name_failure;
    mbr_whereabouts_known = other.mbr_whereabouts_known;
    other.mbr_fd = -1;
    other.mbr_named = true;
}

bool NewArchiveFile::discard()
{
    if (mbr_named || removeName())
        return true;
    mbr_error = qt_error_string(errno);
    return false;
}

bool NewArchiveFile::removeName()
{
    return mbr_name.isEmpty()
           || FolderNaming::removeIfStillHolding({mbr_held_folder.fd(), QFile::encodeName(mbr_name)}, mbr_device, mbr_inode);
}

void NewArchiveFile::close()
{
    if (mbr_fd >= 0) {
        AbandonedBuilds::forget(mbr_device, mbr_inode);
        ::close(mbr_fd);
    }
    mbr_held_folder = Folder();
    mbr_fd = -1;
}
