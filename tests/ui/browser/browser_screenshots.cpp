// Grabs the archive browser and the log viewer over a real archive, for the
// guide's images and the docs. Usage (under xvfb-run for a real window system):
//   browser_screenshots <docs folder> <guide image folder>

#include "BrowserTestKit.h"

#include "archive/zekArchive.h"
#include "preferences/PreferencesModel.h"
#include "ui/ExplorerTreeView.h"
#include "ui/ExplorerView.h"
#include "ui/UiPrompts.h"
#include "ui/logView.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <cstdio>

using namespace BrowserTestKit;

namespace {

// One passphrase both builds the archive and opens it, in the browser and in the log reader.
const QString Password = QStringLiteral("correct horse battery");

bool save(QWidget* window, const QStringList& paths)
{
    // 300 ms of event loop lets the window lay out and paint before it is grabbed.
    QTest::qWait(300);
    // One grab is saved to every path, so the guide and the docs get the same image.
    const QPixmap shot = window->grab();
    for (const QString& path : paths) {
        if (!shot.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return false;
        }
        std::printf("wrote %s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A third argument names a work folder that is kept afterwards; without it, everything goes to
    // the temporary folder, removed when the program ends.
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <docs folder> <guide image folder> [<work folder>]\n", argv[0]);
        return 2;
    }
    const QString docs = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString guide = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();

    QTemporaryDir temporary;
    const QDir dir(argc == 4 ? QString::fromLocal8Bit(argv[3]) : temporary.path());
    // Message boxes are recorded instead of shown, so an unattended run never stops at a dialog.
    PromptRecorder boxes;
    auto prefs = makePreferences(Password, true);
    // Replaces the chunk setting from makePreferences.
    prefs->mbr_chunk = 16;

    // Fixed local timestamps, so the modification times shown in the browser are the same on every
    // run.
    const QDateTime spring(QDate(2008, 4, 2), QTime(10, 15), Qt::LocalTime);
    const QDateTime autumn(QDate(2008, 10, 21), QTime(16, 40), Qt::LocalTime);
    const QString home = dir.filePath("Documents");
    struct Sample
    {
        const char* path;
        int size;
        QDateTime modified;
    };
    const Sample samples[] = {
        {"Letters/to-anna.txt", 2300, spring},
        {"Letters/to-the-bank.txt", 1800, autumn},
        {"Taxes/2008-return.pdf", 412000, autumn},
        {"Taxes/receipts.xls", 96000, spring},
        {"Photos/Holiday/beach.jpg", 1850000, spring},
        {"Photos/Holiday/harbour.jpg", 2240000, spring},
        {"notes.txt", 640, autumn},
    };
    for (const Sample& sample : samples) {
        // Every sample uses seed 1, so each file's bytes are the start of the same sequence, cut
        // to its own size.
        if (!writeFile(home + "/" + QString::fromLatin1(sample.path), TestFiles::randomBytes(sample.size, 1),
                       sample.modified))
            return 1;
    }
    const QString archive = buildArchive(*prefs, {home + "/"}, dir.filePath("archives"));
    if (archive.isEmpty()) {
        std::fprintf(stderr, "no archive was made\n");
        return 1;
    }

    // A QPointer, so the wait condition below reads null rather than a freed pointer if the
    // browser is deleted meanwhile.
    QPointer<ExplorerView> browser = new ExplorerView(nullptr);
    browser->mbr_preferences = prefs.get();
    if (!browser->authenticate(archive, Password))
        return 1;
    browser->show();

    // One extraction, so the log shows more than the archiving.
    const QString out = dir.filePath("extracted");
    QDir().mkpath(out);
    UiPrompts::Hooks hooks;
    // The folder dialog answers with out at once, so the extraction runs without a user.
    hooks.existingDirectory = [&](QWidget*, const QString&, const QString&, QFileDialog::Options) { return out; };
    UiPrompts::setHooks(hooks);
    findItem(browser->treeWidget, {"Documents", "Letters", "to-anna.txt"})->setCheckState(0, Qt::Checked);
    browser->catchExtractClick();
    // The extraction is over once mbr_operation is null again; waitFor keeps the event loop
    // running for up to its default timeout.
    if (!waitFor([&] { return browser && browser->mbr_operation == nullptr; }))
        return 1;
    // Unchecked again, so the first screenshot shows nothing selected.
    findItem(browser->treeWidget, {"Documents", "Letters", "to-anna.txt"})->setCheckState(0, Qt::Unchecked);

    if (!save(browser, {guide + "/view_archive1.png", docs + "/archive-browser.png"}))
        return 1;

    QTreeWidgetItem* taxes = findItem(browser->treeWidget, {"Documents", "Taxes"});
    // Taxes and what lies below it, plus notes.txt, are checked and Taxes made current for the
    // screenshot showing a selection.
    taxes->setCheckState(0, Qt::Checked);
    browser->treeWidget->itemDescendSetCheckState(taxes, Qt::Checked);
    findItem(browser->treeWidget, {"Documents", "notes.txt"})->setCheckState(0, Qt::Checked);
    browser->treeWidget->setCurrentItem(taxes);
    if (!save(browser, {guide + "/view_archive1a.png"}))
        return 1;

    // The log as the Logs button shows it.
    auto* viewer = new logView(browser);
    // A separate reader opens the same archive with the password and the test hardware address to
    // feed the log viewer.
    zekArchive reader;
    if (reader.openExistingArchive(archive, Password, MacAddress) != OpenOk)
        return 1;
    QObject::connect(&reader, &zekArchive::logItem, viewer, &logView::receiveData);
    // Each log entry reaches the viewer through the logItem connection made just above.
    reader.sendLogs();
    // It opens as wide as its columns need, as it does for the user.
    viewer->resizeAllColumns();
    viewer->show();
    if (!save(viewer, {guide + "/view_archive2.png", docs + "/log-viewer.png"}))
        return 1;

    // The hooks are cleared so the folder answer does not outlive this run's extraction.
    UiPrompts::setHooks({});
    delete browser.data();
    return 0;
}
