#include "ArchiveFuzzTarget.h"

#include "archive/zekArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

void dropMessages(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// The SQL driver plug-in needs an application object.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "archive_fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        qInstallMessageHandler(dropMessages);
        new QCoreApplication(argc, argv);
    }
}

QTemporaryDir& workFolder()
{
    static QTemporaryDir dir;
    return dir;
}

QString workPath()
{
    return workFolder().filePath(QStringLiteral("input.enc"));
}

QString extractPath()
{
    return workFolder().filePath(QStringLiteral("extracted.bin"));
}

void removeLeftovers(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a refused open may change: read without any chance of writing.
struct LogState
{
    bool intact = false;    // SQLite's own check finds no damage
    bool logging = false;   // the header's logging flag
    qint64 rejections = -1; // rejection rows in the log; -1 when unreadable
};

LogState readLogState(const QString& path)
{
    const QString name = QStringLiteral("FuzzCheck");
    LogState state;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            state.intact = query.exec(QStringLiteral("pragma quick_check")) && query.next()
                           && query.value(0).toString() == QLatin1String("ok");
            if (query.exec(QStringLiteral("select d from tc")) && query.next())
                state.logging = query.value(0).toBool();
            if (query.exec(QStringLiteral("select count(*) from tb where c=3 and d=0")) && query.next())
                state.rejections = query.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

void fail(const char* what)
{
    std::fprintf(stderr, "archive fuzz target: %s\n", what);
    std::abort();
}

// The size a file row records, when it holds a whole number; -1 otherwise.
qint64 recordedSize(const QString& path, qint64 fileId)
{
    const QString name = QStringLiteral("FuzzSize");
    qint64 size = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select typeof(o), o from ta where a=?"));
            query.addBindValue(fileId);
            if (query.exec() && query.next() && query.value(0).toString() == QLatin1String("integer"))
                size = query.value(1).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return size;
}

// Every listed file goes through the real restore path and its limits. A file
// that extracts whole holds exactly the size its row records.
void extractEvery(zekArchive& archive, const QList<qint64>& ids, const QString& path)
{
    const QString extracted = extractPath();
    for (int i = 0; i < ids.size() && i < 64; ++i) {
        QFile::remove(extracted);
        if (archive.extractTo(extracted, ids.at(i)) != ExtractOk)
            continue;
        const qint64 recorded = recordedSize(path, ids.at(i));
        if (recorded >= 0 && QFileInfo(extracted).size() != recorded)
            fail("a file extracted whole to another size than its row records");
    }
    QFile::remove(extracted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QString path = workPath();
    removeLeftovers(path);
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(input) != input.size())
            fail("cannot write the input file");
    }

    const LogState before = readLogState(path);
    int result = 0;
    {
        zekArchive archive;
        result = archive.openExistingArchive(path, QString::fromLatin1(FuzzSeedPassword),
                                             QStringLiteral("00:00:5e:00:53:01"));
        if (result == OpenOk) {
            archive.fetchListOfArchivedFiles();
            QList<qint64> ids;
            archive.assembleTotalExtractionList(ids);
            archive.getTotalSize(ids);
            QList<qint64> none;
            archive.getTotalSize(none);
            for (int i = 0; i < ids.size() && i < 64; ++i) {
                QString base, name, folder;
                archive.fetchPathInformation(ids.at(i), base, name, folder);
            }
            archive.sendLogs();
            extractEvery(archive, ids, path);
        } else if (result != OpenFailed) {
            fail("an existing file gave neither OpenOk nor OpenFailed");
        }
        archive.closeArchive();
    }

    // A refused open may write exactly one thing: the rejection row of a
    // logging archive. Into a file that is already damaged SQLite may write
    // that row wrongly (it does not repair), so the row is counted only when
    // the file was sound.
    if (result != OpenOk && readAll(path) != input) {
        if (!before.logging)
            fail("a refused open changed a file that does not log");
        if (before.intact) {
            const LogState after = readLogState(path);
            if (!after.intact || after.rejections != before.rejections + 1)
                fail("a refused open changed a sound file beyond one rejection row");
        }
    }
    removeLeftovers(path);
    return 0;
}
