/*
 * Drives ProgressDialog through its setters and its members directly. It checks which job each
 * mode builds, how settings reach that job, how the bar's percentage is worked out, and how the
 * dialog ends after success, failure, abort or deletion. Before each test, init builds a fresh
 * temporary folder, preferences and a PromptRecorder, and cleanup tears them down again, so no
 * test sees another's files or recorded boxes. The end-to-end tests run real jobs through
 * makeArchive and startLongEncryption and wait on mbr_done, with JobTimeoutMs as the limit.
 * mbr_watched and mbr_done_at_box let the recorder note, for each box, whether the dialog had
 * already finished.
 */
#include "ui/ProgressDialog.h"

#include "PromptRecorder.h"
#include "TestFiles.h"

#include "engine/DecryptionClass.h"
#include "engine/EncryptionClass.h"
#include "engine/EngineClass.h"
#include "engine/MessagePrompt.h"
#include "preferences/PreferencesModel.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestFiles::archivesIn;
using TestFiles::randomBytes;
using TestFiles::writeFile;

namespace {

// Upper bound in milliseconds (five minutes) for waiting on a real job. qWaitFor and
// QTRY_VERIFY_WITH_TIMEOUT return as soon as their condition holds, so this only matters when a
// job hangs.
constexpr int JobTimeoutMs = 300000;

// Settings as an empty store would give them, kept off the disk, with small
// chunks so that a file spans several and a cancel is noticed quickly.
void setUpPreferences(PreferencesModel& prefs, const QString& destination)
{
    prefs.mbr_chunk = 16;
    prefs.mbr_compression_type = 1;
    prefs.mbr_compression_strength = 1;
    prefs.mbr_encryption_types = {0};
    prefs.mbr_passphrase.clear();
    // Output goes to the given folder rather than beside the sources, so archivesIn on that folder
    // sees only what the job wrote.
    prefs.mbr_destination_preference = DestDiffDirectory;
    prefs.mbr_specific_location = destination;
    prefs.mbr_logging = false;
}

} // namespace

class tst_ProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buildsOneJobPerMode_data();
    void buildsOneJobPerMode();
    void setTargetListReachesOnlyJobsThatTakeIt();
    void percentage_data();
    void percentage();
    void timerStopsOnTheTickAfterDone();

    void abortBeforeStartRemovesTheJobAtOnce();
    void encryptsAndExtractsFilesEndToEnd();
    void failureTextsAreShownBeforeDone();
    void abortDuringALongJobWaitsForItsThread_data();
    void abortDuringALongJobWaitsForItsThread();
    void deletingTheDialogWhileItsJobRunsStopsAndWaits();

private:
    // A running encryption of many megabytes, for the abort tests.
    ProgressDialog* startLongEncryption(QWidget* owner);
    QString makeArchive(const QMap<QString, QByteArray>& files, const QString& password);

    // Owned raw pointers, created in init and deleted in cleanup, which also sets them back to
    // null between tests.
    QTemporaryDir* mbr_dir = nullptr;
    PreferencesModel* mbr_prefs = nullptr;
    // Replaced in every init, so a box recorded in one test never counts in another.
    std::unique_ptr<PromptRecorder> mbr_prompts;
    // For each box, whether the watched dialog was already done when it was asked for.
    QList<bool> mbr_done_at_box;
    // A QPointer, so the recorder's callback reads null rather than a dangling dialog once the
    // watched dialog is deleted. Tests set it before starting the job they want observed.
    QPointer<ProgressDialog> mbr_watched;
};

void tst_ProgressDialog::init()
{
    // Each test gets a fresh temporary folder holding an out subfolder, which setUpPreferences
    // names as the destination. QVERIFY ends the test early if either cannot be made.
    mbr_dir = new QTemporaryDir;
    QVERIFY(mbr_dir->isValid());
    QVERIFY(QDir().mkpath(mbr_dir->filePath(QStringLiteral("out"))));
    mbr_prefs = new PreferencesModel;
    setUpPreferences(*mbr_prefs, mbr_dir->filePath(QStringLiteral("out")));
    mbr_done_at_box.clear();
    // Each recorded box appends one flag, true only when a dialog is watched and its mbr_done was
    // already set as the box appeared. failureTextsAreShownBeforeDone uses this to prove the box
    // came first.
    mbr_prompts = std::make_unique<PromptRecorder>(
        [this](const RecordedBox&) { mbr_done_at_box << (mbr_watched && mbr_watched->mbr_done); });
}

