#include "archive/ArchiveOpenGuard.h"

#include "archive/OpenArchiveFiles.h"
#include "fs/FileKind.h"
#include "fs/Folder.h"
#include "fs/FolderNaming.h"
#include "fs/SqliteSideFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path SQLite works with: it resolves every link in the name before it
// puts "-journal" after it.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

enum class Header { Unknown, RollbackJournal, WriteAheadLog, NotAFile };

// Bytes 18 and 19 of an SQLite header are 2 in write-ahead-log mode; the
// program never sets that mode. Opened without waiting (a FIFO would
// otherwise hold the open) and read only when it is a plain file.
Header headerOf(const QByteArray& name)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Header::Unknown;
    Header header = Header::Unknown;
    struct stat info {};
    unsigned char bytes[20];
    if (::fstat(fd, &info) != 0) {
        header = Header::Unknown;
    } else if (!S_ISREG(info.st_mode)) {
        header = Header::NotAFile;
    } else if (::pread(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes)
               && std::memcmp(bytes, "SQLite format 3", 16) == 0) {
        header = bytes[18] == 2 || bytes[19] == 2 ? Header::WriteAheadLog : Header::RollbackJournal;
    }
    // A connection may have opened it since the look (see isOpenHere).
    OpenArchiveFiles::closeOrKeep(fd);
    return header;
}

} // namespace

QString ArchiveOpenGuard::sqlitePath(const QString& path)
{
    return resolvedPath(path);
}

QString ArchiveOpenGuard::refusal(const QString& path)
{
    const QString resolved = resolvedPath(path);
    const QByteArray name = QFile::encodeName(resolved);

    for (const char* suffix : SqliteSideFiles::Suffixes) {
        const QByteArray neighbour = name + suffix;
        struct stat info {};
        // Nothing there, or nothing that could be looked at (SQLite could not open it either).
        if (::lstat(neighbour.constData(), &info) != 0)
            continue;
        const QString shown = QFile::decodeName(neighbour);
        if (!S_ISREG(info.st_mode))
            return besideRefusal(path, shown, FileKind::notAFile(info.st_mode));
        // SQLite would read a write-ahead log beside the archive as part of it,
        // whoever wrote it; an archive never has one.
        if (suffix == "-wal")
            return besideRefusal(path, shown, tr("a write-ahead log, which Quor Vex archives never have"));
    }

    // A connection of this process has it open, so it was taken for an
    // archive already; and a descriptor of ours, once closed, would take
    // that connection's locks with it.
    if (isOpenHere(resolved))
        return QString();
    switch (headerOf(name)) {
    case Header::NotAFile:
    case Header::WriteAheadLog:
        return tr("\"%1\" is not a Quor Vex archive.").arg(path);
    case Header::Unknown:
    case Header::RollbackJournal:
        break;
    }
    return QString();
}

QString ArchiveOpenGuard::writeRefusal(const QString& path)
{
    const QFileInfo resolved(resolvedPath(path));
    const qsizetype journalSuffix = SqliteSideFiles::LongestSuffix;
    const qsizetype nameBytes = QFile::encodeName(resolved.fileName()).size();
    const Folder folder = Folder::open(resolved.absolutePath());
    const qsizetype nameLimit = folder.isOpen() ? FolderNaming::longestName(folder.fd()) : qsizetype(NAME_MAX);
    if (nameBytes + journalSuffix > nameLimit)
        return tr("The archive \"%1\" cannot be written to: its name is %2 bytes long, and the journal kept beside "
                  "it while it is written, named after it with \"-journal\" added, would pass the %3 bytes a file "
                  "name may have there. Rename it to a name of at most %4 bytes, then try again.")
            .arg(path)
            .arg(nameBytes)
            .arg(nameLimit)
            .arg(nameLimit - journalSuffix);
    const qsizetype pathBytes = QFile::encodeName(resolved.absoluteFilePath()).size();
    // PATH_MAX counts the closing zero byte.
    const qsizetype pathLimit = PATH_MAX - 1;
    if (pathBytes + journalSuffix > pathLimit)
        return tr("The archive \"%1\" cannot be written to: its path is %2 bytes long, and the journal kept beside "
                  "it while it is written, named after it with \"-journal\" added, would pass the %3 bytes a path "
                  "may have. Move it to a folder with a shorter path, then try again.")
            .arg(path)
            .arg(pathBytes)
            .arg(pathLimit);
    return QString();
}

bool ArchiveOpenGuard::isOpenHere(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return OpenArchiveFiles::isOpen(info.st_dev, info.st_ino);
}

QString ArchiveOpenGuard::besideRefusal(const QString& path, const QString& neighbour, const QString& what)
{
    return tr("The archive \"%1\" cannot be opened: beside it, \"%2\" is %3.").arg(path, neighbour, what);
}
