// qv-bench: runs the real jobs on their threads, with no window and without the
// user's settings, and reports how fast they went.
//
//   qv-bench create --output FOLDER --password P [--compression 0|1|2] [--strength 1|9]
//                   [--chunk 8..20] [--ciphers 5,1,10] [--logging] PATH...
//   qv-bench extract --output FOLDER --password P ARCHIVE
//   qv-bench delete --password P --name NAME ARCHIVE
//   qv-bench freshen --password P ARCHIVE
//   qv-bench add --password P [--compression 0|1|2] [--strength 1|9] [--chunk 8..20]
//                [--ciphers 5,1,10] ARCHIVE PATH...

#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "archive/zekArchive.h"
#include "engine/MessagePrompt.h"
#include "engine/ProcessSetup.h"
#include "preferences/PreferencesModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage(const QString& problem = QString())
{
    if (!problem.isEmpty())
        err() << "qv-bench: " << problem << "\n";
    err() << "usage: qv-bench create --output FOLDER --password P [--compression 0|1|2] [--strength 1|9]\n"
             "                       [--chunk 8..20] [--ciphers 5,1,10] [--logging] PATH...\n"
             "       qv-bench extract --output FOLDER --password P ARCHIVE\n"
             "       qv-bench delete --password P --name NAME ARCHIVE\n"
             "       qv-bench freshen --password P ARCHIVE\n"
             "       qv-bench add --password P [--compression 0|1|2] [--strength 1|9] [--chunk 8..20]\n"
             "                    [--ciphers 5,1,10] ARCHIVE PATH...\n";
    err().flush();
    return 2;
}

struct Options {
    QString command;
    QString output;
    QString password;
    bool havePassword = false;
    // An empty settings store's values.
    int compression = 1;
    int strength = 1;
    int chunk = 20;
    QList<int> ciphers{5, 1, 10, 14, 7, 2, 12, 13, 9};
    bool logging = false;
    QString name;
    QStringList paths;
};

std::optional<int> wholeNumber(const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// Returns the exit code to end with, or -1 when the options are fine.
int parse(const QStringList& args, Options& options)
{
    if (args.size() < 2)
        return usage();
    options.command = args.at(1);
    if (options.command != QLatin1String("create") && options.command != QLatin1String("extract")
        && options.command != QLatin1String("delete") && options.command != QLatin1String("freshen")
        && options.command != QLatin1String("add"))
        return usage(QStringLiteral("unknown command %1").arg(options.command));
    const bool adding = options.command == QLatin1String("add");
    // The options of what is stored: a new archive's, or the chunks an add stores.
    const bool create = options.command == QLatin1String("create") || adding;
    const bool deleting = options.command == QLatin1String("delete");
    // Neither delete, freshen nor add writes anywhere but in the archive.
    const bool inPlace = deleting || options.command == QLatin1String("freshen") || adding;

    for (int i = 2; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--")) {
            options.paths += args.mid(i + 1);
            break;
        }
        if (arg == QLatin1String("--logging") && create && !adding) {
            options.logging = true;
            continue;
        }
        if (!arg.startsWith(QLatin1String("--"))) {
            options.paths.append(arg);
            continue;
        }
        if (!hasValue)
            return usage(QStringLiteral("%1 needs a value").arg(arg));
        const QString value = args.at(++i);
        if (arg == QLatin1String("--output") && !inPlace) {
            options.output = value;
        } else if (arg == QLatin1String("--name") && deleting) {
            options.name = value;
        } else if (arg == QLatin1String("--password")) {
            options.password = value;
            options.havePassword = true;
        } else if (arg == QLatin1String("--compression") && create) {
            const auto v = wholeNumber(value, 0, 2);
            if (!v)
                return usage(QStringLiteral("--compression takes 0, 1 or 2"));
            options.compression = *v;
        } else if (arg == QLatin1String("--strength") && create) {
            const auto v = wholeNumber(value, 1, 9);
            if (!v || (*v != 1 && *v != 9))
                return usage(QStringLiteral("--strength takes 1 or 9"));
            options.strength = *v;
        } else if (arg == QLatin1String("--chunk") && create) {
            const auto v = wholeNumber(value, ChunkExponentMin, ChunkExponentMax);
            if (!v)
                return usage(QStringLiteral("--chunk takes 8 to 20"));
            options.chunk = *v;
        } else if (arg == QLatin1String("--ciphers") && create) {
            options.ciphers.clear();
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const auto v = wholeNumber(part.trimmed(), 0, 14);
                if (!v)
                    return usage(QStringLiteral("--ciphers takes cipher numbers 0 to 14, separated by commas"));
                options.ciphers.append(*v);
            }
        } else {
            return usage(QStringLiteral("unknown option %1").arg(arg));
        }
    }

    if (options.output.isEmpty() && !inPlace)
        return usage(QStringLiteral("--output is required"));
    if (options.name.isEmpty() && deleting)
        return usage(QStringLiteral("--name is required"));
    if (!options.havePassword)
        return usage(QStringLiteral("--password is required"));
    if (options.paths.isEmpty())
        return usage(create && !adding ? QStringLiteral("no PATH given") : QStringLiteral("no ARCHIVE given"));
    if (adding && options.paths.size() < 2)
        return usage(QStringLiteral("no PATH given"));
    if (!create && options.paths.size() != 1)
        return usage(QStringLiteral("%1 takes exactly one ARCHIVE").arg(options.command));
    return -1;
}

