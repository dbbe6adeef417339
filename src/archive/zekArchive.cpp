#include "archive/zekArchive.h"

#include "archive/ArchiveFileLayer.h"
#include "archive/ArchiveInUse.h"
#include "archive/ArchiveOpenGuard.h"
#include "archive/zekArchiveTransaction.h"
#include "archive/zekRawStatement.h"
#include "codec/compression/zekBZIP2.h"
#include "codec/compression/zekGZIP.h"
#include "codec/encryption/zekCiphers.h"
#include "codec/hash/zekHash.h"
#include "codec/text/zekText.h"

#include "quorvex_config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <optional>

#include <sqlite3.h>

namespace {

// The schema, byte for byte as every archive holds it in sqlite_master. The odd
// gaps are part of the stored format: never tidy them.
const char* const SchemaStatements[] = {
    "create table if not exists  ta (a\tINTEGER PRIMARY KEY, b\tTEXT, c\tTEXT, d\tTEXT, f\tTEXT, "
    "g\tNUMERIC, h\tNUMERIC, i\tNUMERIC, j\tNUMERIC, k\tNUMERIC, l  NUMERIC, m\tINTEGER, n\tINTEGER, "
    "o\tINTEGER, p\tINTEGER, q\tINTEGER );",
    "create table if not exists tb (a\t\t\tINTEGER PRIMARY KEY, b\t\tNUMERIC, c\t\t\tNUMERIC, "
    "d\t\tNUMERIC, g\tTEXT, f TEXT, h TEXT);",
    "create table if not exists tc (a\t\t\tTEXT, b\t\t\tNUMERIC, c\t\t\tTEXT,d\t\t\tNUMERIC, "
    "f\t\t\tTEXT, g\t\t\tTEXT, h\t\t\tTEXT, i\t\t\tNUMERIC );",
    "create table if not exists td (a\tINTEGER PRIMARY KEY, b\tNUMERIC, e\tNUMERIC, f\tNUMERIC, "
    "c\tNUMERIC, d\tTEXT);",
    "create index if not exists  idx_b on td(b)",
    "create index if not exists  idx_c on td(c)",
};

const char* const DriverName = "QSQLITE";

// How long a job waits for another program's lock on the archive before the
// statement fails: long enough for a reader's select, short enough that a job
// on a locked archive reports it instead of hanging.
const char* const JobConnectOptions = "QSQLITE_BUSY_TIMEOUT=2000";

QString headerKey()
{
    return zekHash_Whirlpool(QString::fromLatin1(QuorvexConfig::HeaderKey));
}

QString logKey()
{
    return zekHash_Whirlpool(QString::fromLatin1(QuorvexConfig::LogKey));
}

// The two header fields are enciphered with Camellia, unlike the file and log fields.
QByteArray encipherHeaderField(const QString& text, const QString& key)
{
    return zekCamellia::encryptString(zekTextBytesForField(text), key);
}

// Times are whole seconds since 1970 held in 32 unsigned bits, read back as local time.
QDateTime dateTimeFromStored(const QVariant& value)
{
    return QDateTime::fromSecsSinceEpoch(qint64(value.toUInt()));
}

} // namespace

int zekArchive::static_connection_counter = 0;

zekArchive::zekArchive(QObject* parent)
    : QObject(parent)
{
    // Objects are normally built on the user-interface thread; the lock keeps
    // the numbers unique when they are not.
    static QBasicMutex counterLock;
    QMutexLocker locker(&counterLock);
    mbr_connection_number = static_connection_counter++;
    mbr_password = QString::fromLatin1(QuorvexConfig::PresetPassword);
}

zekArchive::~zekArchive()
{
    closeArchive();
    // Events a check held for a job that never ran get a last try, without a
    // wait: this may be the window's thread.
    if (mbr_held_events.isEmpty() || mbr_path.isEmpty())
        return;
    if (openConnection(mbr_path))
        (void)writeHeldEvents(LockWait::None);
    closeArchive();
    if (!mbr_held_events.isEmpty())
        qWarning() << "zekArchive: events lost from the log of" << mbr_path << mbr_last_failure;
}

QString zekArchive::connectionName() const
{
    return QStringLiteral("Connection") + QString::number(mbr_connection_number);
}

QSqlDatabase zekArchive::database() const
{
    return QSqlDatabase::database(connectionName(), true);
}

QString zekArchive::fileFieldKey() const
{
    if (mbr_field_key.isEmpty() || mbr_field_key_password != mbr_password) {
        mbr_field_key = zekHash_Whirlpool(mbr_password + QString::fromLatin1(QuorvexConfig::FileFieldKey));
        mbr_field_key_password = mbr_password;
    }
    return mbr_field_key;
}