void tst_ProgressDialog::cleanup()
{
    // The recorder goes first, then the preferences, then the temporary folder, whose deletion
    // removes everything the test wrote under it.
    mbr_prompts.reset();
    delete mbr_prefs;
    mbr_prefs = nullptr;
    delete mbr_dir;
    mbr_dir = nullptr;
}

// Each row pairs a mode with the job class the dialog must build and its window title. The rows
// for 7 and -1 show that these unmatched values fall back to the decryption job.
void tst_ProgressDialog::buildsOneJobPerMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("jobClass");
    QTest::addColumn<QString>("title");
    QTest::newRow("encrypt") << int(ModeEncrypt) << "EncryptionClass" << "Creating Archive";
    QTest::newRow("decrypt") << int(ModeDecrypt) << "DecryptionClass" << "Extracting Archive";
    QTest::newRow("freshen") << int(ModeFreshen) << "FreshenClass" << "Refreshing Archive";
    QTest::newRow("delete") << int(ModeDelete) << "DeleteClass" << "Deleting Files";
    QTest::newRow("mode 7") << 7 << "DecryptionClass" << "Extracting Archive";
    QTest::newRow("negative mode") << -1 << "DecryptionClass" << "Extracting Archive";
}

void tst_ProgressDialog::buildsOneJobPerMode()
{
    QFETCH(int, mode);
    QFETCH(QString, jobClass);
    QFETCH(QString, title);

    ProgressDialog dialog(mode, nullptr);
    // State straight after construction: the job exists, it is a child of the dialog so it is
    // destroyed with it, nothing is done yet, and a 100 ms timer is already running.
    QVERIFY(dialog.mbr_engine);
    QCOMPARE(QString::fromLatin1(dialog.mbr_engine->metaObject()->className()), jobClass);
    QCOMPARE(dialog.mbr_engine->parent(), &dialog);
    QCOMPARE(dialog.mbr_mode, mode);
    QVERIFY(!dialog.mbr_done);
    QVERIFY(dialog.mbr_timer.isActive());
    QCOMPARE(dialog.mbr_timer.interval(), 100);
    // Titled by its job from the start: the browser's dialogs never get targets.
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.size(), QSize(395, 134));
    // Minimum equals maximum, so the dialog keeps its fixed 395 by 134 size.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.message->text().isEmpty());
    QVERIFY(dialog.file->text().isEmpty());
    QCOMPARE(dialog.progressBar->value(), 0);
    QCOMPARE(dialog.abortButton->text(), QStringLiteral("Abort"));

    // After construction, each setter must hand its value unchanged to the job, and setTargets
    // must leave the title as it was.
    QVERIFY(dialog.setPreferences(mbr_prefs));
    QStringList targets{mbr_dir->filePath(QStringLiteral("x"))};
    dialog.setTargets(targets);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.mbr_engine->mbr_targets, targets);
    dialog.setPassword(QStringLiteral("pw"));
    dialog.setDestinationPath(QStringLiteral("/somewhere"));
    QCOMPARE(dialog.mbr_engine->mbr_password, QStringLiteral("pw"));
    QCOMPARE(dialog.mbr_engine->mbr_destination, QStringLiteral("/somewhere"));
}

// The id list reaches only the delete job. An encryption dialog accepts the call, but its job's
// mbr_target_ids stays empty.
void tst_ProgressDialog::setTargetListReachesOnlyJobsThatTakeIt()
{
    ProgressDialog encrypt(ModeEncrypt, nullptr);
    encrypt.setTargetList({1, 2});
    QVERIFY(encrypt.mbr_engine->mbr_target_ids.isEmpty());

    ProgressDialog remove(ModeDelete, nullptr);
    remove.setTargetList({4, 5});
    QCOMPARE(remove.mbr_engine->mbr_target_ids, (QList<qint64>{4, 5}));
}