// Starts the job on its thread and spins the event loop until it has finished.
double runJob(EngineClass& job)
{
    QEventLoop loop;
    QObject::connect(&job, &QThread::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    job.start();
    // finished() comes queued from the job's thread, so it cannot be missed here.
    loop.exec();
    job.wait();
    return double(clock.nsecsElapsed()) / 1e9;
}

void report(qint64 bytes, double seconds)
{
    out() << "bytes: " << bytes << "\n";
    out() << "seconds: " << QString::number(seconds, 'f', 3) << "\n";
    const double mbps = seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0;
    out() << "MBps: " << QString::number(mbps, 'f', 2) << "\n";
}

int printFailures(const QStringList& failures)
{
    for (const QString& text : failures)
        out() << "failure: " << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
    return failures.isEmpty() ? 0 : 1;
}

// The failures of a job whose archive did not open; a refused open already
// said why, and no password would have helped there.
void reportFailedOpen(const EngineClass& job)
{
    printFailures(job.errors());
    if (job.mbr_archive.openRefusal().isEmpty())
        out() << "failure: the archive could not be opened with this password\n";
}

void applyOptions(PreferencesModel& prefs, const Options& options)
{
    // Never read or write the user's settings store: the model starts from the
    // values of an empty store, set here by hand.
    prefs.mbr_save_on_exit = false;
    prefs.mbr_compression_type = options.compression;
    prefs.mbr_compression_strength = options.strength;
    prefs.mbr_chunk = options.chunk;
    prefs.mbr_encryption_types = options.ciphers;
    prefs.mbr_logging = options.logging;
    prefs.mbr_passphrase.clear();
    prefs.mbr_store_passphrase = false;
    prefs.mbr_destination_preference = DestDiffDirectory;
    prefs.mbr_specific_location = options.output;
}

int create(PreferencesModel& prefs, const Options& options)
{
    EncryptionClass job;
    job.setPreferences(&prefs);
    job.mbr_targets = options.paths;
    job.mbr_password = options.password;
    job.mbr_destination = options.output;

    const double seconds = runJob(job);
    const QString archive = job.savedArchivePath();
    if (!archive.isEmpty())
        out() << "archive: " << archive << "\n";
    report(job.mbr_total_bytes, seconds);
    int status = printFailures(job.errors());
    if (archive.isEmpty()) {
        out() << "failure: no archive was saved\n";
        status = 1;
    }
    return status;
}

int extract(PreferencesModel& prefs, const Options& options)
{
    DecryptionClass job;
    job.setPreferences(&prefs);
    job.mbr_password = options.password;
    job.mbr_destination = options.output;

    const QString archive = options.paths.first();
    if (!job.authenticate(archive, options.password)) {
        reportFailedOpen(job);
        return 1;
    }
    job.setTargetList(QList<qint64>());

    const double seconds = runJob(job);
    report(job.mbr_total_bytes, seconds);
    int status = printFailures(job.errors());
    if (job.outputFolder().isEmpty() || !QFileInfo(job.outputFolder()).isDir()) {
        out() << "failure: nothing was extracted\n";
        status = 1;
    }
    return status;
}

// The byte counts of this process, every thread included, from
// /proc/self/io: rchar and wchar (bytes asked of read() and handed to
// write()), read_bytes and write_bytes (bytes fetched from and sent to the
// storage layer); -1 when unknown.
struct ProcessIo
{
    qint64 rchar = -1;
    qint64 readBytes = -1;
    qint64 wchar = -1;
    qint64 writeBytes = -1;
};

ProcessIo processIoSoFar()
{
    ProcessIo counts;
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray& line : io.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        const qint64 value = line.mid(colon + 1).trimmed().toLongLong();
        if (name == "rchar")
            counts.rchar = value;
        else if (name == "read_bytes")
            counts.readBytes = value;
        else if (name == "wchar")
            counts.wchar = value;
        else if (name == "write_bytes")
            counts.writeBytes = value;
    }
    return counts;
}

