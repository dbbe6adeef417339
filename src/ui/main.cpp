#include "engine/ProcessSetup.h"
#include "ui/MainWindowClass.h"
#include "ui/MessageBoxes.h"

#include <QApplication>

namespace {

// Diagnostics of every kind are dropped: the program keeps no log, and nothing
// it writes to the diagnostic channel is meant to be seen.
void myMessageOutput(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

int main(int argc, char** argv)
{
    ProcessSetup::prepareProcess();
    qInstallMessageHandler(myMessageOutput);
    QApplication app(argc, argv);
    MessageBoxes::install();

    MainWindowClass window;
    window.show();

    // In status-bar mode the window only hides and the program keeps running:
    // closing some other last window (a password prompt) must not end it then.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [] {
        if (QGuiApplication::quitOnLastWindowClosed())
            QCoreApplication::quit();
    });

    return app.exec();
}
