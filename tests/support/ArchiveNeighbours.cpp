/*
 * Sets up data-driven tests that put foreign things at the names where SQLite looks for an
 * archive's side files, then check that the program left them alone. addTable fills the QtTest
 * data table with a suffix, a kind and the phrase the refusal should use. plant makes each kind at
 * a path. isStill, called after the program has run, uses lstat to check that the same kind is
 * still there, unchanged and not followed. makeWriteAheadLogDatabase leaves a WAL-mode database
 * with no side files, and entriesOf lists a folder so a test can compare it before and after.
 */
#include "ArchiveNeighbours.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveNeighbours {

void addTable()
{
    // Must run inside a test's _data function before any addRow, because each row supplies its
    // values in this column order.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    const struct
    {
        const char* kind;
        const char* said;
    } kinds[] = {
        {"fifo", "a named pipe"},
        {"link to a file", "a symbolic link"},
        {"dangling link", "a symbolic link"},
        {"folder", "a folder"},
    };
    // Three suffixes times four kinds gives twelve rows, named like "fifo at -wal"; every kind of
    // a suffix shares the same suffix value.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        for (const auto& kind : kinds)
            QTest::addRow("%s at %s", kind.kind, suffix) << suffix << kind.kind << kind.said;
    }
    // A plain file is what SQLite looks for as a journal (a "-wal" is refused
    // whatever it is, a "-shm" only read with one); rights ignore its mode.
    if (::geteuid() != 0) {
        QTest::addRow("file of mode 0000 at -journal")
            << "-journal" << "unreadable file" << "a file that cannot be read (Permission denied)";
    }
}

bool plant(const QString& path, const QString& kind)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == "fifo")
        return ::mkfifo(name.constData(), 0666) == 0;
    if (kind == "folder")
        return QDir().mkdir(path);
    if (kind == "unreadable file") {
        QFile file(path);
        // 13 is the length of "not a journal"; the mode drops to 0000 only after the bytes are
        // flushed through the handle opened while writing was still allowed.
        return file.open(QIODevice::WriteOnly) && file.write("not a journal") == 13 && file.flush()
               && ::chmod(name.constData(), 0) == 0;
    }
    if (kind == "link to a file" || kind == "dangling link") {
        // The target sits beside the link as "<path>.target"; for a dangling link it is never
        // created.
        const QString target = path + ".target";
        if (kind == "link to a file") {
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly) || file.write("not a journal") != 13)
                return false;
        }
        // The link holds only the target's bare file name, so it resolves relative to the link's
        // own folder.
        return ::symlink(QFile::encodeName(QFileInfo(target).fileName()).constData(), name.constData()) == 0;
    }
    return false;
}

bool isStill(const QString& path, const QString& kind)
{
    // lstat rather than stat, so a link is judged as itself: had the program replaced it with a
    // file, S_ISLNK would fail.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (kind == "fifo")
        return S_ISFIFO(info.st_mode);
    if (kind == "folder")
        return S_ISDIR(info.st_mode) && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (kind == "link to a file") {
        QFile target(path + ".target");
        return S_ISLNK(info.st_mode) && target.open(QIODevice::ReadOnly) && target.readAll() == "not a journal";
    }
    if (kind == "unreadable file")
        return S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0 && info.st_size == 13 && info.st_nlink == 1;
    if (kind == "dangling link")
        return S_ISLNK(info.st_mode) && !QFileInfo::exists(path + ".target");
    return false;
}

bool makeWriteAheadLogDatabase(const QString& path)
{
    // A new connection name on each call, so one call never picks up a connection an earlier one
    // registered.
    static int serial = 0;
    const QString connection = QStringLiteral("WriteAheadLog%1").arg(++serial);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        QSqlQuery query(db);
        for (const char* statement : {"PRAGMA journal_mode=WAL", "create table notes (a TEXT)",
                                      "insert into notes values ('first'), ('second')"}) {
            if (!query.exec(QString::fromLatin1(statement)))
                return false;
        }
        // Closing the last connection to a WAL database checkpoints it and deletes its "-wal" and
        // "-shm" files.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    // Bytes 18 and 19 of the SQLite header are the write and read format versions; 2 in both marks
    // WAL mode. Fewer than 20 bytes means no valid header.
    return header.size() == 20 && header.at(18) == 2 && header.at(19) == 2 && !QFileInfo::exists(path + "-wal")
           && !QFileInfo::exists(path + "-shm");
}

QStringList entriesOf(const QString& folder)
{
    // QDir::System is what lists FIFOs, sockets and broken links, so every planted kind shows up.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace ArchiveNeighbours