QSqlQuery& zekArchive::preparedQuery(const QString& statement)
{
    std::unique_ptr<QSqlQuery>& query = mbr_prepared_queries[statement];
    // A statement that failed (one that could not be prepared while the
    // archive was locked, say) is prepared again at its next use.
    if (!query || query->lastError().isValid()) {
        query = std::make_unique<QSqlQuery>(database());
        query->setForwardOnly(true);
        query->prepare(statement);
    }
    return *query;
}

QByteArray zekArchive::encipherField(const QString& text, const QString& key)
{
    return zekAES::encryptString(zekTextBytesForField(text), key);
}

QString zekArchive::decipherField(const QByteArray& field, const QString& key)
{
    return zekTextFromDeciphered(zekAES::decryptString(field, key));
}

const zekAESFieldCipher& zekArchive::fieldCipher()
{
    const QString key = fileFieldKey();
    if (!mbr_field_cipher || mbr_field_cipher_key != key) {
        mbr_field_cipher = std::make_unique<zekAESFieldCipher>(key);
        mbr_field_cipher_key = key;
    }
    return *mbr_field_cipher;
}

QString zekArchive::readFileField(QByteArrayView field)
{
    return zekTextFromDeciphered(
        fieldCipher().decryptString(QByteArray::fromRawData(field.data(), field.size())));
}

sqlite3* zekArchive::rawConnection() const
{
    const QVariant handle = database().driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
               ? *static_cast<sqlite3* const*>(handle.constData())
               : nullptr;
}

zekRawStatement* zekArchive::rawStatement(const char* statement)
{
    std::unique_ptr<zekRawStatement>& kept = mbr_raw_statements[statement];
    if (kept)
        return kept.get();
    auto prepared = std::make_unique<zekRawStatement>(rawConnection(), statement);
    if (!prepared->isReady()) {
        // Prepared again at the next use: the archive may only have been locked.
        recordSqliteFailure(prepared->failureCode(), prepared->failure());
        qDebug() << "zekArchive: cannot prepare" << statement << mbr_last_failure;
        mbr_raw_statements.erase(statement);
        return nullptr;
    }
    kept = std::move(prepared);
    return kept.get();
}

