// Pictures of the real main window for the user guide and the docs:
//   mainwindow_screens OUTPUT_FOLDER
// Run it on a real display (Xvfb will do); it writes encrypt.png, decrypt.png,
// compression.png, encryption.png, destination.png, general.png and
// filequeue.png, each what the screen shows of the window at 100% scale.

#include "MainWindowHarness.h"

#include "ui/Drawer.h"
#include "ui/MainWindowClass.h"

#include <QApplication>
#include <QDir>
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
    if (argc != 2) {
        fprintf(stderr, "usage: mainwindow_screens OUTPUT_FOLDER\n");
        return 2;
    }
    // A home and a store of our own, empty: the pictures show what a first start shows.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));

    QApplication app(argc, argv);
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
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

    ok &= save(screenOf({&window}), out, "encrypt.png");
    ui.decryptButton->click();
    ok &= save(screenOf({&window}), out, "decrypt.png");

    // The Encryption item needs more than the first start's height to show all of
    // itself; the pages are shown in a window made as tall as they need.
    const QSize firstStart = window.size();
    window.resize(firstStart.width(), qMax(firstStart.height(), window.sizeHint().height()) + 150);
    ui.preferencesButton->click();
    const QStringList preferencePages{"compression.png", "encryption.png", "destination.png", "general.png"};
    for (int item = 0; item < preferencePages.size(); ++item) {
        ui.toolBox->setCurrentIndex(item);
        ok &= save(screenOf({&window}), out, preferencePages.at(item));
    }

    // The file queue: the drawer button shown, the drawer open with a few entries.
    window.resize(firstStart);
    ui.displayFileQueue->click();
    ui.encryptButton->click();
    ui.drawerButton->click();
    const QDir files(home.path() + "/Documents");
    writeFile(files.filePath("Quarterly Report.txt"), "figures\n");
    writeFile(files.filePath("Budget 2008.xls"), "numbers\n");
    writeFile(files.filePath("Photos/beach.jpg"), "picture\n");
    dropPaths(window.mbr_drawer, {files.filePath("Quarterly Report.txt"), files.filePath("Budget 2008.xls"),
                                  files.filePath("Photos")});
    ok &= save(screenOf({&window, window.mbr_drawer}), out, "filequeue.png");

    if (prompts.unexpected != 0 || !prompts.boxes.isEmpty()) {
        fprintf(stderr, "unexpected question or message: %s\n", qPrintable(prompts.boxTexts().join("; ")));
        ok = false;
    }
    return ok ? 0 : 1;
}
