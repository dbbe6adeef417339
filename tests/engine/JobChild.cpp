// One job run in a process of its own, set up as the program's main sets up
// its process, for the tests that kill that process or limit its file size.
//
//   quorvex_job_child [--no-setup] [--hidden-names] extract ARCHIVE PASSWORD DEST
//   quorvex_job_child [--no-setup] create SOURCE PASSWORD OUTFOLDER
//
// Prints "progress N of T" whenever the job's byte count grows, "peak rss R
// vm V" (the process's peak resident memory and address space in KiB, once
// the job ended), one "failure: TEXT" for each failure text the job recorded,
// then "done", and exits 0. --no-setup leaves the process as it was started; --hidden-names
// writes extracted files the way of file systems without unnamed files.

#include "JobHarness.h"

#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "fs/ExtractedFile.h"
#include "engine/ProcessSetup.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace JobHarness;

namespace {

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The value in KiB of a "Name:   N kB" line of /proc/self/status; -1 when missing.
qint64 statusKibibytes(const QByteArray& status, const QByteArray& name)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int runReporting(EngineClass& job)
{
    qint64 reported = -1;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const qint64 done = job.mbr_archive.getCompletedBytes();
        if (done != reported)
            say(QStringLiteral("progress %1 of %2").arg(done).arg(job.mbr_total_bytes.load()));
        reported = done;
    });
    progress.start(2);
    if (!runJob(job, 600000))
        say(QStringLiteral("failure: the job did not end in time"));
    QFile status(QStringLiteral("/proc/self/status"));
    const QByteArray facts = status.open(QIODevice::ReadOnly) ? status.readAll() : QByteArray();
    say(QStringLiteral("peak rss %1 vm %2").arg(statusKibibytes(facts, "VmHWM")).arg(statusKibibytes(facts, "VmPeak")));
    for (const QString& failure : job.errors())
        say(QStringLiteral("failure: ") + failure);
    say(QStringLiteral("done"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool setUp = true;
    bool hiddenNames = false;
    for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
        setUp = setUp && std::strcmp(argv[first], "--no-setup") != 0;
        hiddenNames = hiddenNames || std::strcmp(argv[first], "--hidden-names") == 0;
    }
    if (setUp)
        ProcessSetup::prepareProcess();
    QCoreApplication app(argc, argv);
    if (argc - first != 4)
        return 2;
    const QString command = QString::fromLocal8Bit(argv[first]);
    const QString path = QString::fromLocal8Bit(argv[first + 1]);
    const QString password = QString::fromLocal8Bit(argv[first + 2]);
    const QString folder = QString::fromLocal8Bit(argv[first + 3]);
    ExtractedFile::setUnnamedFilesAllowed(!hiddenNames);

    auto prefs = makePreferences(folder);
    prefs->mbr_chunk = 20;
    if (command == QLatin1String("extract")) {
        auto job = extractJob(prefs.get(), path, password, folder);
        if (!job)
            return 3;
        return runReporting(*job);
    }
    if (command == QLatin1String("create")) {
        EncryptionClass job;
        job.setPreferences(prefs.get());
        job.mbr_targets = {path};
        job.mbr_password = password;
        return runReporting(job);
    }
    return 2;
}