// Expected values follow completed / (total + unplanned) * 100, truncated and capped at 100. For
// example, 2 of 3 gives 66.67, shown as 66. A total of 1000 plus 1000 unplanned with 1000 done
// gives 50. 1500 done of 1000 would be 150 and is capped to 100.
void tst_ProgressDialog::percentage_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("unplanned"); // found beyond the total when files were read
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<int>("expected");

    // One GiB as a qint64, so that 6 * gib and 1024 * gib (one TiB) stay in 64-bit range.
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("1,000 bytes, 500 done") << qint64(1000) << qint64(0) << qint64(500) << 50;
    QTest::newRow("1,000 bytes, none done") << qint64(1000) << qint64(0) << qint64(0) << 0;
    QTest::newRow("1,000 bytes, all done") << qint64(1000) << qint64(0) << qint64(1000) << 100;
    QTest::newRow("truncated, not rounded") << qint64(3) << qint64(0) << qint64(2) << 66;
    QTest::newRow("6 GiB, 4 GiB done") << 6 * gib << qint64(0) << 4 * gib << 66;
    QTest::newRow("3 GiB, 1 GiB done") << 3 * gib << qint64(0) << gib << 33;
    QTest::newRow("1 TiB, one byte short") << 1024 * gib << qint64(0) << 1024 * gib - 1 << 99;
    // A file that grew after the walk measured it: the total grows with it.
    QTest::newRow("a file found larger, half done") << qint64(1000) << qint64(1000) << qint64(1000) << 50;
    QTest::newRow("a file found larger, all done") << qint64(1000) << qint64(500) << qint64(1500) << 100;
    // A total the walk corrected downwards: full, never past it.
    QTest::newRow("more done than counted") << qint64(1000) << qint64(0) << qint64(1500) << 100;
}

void tst_ProgressDialog::percentage()
{
    QFETCH(qint64, total);
    QFETCH(qint64, unplanned);
    QFETCH(qint64, completed);
    QFETCH(int, expected);

    ProgressDialog dialog(ModeEncrypt, nullptr);
    // The timer is stopped so that only the explicit updateProgress calls below move the bar.
    dialog.mbr_timer.stop();
    dialog.mbr_engine->mbr_total_bytes = total;
    dialog.mbr_engine->mbr_archive.mbr_unplanned_bytes = unplanned;
    dialog.mbr_engine->mbr_archive.mbr_completed_bytes = completed;
    dialog.updateProgress();
    QCOMPARE(dialog.progressBar->maximum(), 100);
    QCOMPARE(dialog.progressBar->value(), expected);

    // While the total is not known the bar stays where it is.
    dialog.mbr_engine->mbr_total_bytes = 0;
    dialog.mbr_engine->mbr_archive.mbr_unplanned_bytes = 0;
    dialog.mbr_engine->mbr_archive.mbr_completed_bytes = completed / 2 + 1;
    dialog.updateProgress();
    QCOMPARE(dialog.progressBar->value(), expected);
}

// setDone drops the job at once, but the timer is only expected to stop on its next tick, so
// QTRY_VERIFY polls instead of checking immediately.
void tst_ProgressDialog::timerStopsOnTheTickAfterDone()
{
    ProgressDialog dialog(ModeDecrypt, nullptr);
    dialog.setDone();
    QVERIFY(dialog.mbr_done);
    QVERIFY(!dialog.mbr_engine);
    QTRY_VERIFY(!dialog.mbr_timer.isActive());
    dialog.setDone(); // a second call only accepts again
    QVERIFY(dialog.mbr_done);
    // With the job gone there is nothing left to configure, and setPreferences is expected to
    // report failure.
    QVERIFY(!dialog.setPreferences(mbr_prefs));
}

void tst_ProgressDialog::abortBeforeStartRemovesTheJobAtOnce()
{
    // The job's scratch folders appear when the dialog is built, so they are counted before
    // construction and compared again after the abort.
    const QStringList before = TestFiles::jobTempFolders();
    ProgressDialog dialog(ModeEncrypt, nullptr);
    const QStringList during = TestFiles::jobTempFolders();
    QCOMPARE(during.size(), before.size() + 2); // the job's folder and the lock beside it
    QVERIFY(dialog.setPreferences(mbr_prefs));
    dialog.show();

    // Clicked before any do* call, while the job has not started. The dialog is expected to finish
    // synchronously: done, job dropped, hidden, scratch folders gone, and no message box.
    QTest::mouseClick(dialog.abortButton, Qt::LeftButton);
    QVERIFY(dialog.mbr_done);
    QVERIFY(!dialog.mbr_engine);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(TestFiles::jobTempFolders(), before);
    QVERIFY(mbr_prompts->boxes.isEmpty());
}