int zekArchive::createArchive(QString path, QString password, QString macAddress, bool logging, bool overwrite,
                              DiskSync sync)
{
    mbr_logging = logging;
    emit loggingEnabled(logging);
    mbr_mac_address = macAddress;
    mbr_password = password;

    mbr_last_failure.clear();

    // An empty file is what the encryption job makes, beside the archive's
    // final name, for the archive to be built in: it is taken as it stands, so
    // that the archive is the very file the job holds and names once whole.
    // A file its job holds is checked on the job's descriptor when SQLite
    // opens it: what stands at its name now is not looked at, let alone removed.
    const QFileInfo existing(path);
    if (!ArchiveFileLayer::isHeld(path) && existing.exists()
        && !(overwrite && existing.isFile() && !existing.isSymLink() && existing.size() == 0)) {
        if (!overwrite)
            return CreateFileExists;
        if (!QFile::remove(path))
            return CreateCannotDelete;
    }

    // Inside a Mac bundle the SQL driver sits in ../Frameworks. Add that folder
    // instead of replacing the search list, which would hide Qt's own plug-in
    // folder (and "QSQLITE" with it) everywhere else.
    if (QCoreApplication::instance())
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Frameworks"));

    bool made = true;
    {
        if (!openConnection(path)) {
            mbr_last_failure = mbr_open_refusal.isEmpty()
                                   ? QSqlDatabase::database(connectionName(), false).lastError().text()
                                   : mbr_open_refusal;
            return CreateCannotOpen;
        }

        QSqlQuery query(database());
        // Settings of this connection only: every later connection to the
        // archive syncs, journals and locks as usual again. Rolling back a
        // transaction still works with the journal in memory.
        if (sync == DiskSync::Off) {
            for (const char* pragma :
                 {"PRAGMA synchronous=OFF", "PRAGMA journal_mode=MEMORY", "PRAGMA locking_mode=EXCLUSIVE"}) {
                if (!query.exec(QString::fromLatin1(pragma)))
                    queryError(query);
            }
        }
        // Before the first table, or it takes a rewrite: the archive keeps its
        // free pages listed so that a delete or refresh can give their space
        // back without rewriting the file. A header setting every SQLite
        // reader knows; nothing else of the format changes.
        if (!query.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL")))
            queryError(query);
        // A file without its tables (a full disk, say) is no archive: the
        // creation fails with the reason, instead of every later statement.
        for (const char* statement : SchemaStatements) {
            if (!query.exec(QString::fromLatin1(statement))) {
                queryError(query);
                made = false;
                break;
            }
        }

        mbr_hash = zekHash_Tiger(QDateTime::currentDateTime().toString(Qt::TextDate));

        query.prepare(QStringLiteral("insert into tc (a, b, d, f, g, h, i) values "
                                     "(:hash, :date_created, :log, :password, :macaddy, :marks, :schema_version)"));
        query.bindValue(QStringLiteral(":hash"), mbr_hash);
        query.bindValue(QStringLiteral(":date_created"),
                        static_cast<uint>(QDateTime::currentDateTime().toSecsSinceEpoch()));
        query.bindValue(QStringLiteral(":log"), logging);
        const QString addressKey = zekHash_Whirlpool(mbr_password + QString::fromLatin1(QuorvexConfig::HeaderKey));
        query.bindValue(QStringLiteral(":password"), encipherHeaderField(zekHash_Tiger(password), headerKey()));
        query.bindValue(QStringLiteral(":macaddy"), encipherHeaderField(macAddress, addressKey));
        query.bindValue(QStringLiteral(":marks"), HeaderMarks);
        query.bindValue(QStringLiteral(":schema_version"), ArchiveSchemaVersion);
        if (made && !query.exec()) {
            queryError(query);
            made = false;
        }
        mbr_bzip2_chunks_are_streams = true;
    }
    if (!made) {
        closeArchive();
        return CreateCannotOpen;
    }
    return CreateOk;
}

namespace {

struct HeaderRow
{
    bool found = false;
    QByteArray verifier;
    bool logging = false;
    QString hash;
    bool newerSchema = false;
    // Column h; 0 when it is NULL (an older build's archive) or not a number.
    qint64 marks = 0;
    // Why there is none: SQLite's words when the file could not be read, or
    // what the schema lacks; both empty when the file is no archive at all.
    QString unreadable;
    QString missingTable;
    QString missingColumn;
};

// The columns every statement of the program names, per table. A table that
// lacks one (a damaged schema) would fail each statement on it, file after file.
const struct
{
    const char* table;
    const char* columns;
} ArchiveColumns[] = {
    {"ta", "abcdfghijklmnopq"},
    {"tb", "abcdgfh"},
    {"tc", "abcdfghi"},
    {"td", "abefcd"},
};

// False, with header.unreadable or the missing table and column, when the
// schema lacks something the program reads or writes.
bool schemaIsWhole(QSqlDatabase& db, HeaderRow& header)
{
    for (const auto& expected : ArchiveColumns) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("pragma table_info(%1)").arg(QLatin1String(expected.table)))) {
            header.unreadable = query.lastError().databaseText();
            return false;
        }
        QSet<QString> names;
        while (query.next())
            names.insert(query.value(1).toString());
        // No such table: another kind of database, not a damaged archive.
        if (names.isEmpty())
            return false;
        for (const char* column = expected.columns; *column != '\0'; ++column) {
            if (!names.contains(QString(QLatin1Char(*column)))) {
                header.missingTable = QLatin1String(expected.table);
                header.missingColumn = QString(QLatin1Char(*column));
                return false;
            }
        }
    }
    return true;
}

// Views and triggers can run unbounded work inside a plain select or insert;
// the program never makes either, so a file that holds one is no archive of ours.
HeaderRow readHeader(QSqlDatabase& db)
{
    HeaderRow header;
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select count(*) from sqlite_master where type not in ('table', 'index')"))
            || !query.next()) {
            header.unreadable = query.lastError().databaseText();
            return header;
        }
        if (query.value(0).toLongLong() != 0)
            return header;
    }
    if (!schemaIsWhole(db, header))
        return header;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select f, d, a, i, h from tc"))) {
        header.unreadable = query.lastError().databaseText();
        return header;
    }
    if (!query.next())
        return header;
    header.found = true;
    header.verifier = query.value(0).toByteArray();
    header.logging = query.value(1).toBool();
    header.hash = query.value(2).toString();
    // Compared as a number: a version such as 4294967297 or 1.25 is above 1,
    // although an int conversion would make it 1.
    header.newerSchema = query.value(3).toDouble() > ArchiveSchemaVersion;
    header.marks = query.value(4).toLongLong();
    return header;
}

// The password in the form the archive was made with, or nothing when the
// verifier fits neither form. Builds before text kept its characters digested
// '?' for every character outside Latin-1; an archive such a build made with
// such a password opens with what its user typed, and the object then holds
// the question-mark form, which keys every field and chunk of that archive.
std::optional<QString> passwordMatching(const QByteArray& verifierField, const QString& password)
{
    const QString verifier = zekTextFromDeciphered(zekCamellia::decryptString(verifierField, headerKey()));
    if (verifier == zekHash_Tiger(password))
        return password;
    if (!zekTextFitsLatin1(password)) {
        const QString questionMarkForm = zekTextQuestionMarkForm(password);
        if (verifier == zekHash_Tiger(questionMarkForm))
            return questionMarkForm;
    }
    return std::nullopt;
}

