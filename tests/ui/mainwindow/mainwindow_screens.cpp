// Pictures of the real main window for the user guide and the docs:
//   mainwindow_screens DOCS_FOLDER GUIDE_FOLDER [PICTURED_HOME]
// e.g. mainwindow_screens docs/screenshots resources/images /home/alex
// It writes the guide's encrypt.png, decrypt.png, compression.png,
// encryption.png, destination.png, general.png and filequeue.png, and the same
// pictures under the docs' names (mainwindow-encrypt.png, ...), each what the
// screen shows of the windows at 100% scale and at the size a first start
// gives. Run it on a real display with a window manager, so that the windows
// carry their frames and titles, e.g. under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" sh -c 'openbox & sleep 1; mainwindow_screens ...'
// The file queue shows files under PICTURED_HOME/Documents (made for the run,
// removed after it; the folder must not exist yet), or under a temporary folder.

#include "MainWindowHarness.h"

#include "ui/Drawer.h"
#include "ui/MainWindowClass.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace MainWindowHarness;

namespace {

void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// What the screen shows of these windows, cut to the rectangle that holds them.
QPixmap screenOf(const QList<QWidget*>& windows)
{
    settle();
    QRect area;
    for (const QWidget* window : windows)
        area |= window->frameGeometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

bool save(const QPixmap& picture, const QString& folder, const QString& name)
{
    const QString path = folder + "/" + name;
    if (!picture.save(path, "PNG")) {
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    printf("%s %dx%d\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: mainwindow_screens DOCS_FOLDER GUIDE_FOLDER [PICTURED_HOME]\n");
        return 2;
    }
    // A home and a store of our own, empty: the pictures show what a first start shows.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));

    QApplication app(argc, argv);
    const QString docs = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString guide = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    QDir().mkpath(docs);
    QDir().mkpath(guide);
    // Paths a user would have in the file queue, not the temporary folder's.
    const QString picturedHome = argc == 4 ? QDir(QString::fromLocal8Bit(argv[3])).absolutePath() : home.path();
    const QString documents = picturedHome + "/Documents";
    if (argc == 4 && QFileInfo::exists(documents)) {
        fprintf(stderr, "%s exists already: give a home that has no Documents folder yet\n", qPrintable(documents));
        return 2;
    }
    FakeTools tools;
    Prompts prompts;
    clearSettings();

    MainWindowClass window;
    window.move(40, 40);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    Ui_MainWindow& ui = window.mbr_ui;
    bool ok = true;
    const auto shoot = [&](const QList<QWidget*>& windows, const QString& guideName, const QString& docsName) {
        const QPixmap picture = screenOf(windows);
        ok &= save(picture, guide, guideName);
        ok &= save(picture, docs, docsName);
    };

    shoot({&window}, "encrypt.png", "mainwindow-encrypt.png");
    ui.decryptButton->click();
    shoot({&window}, "decrypt.png", "mainwindow-decrypt.png");

    ui.preferencesButton->click();
    const QStringList preferencePages{"compression", "encryption", "destination", "general"};
    for (int item = 0; item < preferencePages.size(); ++item) {
        ui.toolBox->setCurrentIndex(item);
        const QString& page = preferencePages.at(item);
        shoot({&window}, page + ".png", "mainwindow-preferences-" + page + ".png");
    }

    // The file queue: the drawer button shown, the drawer open with a few entries.
    ui.displayFileQueue->click();
    ui.encryptButton->click();
    ui.drawerButton->click();
    writeFile(documents + "/Quarterly Report.txt", "figures\n");
    writeFile(documents + "/Budget 2008.xls", "numbers\n");
    writeFile(documents + "/Photos/beach.jpg", "picture\n");
    dropPaths(window.mbr_drawer, {documents + "/Quarterly Report.txt", documents + "/Budget 2008.xls",
                                  documents + "/Photos"});
    shoot({&window, window.mbr_drawer}, "filequeue.png", "mainwindow-file-queue.png");
    QDir(documents).removeRecursively();

    if (prompts.unexpected != 0 || !prompts.boxes.isEmpty()) {
        fprintf(stderr, "unexpected question or message: %s\n", qPrintable(prompts.boxTexts().join("; ")));
        ok = false;
    }
    return ok ? 0 : 1;
}
