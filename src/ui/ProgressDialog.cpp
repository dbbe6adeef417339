#include "ui/ProgressDialog.h"

#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "engine/EngineClass.h"
#include "engine/MessagePrompt.h"
#include "ui/WindowLook.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

EngineClass* makeJob(int mode, QObject* parent)
{
    switch (mode) {
    case ModeEncrypt:
        return new EncryptionClass(parent);
    case ModeFreshen:
        return new FreshenClass(parent);
    case ModeDelete:
        return new DeleteClass(parent);
    default:
        return new DecryptionClass(parent);
    }
}

// Each dialog says what its job does; the form's own title named nothing.
QString titleFor(int mode)
{
    switch (mode) {
    case ModeEncrypt:
        return ProgressDialog::tr("Creating Archive");
    case ModeFreshen:
        return ProgressDialog::tr("Refreshing Archive");
    case ModeDelete:
        return ProgressDialog::tr("Deleting Files");
    default:
        return ProgressDialog::tr("Extracting Archive");
    }
}

// Qt 6 aborts the program when a running QThread is deleted: ask the job to
// stop and wait for it first. Also covers a job whose finished() arrived while
// its thread was still winding down.
void stopAndDelete(EngineClass* job)
{
    if (!job)
        return;
    job->stopAndWait();
    delete job;
}

} // namespace

ProgressDialog::ProgressDialog(int mode, QWidget* parent)
    : QDialog(parent)
    , mbr_mode(mode)
{
    mbr_engine = makeJob(mode, this);
    applyBrushedMetalLook(this);
    setupUi(this);
    setWindowTitle(titleFor(mode));
    message->setText(QString());
    file->setText(QString());
    progressBar->setValue(0);

    connect(abortButton, &QPushButton::clicked, this, &ProgressDialog::cancelOperation);
    connect(mbr_engine, &QThread::finished, this, &ProgressDialog::setDone);
    connect(&mbr_timer, &QTimer::timeout, this, &ProgressDialog::updateProgress);
    connect(mbr_engine, &EngineClass::setStatus, this, &ProgressDialog::setStatus);
    connect(mbr_engine, &EngineClass::setFile, this, &ProgressDialog::setFileName);

    mbr_timer.start(100);
}

ProgressDialog::~ProgressDialog()
{
    stopAndDelete(std::exchange(mbr_engine, nullptr));
}

bool ProgressDialog::setPreferences(PreferencesModel* prefs)
{
    return mbr_engine ? mbr_engine->setPreferences(prefs) : false;
}

void ProgressDialog::setTargets(QStringList& targets)
{
    if (!mbr_engine)
        return;
    mbr_engine->mbr_targets = targets;
}

void ProgressDialog::setPassword(QString password)
{
    if (mbr_engine)
        mbr_engine->mbr_password = password;
}

void ProgressDialog::setDestinationPath(QString destination)
{
    if (mbr_engine)
        mbr_engine->mbr_destination = destination;
}

void ProgressDialog::setTargetList(QList<qint64> ids)
{
    if (auto* job = dynamic_cast<DecryptionClass*>(mbr_engine))
        job->setTargetList(ids);
}

void ProgressDialog::doEncrypt()
{
    startJob();
}

void ProgressDialog::doDecrypt()
{
    startJob();
}

void ProgressDialog::doRefresh()
{
    startJob();
}

void ProgressDialog::doDelete()
{
    startJob();
}

void ProgressDialog::startJob()
{
    if (!mbr_engine || mbr_engine->isRunning())
        return;
    // Wrong passwords tried before the start (authenticate) leave texts behind
    // too; only what the job itself reports afterwards is a failure of the job.
    mbr_errors_at_start = int(mbr_engine->mbr_errors.size());
    mbr_started = true;
    mbr_engine->start();
}

void ProgressDialog::setStatus(QString text)
{
    message->setText(text);
}

void ProgressDialog::setFileName(QString text)
{
    file->setText(text);
}

void ProgressDialog::updateProgress()
{
    if (!mbr_engine) {
        mbr_timer.stop();
        return;
    }
    // A file that grew after the walk measured it raises the total by what
    // its read found beyond that.
    const qint64 total = mbr_engine->totalBytes();
    const qint64 completed = mbr_engine->mbr_archive.getCompletedBytes();
    if (total == 0)
        return;
    progressBar->setMaximum(100);
    // Never past full, should a total the walk corrected downwards fall
    // behind what was done.
    progressBar->setValue(int(std::min<qint64>(completed * 100 / total, 100)));
}

void ProgressDialog::cancelOperation()
{
    mbr_user_aborted = true;
    if (mbr_engine && mbr_engine->isRunning()) {
        mbr_engine->cancelOperation();
        return;
    }
    setDone();
}

void ProgressDialog::reject()
{
    // Hidden, a running job went on out of sight with no way left to stop it.
    cancelOperation();
}

void ProgressDialog::setDone()
{
    // Taken out first: while the failure box below runs its own event loop,
    // a timer tick or a second call must find the job gone.
    EngineClass* job = std::exchange(mbr_engine, nullptr);
    if (job && mbr_started && !mbr_user_aborted) {
        job->wait();
        const QStringList failures = job->mbr_errors.mid(mbr_errors_at_start);
        if (!failures.isEmpty()) {
            // A failed archive or extraction must not pass for a finished one.
            QPointer<ProgressDialog> alive(this);
            MessagePrompt::critical(this, tr("Quor Vex"), failures.join(QLatin1Char('\n')));
            if (!alive)
                return; // the owner deleted the dialog, and the job with it
        }
    }
    stopAndDelete(job);
    mbr_done = true;
    accept();
}