// The text telling why an open found no header to check the password against.
QString openProblem(const QString& path, const HeaderRow& header)
{
    // What the file layer refused while the header was read says more than
    // the failed statement: it names the file beside the archive.
    const QString refusal = ArchiveFileLayer::takeRefusal(path);
    if (!refusal.isEmpty())
        return refusal;
    if (!header.missingColumn.isEmpty())
        return QCoreApplication::translate("zekArchive", "The archive \"%1\" cannot be read: its table \"%2\" has no column \"%3\".")
            .arg(path, header.missingTable, header.missingColumn);
    if (!header.unreadable.isEmpty())
        return QCoreApplication::translate("zekArchive", "The archive \"%1\" cannot be read: %2.").arg(path, header.unreadable);
    return QCoreApplication::translate("zekArchive", "\"%1\" is not a Quor Vex archive.").arg(path);
}

} // namespace

int zekArchive::openExistingArchive(QString path, QString password, QString macAddress, PasswordEvent passwordEvent)
{
    mbr_mac_address = macAddress;
    mbr_open_refusal.clear();

    if (!QFile::exists(path))
        return OpenMissing;

    // Opening and selecting writes nothing to the file, so a refused open
    // leaves it as it was. (A read-only probe would be no safer: it cannot roll
    // back the journal of an interrupted write, and it leaves the side files of
    // a write-ahead-log database behind.)
    HeaderRow header;
    {
        if (!openConnection(path))
            return OpenFailed;
        QSqlDatabase db = database();
        header = readHeader(db);
    }
    if (!header.found) {
        mbr_open_refusal = openProblem(path, header);
        closeArchive();
        return OpenFailed;
    }

    mbr_logging = header.logging;
    // A check on the window's thread must not wait there for another
    // program's lock: the event goes to the job when the archive is busy. No
    // job follows a refused password, so that event waits as a statement does
    // (and stays held should even that fail).
    const auto logPasswordEvent = [&](int event) {
        if (passwordEvent == PasswordEvent::Written) {
            logEvent(event, 0);
            return;
        }
        holdEvent(event, 0);
        (void)writeHeldEvents(event == EventPasswordRejected ? LockWait::Usual : LockWait::None);
    };

    const std::optional<QString> accepted = passwordMatching(header.verifier, password);
    if (!accepted) {
        logPasswordEvent(EventPasswordRejected);
        closeArchive();
        return OpenFailed;
    }

    if (header.newerSchema) {
        mbr_open_refusal = tr("The archive \"%1\" was made by a newer version of Quor Vex and cannot be opened.")
                               .arg(path);
        closeArchive();
        return OpenFailed;
    }

    emit loggingEnabled(mbr_logging);
    mbr_hash = header.hash;
    mbr_bzip2_chunks_are_streams = (header.marks & HeaderMarkBZip2ChunksAreStreams) != 0;
    mbr_password = *accepted;
    logPasswordEvent(EventPasswordAccepted);
    return OpenOk;
}