// The ids of the listed whole versions whose stored file name is name.
QList<qint64> idsNamed(const QString& archivePath, const QString& password, const QString& name)
{
    QList<qint64> ids;
    zekArchive archive;
    if (archive.openExistingArchive(archivePath, password, QString()) != OpenOk)
        return ids;
    QObject::connect(&archive, &zekArchive::archivedFileDetails, &archive,
                     [&](const QString& entry, qint64, const QDateTime&, const QDate&, qint64 id) {
                         if (QFileInfo(entry).fileName() == name)
                             ids.append(id);
                     });
    archive.fetchListOfArchivedFiles();
    return ids;
}

// Readies job to work on the archive the options name; false, with the
// failure reported, when the archive does not open with their password.
bool openForJob(EngineClass& job, PreferencesModel& prefs, const Options& options)
{
    job.setPreferences(&prefs);
    job.mbr_password = options.password;
    if (job.authenticate(options.paths.first(), options.password))
        return true;
    reportFailedOpen(job);
    return false;
}

// Runs a job that changes the archive itself, and says how it grew or shrank.
int runInPlace(EngineClass& job, const QString& archive)
{
    const qint64 sizeBefore = QFileInfo(archive).size();
    const ProcessIo before = processIoSoFar();
    const double seconds = runJob(job);
    const ProcessIo after = processIoSoFar();
    report(job.mbr_total_bytes, seconds);
    out() << "archive bytes before: " << sizeBefore << "\n";
    out() << "archive bytes after: " << QFileInfo(archive).size() << "\n";
    out() << "journal left: " << (QFileInfo::exists(archive + QStringLiteral("-journal")) ? "yes" : "no") << "\n";
    out() << "written (wchar): " << after.wchar - before.wchar << "\n";
    out() << "written (write_bytes): " << after.writeBytes - before.writeBytes << "\n";
    return printFailures(job.errors());
}

int deleteNamed(PreferencesModel& prefs, const Options& options)
{
    const QString archive = options.paths.first();
    DeleteClass job;
    if (!openForJob(job, prefs, options))
        return 1;

    const QList<qint64> ids = idsNamed(archive, options.password, options.name);
    if (ids.isEmpty()) {
        out() << "failure: no stored file is named " << options.name << "\n";
        return 1;
    }
    job.setTargetList(ids);

    return runInPlace(job, archive);
}

// Adds the paths to the archive in place, as the archive browser's add does.
int addTo(PreferencesModel& prefs, const Options& options)
{
    EncryptionClass job;
    job.mbr_targets = options.paths.mid(1);
    if (!openForJob(job, prefs, options))
        return 1;
    return runInPlace(job, options.paths.first());
}

int freshen(PreferencesModel& prefs, const Options& options)
{
    FreshenClass job;
    if (!openForJob(job, prefs, options))
        return 1;
    job.setTargetList(QList<qint64>());

    const ProcessIo before = processIoSoFar();
    const double seconds = runJob(job);
    const ProcessIo after = processIoSoFar();
    report(job.mbr_total_bytes, seconds);
    out() << "completed bytes: " << job.mbr_archive.getCompletedBytes() << "\n";
    out() << "read (rchar): " << after.rchar - before.rchar << "\n";
    out() << "read (read_bytes): " << after.readBytes - before.readBytes << "\n";
    out() << "written (wchar): " << after.wchar - before.wchar << "\n";
    return printFailures(job.errors());
}

} // namespace

int main(int argc, char** argv)
{
    ProcessSetup::prepareProcess();
    QCoreApplication app(argc, argv);
    // No window: a box the engine would show goes to stderr instead.
    MessagePrompt::setHandler([](MessagePrompt::Kind, QWidget*, const QString& title, const QString& text) {
        err() << title << ": " << text << "\n";
        err().flush();
    });

    Options options;
    const int bad = parse(app.arguments(), options);
    if (bad >= 0)
        return bad;

    PreferencesModel prefs;
    applyOptions(prefs, options);
    int status = 0;
    if (options.command == QLatin1String("create"))
        status = create(prefs, options);
    else if (options.command == QLatin1String("extract"))
        status = extract(prefs, options);
    else if (options.command == QLatin1String("freshen"))
        status = freshen(prefs, options);
    else if (options.command == QLatin1String("add"))
        status = addTo(prefs, options);
    else
        status = deleteNamed(prefs, options);
    out().flush();
    return status;
}