// Writes the given files under docs, encrypts that folder into out through a real dialog, and
// returns the path of the single archive. A failed write, refused settings, a timeout, or any
// archive count other than one all yield an empty string, which callers check with QVERIFY.
QString tst_ProgressDialog::makeArchive(const QMap<QString, QByteArray>& files, const QString& password)
{
    const QString source = mbr_dir->filePath(QStringLiteral("docs"));
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!writeFile(source + QLatin1Char('/') + it.key(), it.value()))
            return QString();
    }
    const QString out = mbr_dir->filePath(QStringLiteral("out"));

    ProgressDialog dialog(ModeEncrypt, nullptr);
    if (!dialog.setPreferences(mbr_prefs))
        return QString();
    // The trailing slash makes the folder itself the target. The archive then takes the folder's
    // name, as docs.enc in the end-to-end test.
    QStringList targets{source + QLatin1Char('/')};
    dialog.setTargets(targets);
    dialog.setPassword(password);
    dialog.show();
    dialog.doEncrypt();
    // qWaitFor keeps processing events while it polls, so the job's queued updates reach the
    // dialog and can set mbr_done.
    if (!QTest::qWaitFor([&] { return dialog.mbr_done; }, JobTimeoutMs))
        return QString();
    const QStringList archives = archivesIn(out);
    return archives.size() == 1 ? out + QLatin1Char('/') + archives.first() : QString();
}

void tst_ProgressDialog::encryptsAndExtractsFilesEndToEnd()
{
    // An empty file, a nested path and 300000 random bytes (seed 7), which span many 16-unit
    // chunks, must all survive the round trip byte for byte.
    const QMap<QString, QByteArray> files{
        {QStringLiteral("a.txt"), QByteArray("first file")},
        {QStringLiteral("sub/b.bin"), randomBytes(300000, 7)},
        {QStringLiteral("empty"), QByteArray()},
    };
    const QStringList before = TestFiles::jobTempFolders();
    const QString archive = makeArchive(files, QStringLiteral("Right1pw"));
    QVERIFY(!archive.isEmpty());
    QCOMPARE(QFileInfo(archive).fileName(), QStringLiteral("docs.enc"));
    QVERIFY(mbr_prompts->boxes.isEmpty());
    QCOMPARE(TestFiles::jobTempFolders(), before);

    // Any mode but the first three extracts.
    ProgressDialog extract(7, nullptr);
    // Watched so that any box shown during extraction is recorded together with the dialog's done
    // state.
    mbr_watched = &extract;
    QVERIFY(extract.setPreferences(mbr_prefs));
    QStringList targets{archive};
    extract.setTargets(targets);
    const QString into = mbr_dir->filePath(QStringLiteral("extracted"));
    QVERIFY(QDir().mkpath(into));
    extract.setDestinationPath(into);
    // A wrong password tried first leaves a text in the job; it is no failure of the extraction.
    QVERIFY(!extract.mbr_engine->authenticate(archive, QStringLiteral("wrong")));
    QVERIFY(extract.mbr_engine->authenticate(archive, QStringLiteral("Right1pw")));
    extract.setTargetList({});
    extract.show();
    extract.doDecrypt();
    // Waits up to JobTimeoutMs. On success the dialog hides itself and drops its job, as the next
    // two checks confirm.
    QTRY_VERIFY_WITH_TIMEOUT(extract.mbr_done, JobTimeoutMs);

    QVERIFY(!extract.isVisible());
    QVERIFY(!extract.mbr_engine);
    // A folder named after the archive, holding the dropped folder itself.
    QCOMPARE(TestFiles::treeContents(into + QStringLiteral("/docs/docs")), files);
    QVERIFY(mbr_prompts->boxes.isEmpty());
    // Neither the encryption job nor the extraction job leaves a scratch folder behind.
    QCOMPARE(TestFiles::jobTempFolders(), before);
}

void tst_ProgressDialog::failureTextsAreShownBeforeDone()
{
    const QString archive = makeArchive({{QStringLiteral("a.txt"), QByteArray("x")}}, QStringLiteral("pw"));
    QVERIFY(!archive.isEmpty());

    // Built on the heap under an owner, so the box's parent can be compared with the dialog.
    // Deleting owner at the end takes the dialog with it.
    auto* owner = new QWidget;
    auto* extract = new ProgressDialog(ModeDecrypt, owner);
    mbr_watched = extract;
    QVERIFY(extract->setPreferences(mbr_prefs));
    QStringList targets{archive};
    extract->setTargets(targets);
    QVERIFY(extract->mbr_engine->authenticate(archive, QStringLiteral("pw")));
    // Gone between the password check and the job's own open.
    QVERIFY(QFile::remove(archive));
    extract->show();
    extract->doDecrypt();
    QTRY_VERIFY_WITH_TIMEOUT(extract->mbr_done, JobTimeoutMs);

    // Exactly one critical box, naming the archive on a second line, parented to the dialog, and
    // recorded while mbr_done was still false. The failure is therefore reported before the dialog
    // finishes.
    QCOMPARE(mbr_prompts->boxes.size(), 1);
    QCOMPARE(mbr_done_at_box.size(), 1);
    const RecordedBox& shown = mbr_prompts->boxes.first();
    QCOMPARE(shown.kind, MessagePrompt::Kind::Critical);
    QCOMPARE(shown.title, QStringLiteral("Quor Vex"));
    QCOMPARE(shown.text, QStringLiteral("Failed Opening Archiving\n") + archive);
    QCOMPARE(shown.parent, static_cast<QWidget*>(extract));
    QVERIFY(!mbr_done_at_box.first());
    delete owner;
}