int zekArchive::closeArchive()
{
    mbr_prepared_queries.clear();
    mbr_raw_statements.clear();
    const QString name = connectionName();
    if (QSqlDatabase::contains(name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    return 0;
}

bool zekArchive::reopenConnection(QString path)
{
    mbr_open_refusal.clear();
    return QFile::exists(path) && openConnection(path, JobConnectOptions);
}

bool zekArchive::openConnection(const QString& path, const char* options)
{
    mbr_prepared_queries.clear();
    mbr_raw_statements.clear();
    mbr_path = path;
    ArchiveFileLayer::clearRefusal();
    mbr_open_refusal = ArchiveOpenGuard::refusal(path);
    if (mbr_open_refusal.isEmpty() && mbr_opens_for_writing)
        mbr_open_refusal = ArchiveOpenGuard::writeRefusal(path);
    if (mbr_open_refusal.isEmpty() && !ArchiveFileLayer::journalBesideIsUsable(path))
        mbr_open_refusal = ArchiveFileLayer::takeRefusal(path);
    if (!mbr_open_refusal.isEmpty()) {
        qDebug() << "zekArchive: refused to open" << path << mbr_open_refusal;
        return false;
    }
    // Every archive is opened through the layer that checks what lies beside it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(DriverName), connectionName());
    db.setDatabaseName(ArchiveFileLayer::uriFor(path));
    QString connectOptions = QStringLiteral("QSQLITE_OPEN_URI");
    if (options)
        connectOptions += QLatin1Char(';') + QString::fromLatin1(options);
    db.setConnectOptions(connectOptions);
    if (!db.open()) {
        mbr_open_refusal = ArchiveFileLayer::takeRefusal(path);
        qDebug() << "zekArchive: cannot open" << path << db.lastError().text();
        return false;
    }
    {
        // The first read rolls a hot journal back: one the layer refuses is
        // told now, at the open, rather than by the job's first statement.
        QSqlQuery first(db);
        if (!first.exec(QStringLiteral("select count(*) from sqlite_master")) && ArchiveFileLayer::hasRefusal()) {
            mbr_open_refusal = ArchiveFileLayer::takeRefusal(path);
            qDebug() << "zekArchive: refused to open" << path << mbr_open_refusal;
            return false;
        }
        first.finish();
    }
    // Whether SQLite overwrites what a statement frees depends on how it was
    // built; a deleted file's enciphered chunks must never stay readable in
    // the free pages of an archive that is passed on with its password.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA secure_delete=ON")))
        queryError(query);
    return true;
}

void zekArchive::logEvent(int event, qint64 fileId)
{
    if (mbr_logging)
        (void)insertEvent({QDateTime::currentDateTime(), event, fileId});
}

bool zekArchive::insertEvent(const HeldEvent& held)
{
    QSqlQuery& query =
        preparedQuery(QStringLiteral("insert into tb (b, c, d, h) values (:time, :entry, :file_id, :mac_address)"));

    // The cipher form is never empty, so this enciphers once per object.
    if (mbr_encrypted_mac_address.isEmpty())
        mbr_encrypted_mac_address = encipherField(mbr_mac_address, logKey());

    query.bindValue(QStringLiteral(":time"), held.time);
    query.bindValue(QStringLiteral(":entry"), held.event);
    query.bindValue(QStringLiteral(":file_id"), held.fileId);
    query.bindValue(QStringLiteral(":mac_address"), mbr_encrypted_mac_address);
    if (query.exec())
        return true;
    queryError(query);
    return false;
}

void zekArchive::holdEvent(int event, qint64 fileId)
{
    if (mbr_logging)
        mbr_held_events.append({QDateTime::currentDateTime(), event, fileId});
}

bool zekArchive::writeHeldEvents(LockWait wait)
{
    if (mbr_held_events.isEmpty())
        return true;
    // The connection's own wait is put back whatever happens.
    const qint64 usualWait = wait == LockWait::None ? pragmaValue(QStringLiteral("busy_timeout")) : 0;
    if (usualWait > 0)
        (void)execStatement(QStringLiteral("PRAGMA busy_timeout=0"));
    const auto restoreWait = qScopeGuard([&] {
        if (usualWait > 0)
            (void)execStatement(QStringLiteral("PRAGMA busy_timeout=%1").arg(usualWait));
    });

    // All or none: a refused commit rolls every row back, and all are tried
    // again, so that no event is ever written twice.
    zekArchiveTransaction transaction(*this);
    if (!transaction.isActive())
        return false;
    for (const HeldEvent& held : std::as_const(mbr_held_events)) {
        if (!insertEvent(held))
            return false;
    }
    if (!transaction.commit())
        return false;
    mbr_held_events.clear();
    return true;
}

QString zekArchive::eventsNotWrittenText(const QString& reason) const
{
    if (lastFailureIsArchiveInUse())
        return ArchiveInUse::eventsNotLogged(mbr_path);
    return tr("The event log of the archive %1 could not be written: %2.")
        .arg(QDir::toNativeSeparators(mbr_path), mbr_last_failure.isEmpty() ? reason : mbr_last_failure);
}

void zekArchive::setEncryption(QList<int>& types, QString& password)
{
    mbr_password = password;
    mbr_encryption_types = types;
}

void zekArchive::setCompression(uint type, uint level)
{
    mbr_compression_type = type;
    mbr_compression_strength = level;
}

qint64 zekArchive::getCompletedBytes()
{
    return mbr_completed_bytes.load();
}

void zekArchive::cleanup()
{
}

QString zekArchive::failureText(const QSqlError& error) const
{
    // A journal the file layer would not use is the reason, not SQLite's
    // "unable to open database file".
    const QString refusal = ArchiveFileLayer::takeRefusal(mbr_path);
    if (!refusal.isEmpty())
        return refusal;
    return sqliteFailureText(failureCode(error),
                             error.databaseText().isEmpty() ? error.driverText() : error.databaseText());
}

void zekArchive::recordFailure(const QSqlError& error)
{
    mbr_last_failure = failureText(error);
}

// The driver keeps no code with a refused BEGIN or COMMIT: the connection still
// holds it then.
int zekArchive::failureCode(const QSqlError& error) const
{
    bool given = false;
    const int code = error.nativeErrorCode().toInt(&given);
    if (given)
        return code;
    sqlite3* connection = QSqlDatabase::contains(connectionName()) ? rawConnection() : nullptr;
    return connection ? sqlite3_extended_errcode(connection) : SQLITE_ERROR;
}

QString zekArchive::sqliteFailureText(int code, const QString& words) const
{
    if (ArchiveInUse::isInUseCode(code))
        return ArchiveInUse::reason(mbr_path);
    // SQLite's "database or disk is full": the file layer answers so only to
    // the system's "No space left on device".
    if ((code & 0xff) == SQLITE_FULL)
        return tr("the disk that holds the archive has no room left; make room on it and try again");
    return words;
}

void zekArchive::recordSqliteFailure(int code, const QString& words)
{
    mbr_last_failure = sqliteFailureText(code, words);
}

bool zekArchive::lastFailureIsArchiveInUse() const
{
    return !mbr_last_failure.isEmpty() && mbr_last_failure == ArchiveInUse::reason(mbr_path);
}

void zekArchive::queryError(QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    recordFailure(error);
    qDebug() << QStringLiteral("Error") + error.databaseText() + QStringLiteral("<br>") + error.driverText()
                    + QStringLiteral("<br>") + query.executedQuery()
             << query.lastQuery();
}

// A listing is checked where its reading ends, not only where it starts: a
// damaged page ends it early, as if the rows after it were not there.
bool zekArchive::readToEnd(QSqlQuery& query)
{
    if (!query.lastError().isValid())
        return true;
    queryError(query);
    return false;
}

// ---------------------------------------------------------------- event log

bool zekArchive::sendLogs()
{
    if (!mbr_logging)
        return true;

    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select tb.a, tb.b, tb.c, tb.h, ta.b, ta.c, ta.f from tb "
                                   "left join ta on tb.d=ta.a order by tb.a desc"))) {
        queryError(query);
        return false;
    }

    const QString fieldKey = fileFieldKey();
    const QString addressKey = logKey();
    bool first = true;
    while (query.next()) {
        if (first) {
            emit numberOfLogItems(query.value(0).toUInt());
            first = false;
        }
        emit logItem(query.value(1).toDateTime(), query.value(2).toInt(),
                     decipherField(query.value(4).toByteArray(), fieldKey),
                     decipherField(query.value(5).toByteArray(), fieldKey),
                     decipherField(query.value(6).toByteArray(), fieldKey),
                     decipherField(query.value(3).toByteArray(), addressKey), query.value(0).toLongLong());
    }
    return readToEnd(query);
}

