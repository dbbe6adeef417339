#include "ui/ArchiveProbe.h"

#include "archive/ArchiveCodes.h"
#include "archive/ArchiveFileLayer.h"
#include "archive/ArchiveInUse.h"
#include "archive/ArchiveOpenGuard.h"
#include "archive/HotJournalView.h"
#include "archive/OpenArchiveFiles.h"
#include "engine/MessagePrompt.h"
#include "fs/FileIo.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Kind { Archive, NoArchive, Unreadable, NewerSchema };

struct Look
{
    Kind kind = Kind::Archive;
    QString reason; // SQLite's, when the database could not be read
    // The read was refused because another program holds the archive.
    bool inUse = false;
};

Look unreadable(const QSqlError& error)
{
    return {Kind::Unreadable, error.databaseText(), ArchiveInUse::isInUseCode(error.nativeErrorCode().toInt())};
}

// Looks inside the database for the archive's tables and header row over a
// read-only connection, which never changes the file; uri names the file and
// the file layer it is read through.
Look lookInside(const QString& uri)
{
    static std::atomic<int> serial{0};
    const QString connection = QStringLiteral("ArchiveCheck%1").arg(++serial);
    Look look;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(uri);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        if (!db.open()) {
            look = unreadable(db.lastError());
        } else {
            QSqlQuery tables(db);
            const bool listed = tables.exec(QStringLiteral(
                "select count(*) from sqlite_master where type = 'table' and name in ('ta', 'tb', 'tc', 'td')"));
            QSqlQuery header(db);
            if (!listed) {
                // Damaged, locked by a writer, or left with a hot journal.
                look = unreadable(tables.lastError());
            } else if (!tables.next() || tables.value(0).toInt() != 4 ||
                       !header.exec(QStringLiteral("select i from tc")) || !header.next()) {
                look.kind = Kind::NoArchive;
            } else if (header.value(0).toDouble() > ArchiveSchemaVersion) {
                // Compared as a number, as the archive itself does when it opens:
                // 4294967297 or 1.25 read as an int would pass for version 1.
                look.kind = Kind::NewerSchema;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return look;
}

} // namespace

QString ArchiveProbe::problem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return tr("The archive \"%1\" does not exist.").arg(path);
    if (!info.isFile())
        return tr("\"%1\" is not a Quor Vex archive.").arg(path);
    const QString refusal = ArchiveOpenGuard::refusal(path);
    if (!refusal.isEmpty())
        return refusal;
    // The same rules as every open of the archive: a journal beside it that
    // is not the user's (or the archive owner's) plain file is never read.
    ArchiveFileLayer::clearRefusal();
    if (!ArchiveFileLayer::journalBesideIsUsable(path))
        return ArchiveFileLayer::takeRefusal(path);

    // A job of this process working on it holds SQLite's locks, which the
    // close of a descriptor of ours would drop; SQLite's own read says the rest.
    if (!ArchiveOpenGuard::isOpenHere(path)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return tr("The archive \"%1\" cannot be read: %2.").arg(path, qt_error_string(errno));
        static const QByteArray SqliteMagic("SQLite format 3\0", 16);
        QByteArray start(SqliteMagic.size(), '\0');
        const qint64 got = FileIo::readFullAt(fd, start.data(), start.size(), 0);
        // A job may have opened it since the look.
        OpenArchiveFiles::closeOrKeep(fd);
        if (got != SqliteMagic.size() || start != SqliteMagic)
            return tr("\"%1\" is not a Quor Vex archive.").arg(path);
    }

    Look look = lookInside(ArchiveFileLayer::uriFor(path));
    // A program killed in the middle of a write leaves a hot "-journal" beside
    // the database, which a read-only connection cannot roll back: every read
    // fails. The database is then looked at as the rollback would leave it,
    // read in place, so the check needs no room elsewhere and the user's file
    // and journal stay exactly as they are; the real open of an archive rolls
    // the original back.
    const QString journal = path + QStringLiteral("-journal");
    if (look.kind != Kind::Archive && look.kind != Kind::NewerSchema && QFileInfo(journal).isFile()) {
        look = lookInside(HotJournalView::uriFor(path));
        // A journal the view would not use (another user's, a link, damaged)
        // is never rolled back either.
        if (ArchiveFileLayer::hasRefusal())
            return ArchiveFileLayer::takeRefusal(path);
        // Opening it rolls the original back, which writes to the file and
        // removes the journal from its folder: without leave to, no password
        // would ever open it.
        if (look.kind == Kind::Archive && !(info.isWritable() && QFileInfo(info.absolutePath()).isWritable()))
            return tr("The archive \"%1\" was left unfinished by an interrupted job and can be opened only "
                      "where Quor Vex may write to it and to its folder.").arg(path);
        if (look.kind == Kind::Unreadable && !QFileInfo(journal).isReadable())
            look.reason = tr("its journal \"%1\" cannot be read").arg(journal);
    }

    switch (look.kind) {
    case Kind::Archive:
        return QString();
    case Kind::NoArchive:
        return tr("\"%1\" is not a Quor Vex archive.").arg(path);
    case Kind::Unreadable:
        if (look.inUse)
            return tr("The archive \"%1\" cannot be opened now: %2.").arg(path, ArchiveInUse::reason(path));
        if (look.reason.isEmpty())
            return tr("The archive \"%1\" cannot be read.").arg(path);
        return tr("The archive \"%1\" cannot be read: %2.").arg(path, look.reason);
    case Kind::NewerSchema:
        return tr("The archive \"%1\" was made by a newer version of Quor Vex "
                  "and cannot be opened.").arg(path);
    }
    return QString();
}

bool ArchiveProbe::canBeOpened(QWidget* parent, const QString& path)
{
    const QString why = problem(path);
    if (why.isEmpty())
        return true;
    MessagePrompt::critical(parent, tr("Quor Vex"), why);
    return false;
}