ProgressDialog* tst_ProgressDialog::startLongEncryption(QWidget* owner)
{
    const QString source = mbr_dir->filePath(QStringLiteral("big"));
    // 24 files of 1 MiB random data, each with its own seed, so the job runs long enough to be
    // interrupted mid-way. Returns null if a file cannot be written or the job never shows a file
    // name within the timeout. The returned dialog belongs to owner.
    for (int i = 0; i < 24; ++i) {
        if (!writeFile(source + QStringLiteral("/part%1.bin").arg(i), randomBytes(1 << 20, quint32(i))))
            return nullptr;
    }
    auto* dialog = new ProgressDialog(ModeEncrypt, owner);
    mbr_watched = dialog;
    dialog->setPreferences(mbr_prefs);
    QStringList targets{source + QLatin1Char('/')};
    dialog->setTargets(targets);
    dialog->setPassword(QStringLiteral("pw"));
    dialog->show();
    dialog->doEncrypt();
    // Running for real: it has told us what it is doing.
    if (!QTest::qWaitFor([&] { return !dialog->file->text().isEmpty(); }, JobTimeoutMs))
        return nullptr;
    return dialog;
}

void tst_ProgressDialog::abortDuringALongJobWaitsForItsThread_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the Abort button") << "abort";
    // Both once hid the dialog and left the job running out of sight.
    QTest::newRow("Escape") << "escape";
    QTest::newRow("the window's close control") << "close";
}

void tst_ProgressDialog::abortDuringALongJobWaitsForItsThread()
{
    QFETCH(QString, how);
    const QStringList before = TestFiles::jobTempFolders();
    QWidget owner;
    ProgressDialog* dialog = startLongEncryption(&owner);
    QVERIFY(dialog);
    QVERIFY(dialog->mbr_engine->isRunning());

    // Each way of closing may only request a stop. For the close control, close() must return
    // false, because the close event is refused while the job runs.
    if (how == QLatin1String("abort"))
        QTest::mouseClick(dialog->abortButton, Qt::LeftButton);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QVERIFY(!dialog->close());
    // Still open: the job only stops at its next check.
    QVERIFY(!dialog->mbr_done);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->mbr_engine);

    // Only when the job's thread ends does the dialog finish. By then it must be hidden, its job
    // dropped, no scratch folders or partial archive left, and no box shown.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->mbr_done, JobTimeoutMs);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!dialog->mbr_engine);
    QCOMPARE(TestFiles::jobTempFolders(), before);
    QVERIFY(archivesIn(mbr_dir->filePath(QStringLiteral("out"))).isEmpty());
    QVERIFY(mbr_prompts->boxes.isEmpty()); // an abort is no failure
}

void tst_ProgressDialog::deletingTheDialogWhileItsJobRunsStopsAndWaits()
{
    const QStringList before = TestFiles::jobTempFolders();
    auto* owner = new QWidget;
    ProgressDialog* dialog = startLongEncryption(owner);
    QVERIFY(dialog);
    // Held as a QPointer, so after the deletion it shows whether the job object itself is gone.
    QPointer<EngineClass> job = dialog->mbr_engine;
    QVERIFY(job && job->isRunning());

    delete owner; // takes the dialog and its running job with it
    // The job must already be destroyed and its scratch folders removed when delete returns. The
    // dialog's teardown therefore stops the job and waits for it before returning.
    QVERIFY(!job);
    QCOMPARE(TestFiles::jobTempFolders(), before);
    QTest::qWait(200); // queued texts of the stopped job arrive nowhere
    QVERIFY(archivesIn(mbr_dir->filePath(QStringLiteral("out"))).isEmpty());
    QVERIFY(mbr_prompts->boxes.isEmpty());
}

// QTEST_MAIN creates the application and runs every private slot, calling init before each test
// and cleanup after it. The moc include is needed because this Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(tst_ProgressDialog)
#include "tst_ProgressDialog.moc"