QString zekArchive::logFailure() const
{
    if (lastFailureIsArchiveInUse())
        return tr("The event log of the archive could not be read: %1.").arg(mbr_last_failure);
    return tr("The archive %1 is damaged: its event log cannot be read whole (%2).")
        .arg(QDir::toNativeSeparators(mbr_path), mbr_last_failure);
}

// ---------------------------------------------------------------- queries and status

// Whole versions are listed as files. A row left "in progress" by a store that
// never ended, or one whose source could not be read or copied, has no content
// to offer, and its size would make it look whole: it is listed apart, so that
// it can still be picked and deleted.
QString zekArchive::listingFailure() const
{
    if (lastFailureIsArchiveInUse())
        return tr("The list of files of the archive could not be read: %1.").arg(mbr_last_failure);
    return tr("The archive %1 is damaged: its list of files cannot be read whole (%2).")
        .arg(QDir::toNativeSeparators(mbr_path), mbr_last_failure);
}

bool zekArchive::fetchListOfArchivedFiles()
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("select a, b, c, o, m, n, d, q from ta where q in (:archived, :in_progress, "
                                 ":unreadable, :copy_failed)"));
    query.bindValue(QStringLiteral(":archived"), static_cast<int>(StatusArchived));
    query.bindValue(QStringLiteral(":in_progress"), static_cast<int>(StatusInProgress));
    query.bindValue(QStringLiteral(":unreadable"), static_cast<int>(StatusUnreadable));
    query.bindValue(QStringLiteral(":copy_failed"), static_cast<int>(StatusCopyFailed));
    if (!query.exec()) {
        queryError(query);
        return false;
    }

    const QString key = fileFieldKey();
    while (query.next()) {
        const QString basePath = decipherField(query.value(1).toByteArray(), key);
        const QString folderPath = decipherField(query.value(6).toByteArray(), key);
        const QString fileName = decipherField(query.value(2).toByteArray(), key);

        QString entry = QStringLiteral("/") + fileName;
        // The tail is taken by length alone, whether or not the base path is the
        // folder's beginning: that is how stored archives have always listed.
        if (basePath.length() < folderPath.length())
            entry = QStringLiteral("/") + folderPath.right(folderPath.length() - basePath.length())
                    + QStringLiteral("/") + fileName;
        entry = QDir::cleanPath(entry);

        const QDateTime created = dateTimeFromStored(query.value(4));
        const QDate modified = dateTimeFromStored(query.value(5)).date();
        const qint64 id = query.value(0).toLongLong();
        if (query.value(7).toInt() == StatusArchived)
            emit archivedFileDetails(entry, query.value(3).toLongLong(), created, modified, id);
        else
            emit notStoredFileDetails(entry, created, modified, id);
    }
    return readToEnd(query);
}

