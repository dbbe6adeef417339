/*
 * Implements the main-window test harness: a Prompts object that answers every folder, file and
 * password prompt from queues and logs each question, the fake tools set-up, a settings reset, a
 * click on a cipher-list row and a wait for background jobs. Prompts installs its hooks in the
 * constructor and removes them in the destructor, so it has to outlive every window dialog a test
 * triggers.
 */
#include "MainWindowHarness.h"

#include "TestWait.h"

#include "ui/MainWindowClass.h"
#include "ui/ProgressDialog.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

namespace MainWindowHarness {

Prompts::Prompts()
    : PromptRecorder([this](const RecordedBox& box) { log.append(QStringLiteral("box:") + box.text); })
{
    UiPrompts::Hooks hooks;
    hooks.existingDirectory = [this](QWidget* parent, const QString& caption, const QString& dir,
                                     QFileDialog::Options) {
        folderQuestions.append(FolderQuestion{parent, caption, dir});
        log.append(QStringLiteral("folder"));
        if (folderAnswers.isEmpty()) {
            // An unanswered question is counted and answered as cancelled, so a test never waits
            // on a real dialog.
            ++unexpected;
            return QString();
        }
        return folderAnswers.takeFirst();
    };
    hooks.openFileNames = [this](QWidget*, const QString& caption, const QString&, const QString& filter) {
        log.append(QStringLiteral("files"));
        fileCaptions.append(caption);
        fileFilters.append(filter);
        if (fileAnswers.isEmpty()) {
            ++unexpected;
            return QStringList();
        }
        return fileAnswers.takeFirst();
    };
    hooks.openFileName = [this](QWidget*, const QString& caption, const QString&, const QString& filter) {
        fileCaptions.append(caption);
        fileFilters.append(filter);
        // A single-file chooser takes the first name from the next queued list; an empty queue or
        // an empty list counts as unexpected and cancels.
        if (fileAnswers.isEmpty() || fileAnswers.first().isEmpty()) {
            ++unexpected;
            return QString();
        }
        return fileAnswers.takeFirst().first();
    };
    hooks.password = [this](const UiPrompts::PasswordRequest& request, QString& password) {
        passwordRequests.append(request);
        log.append(QStringLiteral("password:") + request.fileName);
        QString answer;
        // An answer by file name wins over the queue and is never used up, so the same file can be
        // asked about any number of times.
        if (!request.fileName.isEmpty() && passwordsByFile.contains(request.fileName)) {
            answer = passwordsByFile.value(request.fileName);
        } else if (!passwordAnswers.isEmpty()) {
            answer = passwordAnswers.takeFirst();
        } else {
            ++unexpected;
            return false;
        }
        // Only a null QString cancels; an empty but non-null string is submitted as the password.
        if (answer.isNull())
            return false;
        password = answer;
        return true;
    };
    UiPrompts::setHooks(hooks);
}

Prompts::~Prompts()
{
    // Installs an empty Hooks, dropping the lambdas that capture this before the object goes away.
    UiPrompts::setHooks(UiPrompts::Hooks{});
}

QStringList Prompts::boxTexts() const
{
    return lines(QStringLiteral(": "));
}

FakeTools::FakeTools(const QString& mailFolder)
{
    // qFatal ends the whole test run, so a test never goes on without the tools.
    if (!writeHardwareAddressToolPrinting(FakeHardwareAddress))
        qFatal("cannot write the fake hardware-address tool in %s", qPrintable(path()));
    // Run as "/bin/sh mailfile ARCHIVE": keep a copy where the test can look.
    if (!mailFolder.isEmpty()
        && !writeMailScript(QByteArray("#!/bin/sh\ncp \"$1\" '") + QFile::encodeName(mailFolder) + "/'\n"))
        qFatal("cannot write the fake mail script in %s", qPrintable(path()));
}

void clearSettings()
{
    // These are the names the window uses, so QSettings here opens the same store it reads.
    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Enterprises"));
    QCoreApplication::setApplicationName(QStringLiteral("Quor Vex"));
    QSettings settings;
    settings.clear();
    settings.sync();
}

bool clickCipherRow(MainWindowClass& window, int row)
{
    FlagBox* box = window.mbr_ui.prefEncBox;
    QAbstractItemView* list = box->view();
    // Opens the popup only when it is not already shown, then waits up to five seconds for the
    // list to appear.
    if (!list->isVisible()) {
        box->showPopup();
        if (!TestWait::waitFor([list] { return list->isVisible(); }, 5000))
            return false;
    }
    const QModelIndex index = box->model()->index(row, 0);
    list->scrollTo(index);
    // Scrolls first so the row's rectangle is on screen, then clicks the centre of that row inside
    // the viewport.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
    // True when the list is still shown after the click.
    return list->isVisible();
}

bool waitForJobs(MainWindowClass& window, int timeoutMs)
{
    // Done when every progress dialog reports done; with no dialogs the wait ends at once.
    const auto allDone = [&window] {
        for (const ProgressDialog* dialog : std::as_const(window.mbr_progress_dialogs)) {
            if (!dialog->mbr_done)
                return false;
        }
        return true;
    };
    return TestWait::waitFor(allDone, timeoutMs);
}

void writeFile(const QString& path, const QByteArray& contents)
{
    // A file that cannot be written stops the run rather than letting a test go on without its
    // input.
    if (!TestFiles::writeFile(path, contents))
        qFatal("cannot write test file %s", qPrintable(path));
}

} // namespace MainWindowHarness
