#include "ui/ArchiveProbe.h"

#include "archive/ArchiveCodes.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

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

    static std::atomic<int> serial{0};
    const QString connection = QStringLiteral("ArchiveCheck%1").arg(++serial);
    QString problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            problem = tr("The archive \"%1\" cannot be read.").arg(path);
        } else {
            QSqlQuery tables(db);
            const bool listed = tables.exec(QStringLiteral(
                "select count(*) from sqlite_master where type = 'table' and name in ('ta', 'tb', 'tc', 'td')"));
            QSqlQuery header(db);
            if (!listed || !tables.next() || tables.value(0).toInt() != 4 ||
                !header.exec(QStringLiteral("select i from tc")) || !header.next()) {
                problem = tr("\"%1\" is not a Quor Vex archive.").arg(path);
            } else if (header.value(0).toDouble() > ArchiveSchemaVersion) {
                // Compared as a number, as the archive itself does when it opens:
                // 4294967297 or 1.25 read as an int would pass for version 1.
                problem = tr("The archive \"%1\" was made by a newer version of Quor Vex "
                                              "and cannot be opened.").arg(path);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return problem;
}