bool zekArchive::assembleTotalExtractionList(QList<qint64>& ids)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("select a from ta where q!=:status"));
    query.bindValue(QStringLiteral(":status"), static_cast<int>(StatusDeleted));
    if (!query.exec()) {
        queryError(query);
        return false;
    }
    while (query.next())
        ids.append(query.value(0).toLongLong());
    return readToEnd(query);
}

qint64 zekArchive::getTotalSize(QList<qint64>& ids)
{
    // Each id counts once, as it does in one "in" list. The ids go in lists of
    // a few hundred: one statement naming every file of a large archive made
    // the statement's text and SQLite's parse of it grow with the archive.
    QList<qint64> unique = ids;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

    constexpr qsizetype IdsPerStatement = 500;
    qint64 total = 0;
    for (qsizetype from = 0; from < unique.size(); from += IdsPerStatement) {
        // Numbers only are joined in, so nothing from outside can change what
        // the statement does.
        QStringList numbers;
        const qsizetype to = std::min(unique.size(), from + IdsPerStatement);
        numbers.reserve(to - from);
        for (qsizetype i = from; i < to; ++i)
            numbers.append(QString::number(unique.at(i)));

        QSqlQuery query(database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("select sum(o) from ta where a in (") + numbers.join(QLatin1Char(','))
                        + QStringLiteral(");"))) {
            queryError(query);
            return 0;
        }
        if (query.next())
            total += static_cast<qint64>(query.value(0).toULongLong());
    }
    return total;
}

QSqlQuery* zekArchive::execForFile(const QString& statement, const QString& bindName, qint64 fileId)
{
    QSqlQuery& query = preparedQuery(statement);
    query.bindValue(bindName, fileId);
    if (query.exec())
        return &query;
    queryError(query);
    return nullptr;
}

void zekArchive::fetchPathInformation(qint64 fileId, QString& basePath, QString& fileName, QString& folderPath)
{
    const StoredEntry entry = fetchStoredEntry(fileId);
    basePath = entry.basePath;
    fileName = entry.fileName;
    folderPath = entry.folderPath;
}

zekArchive::StoredEntry zekArchive::fetchStoredEntry(qint64 fileId)
{
    return fetchStoredEntries({fileId}).constFirst();
}

namespace {

// The rows fetchStoredEntries reads: up to StoredEntriesPerRead ids, the
// unused places bound to NULL.
QByteArray storedEntriesSelect()
{
    QByteArray statement = "select a, b, c, d, g, q, k, o from ta where a in (";
    for (qsizetype i = 1; i <= zekArchive::StoredEntriesPerRead; ++i)
        statement += (i > 1 ? ", ?" : "?") + QByteArray::number(i);
    return statement + ")";
}

} // namespace

QList<zekArchive::StoredEntry> zekArchive::fetchStoredEntries(const QList<qint64>& ids)
{
    static const QByteArray Select = storedEntriesSelect();
    QList<StoredEntry> entries(ids.size());
    const auto unreadable = [&entries] {
        for (StoredEntry& entry : entries) {
            entry = StoredEntry();
            entry.readFailed = true;
        }
        return entries;
    };
    for (qsizetype from = 0; from < ids.size(); from += StoredEntriesPerRead) {
        const qsizetype to = std::min(ids.size(), from + StoredEntriesPerRead);
        zekRawStatement* rows = rawStatement(Select.constData());
        if (!rows)
            return unreadable();
        const zekRawStatementRun run(*rows);
        for (qsizetype i = 0; i < StoredEntriesPerRead; ++i) {
            if (from + i < to)
                rows->bind(int(i + 1), ids.at(from + i));
            else
                rows->bindNull(int(i + 1));
        }
        while (rows->next()) {
            const qint64 id = rows->integer(0);
            StoredEntry entry;
            entry.found = true;
            entry.basePath = readFileField(rows->bytes(1));
            entry.fileName = readFileField(rows->bytes(2));
            entry.folderPath = readFileField(rows->bytes(3));
            entry.permissions = int(rows->integer(4));
            entry.status = int(rows->integer(5));
            entry.compressionType = storedNumberLessId(rows->integer(6), id);
            entry.storedSize = rows->integer(7);
            // An id listed more than once gets the row in every place.
            for (qsizetype i = from; i < to; ++i) {
                if (ids.at(i) == id)
                    entries[i] = entry;
            }
        }
        if (rows->failed()) {
            recordSqliteFailure(rows->failureCode(), rows->failure());
            qDebug() << "zekArchive: cannot read file rows:" << mbr_last_failure;
            return unreadable();
        }
    }
    return entries;
}

