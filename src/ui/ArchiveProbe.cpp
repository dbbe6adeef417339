#include "ui/ArchiveProbe.h"

#include "archive/ArchiveCodes.h"
#include "engine/MessagePrompt.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <atomic>

namespace {

enum class Look { Archive, NoArchive, Unreadable, NewerSchema };

// Looks inside the database at path for the archive's tables and header row.
// Over a read-only connection the file is never changed; over a read-write
// one SQLite first rolls back a hot journal lying beside it.
Look lookInside(const QString& path, bool readOnly)
{
    static std::atomic<int> serial{0};
    const QString connection = QStringLiteral("ArchiveCheck%1").arg(++serial);
    Look look = Look::Archive;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            look = Look::Unreadable;
        } else {
            QSqlQuery tables(db);
            const bool listed = tables.exec(QStringLiteral(
                "select count(*) from sqlite_master where type = 'table' and name in ('ta', 'tb', 'tc', 'td')"));
            QSqlQuery header(db);
            if (!listed || !tables.next() || tables.value(0).toInt() != 4 ||
                !header.exec(QStringLiteral("select i from tc")) || !header.next()) {
                look = Look::NoArchive;
            } else if (header.value(0).toDouble() > ArchiveSchemaVersion) {
                // Compared as a number, as the archive itself does when it opens:
                // 4294967297 or 1.25 read as an int would pass for version 1.
                look = Look::NewerSchema;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return look;
}

// A program killed in the middle of a write leaves a hot "-journal" beside
// the database, which a read-only connection cannot roll back: every read
// fails. The pair is copied into a private folder and the copy looked at over
// a read-write connection, so that the user's file and journal stay exactly as
// they are when the check refuses them; the real open of an archive rolls the
// original back.
Look lookAtRolledBackCopy(const QString& path, const QString& journal)
{
    const QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("check.enc"));
    if (!folder.isValid() || !QFile::copy(path, copy) || !QFile::copy(journal, copy + QStringLiteral("-journal")))
        return Look::Unreadable;
    return lookInside(copy, false);
}

} // namespace

QString ArchiveProbe::problem(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return tr("The archive \"%1\" does not exist.").arg(path);
    if (!info.isFile())
        return tr("\"%1\" is not a Quor Vex archive.").arg(path);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("The archive \"%1\" cannot be read.").arg(path);
    static const QByteArray SqliteMagic("SQLite format 3\0", 16);
    if (file.read(SqliteMagic.size()) != SqliteMagic)
        return tr("\"%1\" is not a Quor Vex archive.").arg(path);
    file.close();

    Look look = lookInside(path, true);
    const QString journal = path + QStringLiteral("-journal");
    if (look != Look::Archive && look != Look::NewerSchema && QFileInfo(journal).isFile()) {
        look = lookAtRolledBackCopy(path, journal);
        // Opening it rolls the original back, which writes to the file and
        // removes the journal from its folder: without leave to, no password
        // would ever open it.
        if (look == Look::Archive && !(info.isWritable() && QFileInfo(info.absolutePath()).isWritable()))
            return tr("The archive \"%1\" was left unfinished by an interrupted job and can be opened only "
                      "where Quor Vex may write to it and to its folder.").arg(path);
    }

    switch (look) {
    case Look::Archive:
        return QString();
    case Look::NoArchive:
        return tr("\"%1\" is not a Quor Vex archive.").arg(path);
    case Look::Unreadable:
        return tr("The archive \"%1\" cannot be read.").arg(path);
    case Look::NewerSchema:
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