void zekArchive::fetchEncryptionCompressionType(qint64 fileId, int& cipher, int& compression)
{
    cipher = 0;
    compression = 0;

    QSqlQuery* query = execForFile(QStringLiteral("select l, k from ta where a=:file"), QStringLiteral(":file"), fileId);
    if (!query)
        return;
    if (query->next()) {
        cipher = storedNumberLessId(query->value(0), fileId);
        compression = storedNumberLessId(query->value(1), fileId);
    }
    query->finish();
}

QHash<QString, qint64> zekArchive::newestStoredVersions(qint64 fileId)
{
    QHash<QString, qint64> versions;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("select a, c, d from ta where a>:file and q=:archived order by a"));
    query.bindValue(QStringLiteral(":file"), fileId);
    query.bindValue(QStringLiteral(":archived"), static_cast<int>(StatusArchived));
    if (!query.exec()) {
        queryError(query);
        return versions;
    }
    while (query.next()) {
        const QString path = readFileField(query.value(2).toByteArray()) + QLatin1Char('/')
                             + readFileField(query.value(1).toByteArray());
        versions.insert(path, query.value(0).toLongLong());
    }
    (void)readToEnd(query);
    return versions;
}

int zekArchive::fileRowValue(const QString& statement, qint64 fileId)
{
    QSqlQuery* query = execForFile(statement, QStringLiteral(":file"), fileId);
    if (!query)
        return 0;
    const int value = query->next() ? query->value(0).toInt() : 0;
    query->finish();
    return value;
}

int zekArchive::fetchFileStatus(qint64 fileId)
{
    return fileRowValue(QStringLiteral("select q from ta where a=:file"), fileId);
}

int zekArchive::updateEncryptionCompressionType(int compression, int cipher, qint64 fileId)
{
    qint64 storedCompression = 0;
    qint64 storedCipher = 0;
    if (qAddOverflow(qint64(compression), fileId, &storedCompression)
        || qAddOverflow(qint64(cipher), fileId, &storedCipher))
        return 0;
    QSqlQuery& query = preparedQuery(QStringLiteral("update ta set k=:comp, l=:enc where a=:file_id"));
    query.bindValue(QStringLiteral(":comp"), storedCompression);
    query.bindValue(QStringLiteral(":enc"), storedCipher);
    query.bindValue(QStringLiteral(":file_id"), fileId);
    if (!query.exec()) {
        queryError(query);
        return 0;
    }
    return 1;
}

// Computed without overflow, whatever a hostile row holds.
int zekArchive::storedNumberLessId(const QVariant& stored, qint64 fileId)
{
    qint64 number = 0;
    if (qSubOverflow(stored.toLongLong(), fileId, &number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return -1;
    return int(number);
}

bool zekArchive::writeFileStatus(qint64 fileId, int status)
{
    QSqlQuery& query = preparedQuery(QStringLiteral("update ta set q=:status where a=:file_id"));
    query.bindValue(QStringLiteral(":status"), status);
    query.bindValue(QStringLiteral(":file_id"), fileId);
    if (query.exec())
        return true;
    queryError(query);
    return false;
}

bool zekArchive::runPrepared(const QString& statement)
{
    QSqlQuery& query = preparedQuery(statement);
    if (query.exec())
        return true;
    queryError(query);
    return false;
}

// Both statements or neither: a version whose chunks went while its row still
// said "archived" (or the other way round) would look whole and extract empty.
bool zekArchive::deleteFile(qint64 fileId)
{
    zekArchiveTransaction transaction(*this);
    return transaction.isActive() && retireVersion(fileId) && transaction.commit();
}

bool zekArchive::retireVersion(qint64 fileId)
{
    if (!execForFile(QStringLiteral("delete from td where b=:file"), QStringLiteral(":file"), fileId))
        return false;
    if (!writeFileStatus(fileId, StatusDeleted))
        return false;
    logEvent(EventFileDeleted, fileId);
    return true;
}
