/*
 * Checks that MessageBoxes::install puts Qt's modal boxes behind MessagePrompt. Critical and
 * information calls must show a QMessageBox with the matching icon and only Ok, and a long failure
 * list must show a LongMessageBox that stays on the screen. Each test installs the boxes and
 * clears them with installBoxes({}) on leaving. It reads the box from a zero-delay timer, which
 * fires inside the box's own modal loop and then closes it. main runs the offscreen platform with
 * one 1024x600 screen, written to a temporary configuration file before the application starts.
 */
#include "engine/MessagePrompt.h"
#include "ui/LongMessageBox.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

namespace {

// The offscreen platform's one screen: a small one, as on a netbook.
const QSize ScreenSize(1024, 600);

} // namespace

// The engine shows its boxes through MessagePrompt without linking the widget
// set; the interface puts Qt's boxes behind it.
class tst_MessageBoxes : public QObject
{
    Q_OBJECT

private slots:
    void installedBoxesAreQtsWithOneOkButton_data();
    void installedBoxesAreQtsWithOneOkButton();
    void aLongFailureListFitsTheScreenAndScrolls_data();
    void aLongFailureListFitsTheScreenAndScrolls();
};

void tst_MessageBoxes::installedBoxesAreQtsWithOneOkButton_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<int>("icon");

    QTest::newRow("critical") << true << int(QMessageBox::Critical);
    QTest::newRow("information") << false << int(QMessageBox::Information);
}

void tst_MessageBoxes::installedBoxesAreQtsWithOneOkButton()
{
    QFETCH(bool, critical);
    QFETCH(int, icon);

    MessageBoxes::install();
    // The guard clears the installed boxes on any exit, including a failed check, so later tests
    // start with none installed.
    const auto uninstall = qScopeGuard([] { MessagePrompt::installBoxes({}); });

    struct Seen
    {
        // These defaults make the checks below fail if the timer found no message box.
        bool shown = false;
        int icon = -1;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    } seen;
    // The box is modal: it is read and closed from the event loop it runs.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no QMessageBox as the active modal widget, seen keeps its defaults.
        if (!box)
            return;
        seen = {true, int(box->icon()), box->windowTitle(), box->text(), box->standardButtons()};
        // Accepting ends the modal loop, so the MessagePrompt call below returns.
        box->accept();
    });
    if (critical)
        MessagePrompt::critical(nullptr, "Quor Vex", "Unable to create temporary files. Aborting.");
    else
        MessagePrompt::information(nullptr, "Quor Vex", "Done.");

    QVERIFY(seen.shown);
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.title, QString("Quor Vex"));
    QCOMPARE(seen.text, critical ? QString("Unable to create temporary files. Aborting.") : QString("Done."));
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void tst_MessageBoxes::aLongFailureListFitsTheScreenAndScrolls_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("reasonLength");
    QTest::addColumn<bool>("scrolls");

    // Every row passes isLong. Only the 50 and 3,000 line rows are expected to scroll; 25 short
    // lines, and 5 lines that wrap with 400 extra characters each, are expected to fit whole.
    QTest::newRow("50 failures") << 50 << 10 << true;
    QTest::newRow("3,000 failures") << 3000 << 10 << true;
    // Shown whole, without a needless scroll bar.
    QTest::newRow("25 failures") << 25 << 10 << false;
    QTest::newRow("5 failures that wrap") << 5 << 400 << false;
}

// The failures of a job over many files: the box stays within the screen, the
// list scrolls inside it and Ok can be clicked.
void tst_MessageBoxes::aLongFailureListFitsTheScreenAndScrolls()
{
    QFETCH(int, lines);
    QFETCH(int, reasonLength);
    QFETCH(bool, scrolls);

    QStringList failures;
    for (int i = 0; i < lines; ++i)
        failures.append(QString("Failed to extract file%1.txt: could not write it to the destination (%2).")
                            .arg(i)
                            .arg(QString(reasonLength, 'x')));
    const QString text = failures.join('\n');
    QVERIFY(LongMessageBox::isLong(text));

    MessageBoxes::install();
    const auto uninstall = qScopeGuard([] { MessagePrompt::installBoxes({}); });
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // Confirms that the configured screen took effect, since the size checks below depend on it.
    QCOMPARE(room.size(), ScreenSize);

    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<LongMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = true;
        // Clicking Ok when the lambda ends, even after a failed check returns early, always closes
        // the box, so the modal call does not block.
        const auto close = qScopeGuard([box] { QTest::mouseClick(box->okButton(), Qt::LeftButton); });
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->windowTitle(), QString("Quor Vex"));
        // The whole frame, title bar included, must lie on the screen; on failure the message
        // gives its size and position.
        QVERIFY2(room.contains(box->frameGeometry()),
                 qPrintable(QString("%1x%2 at %3,%4").arg(box->frameGeometry().width()).arg(box->frameGeometry().height())
                                .arg(box->frameGeometry().x()).arg(box->frameGeometry().y())));
        QPushButton* ok = box->okButton();
        QVERIFY(ok->isVisible());
        QVERIFY(room.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        QCOMPARE(box->textView()->toPlainText(), text);
        // A scroll bar maximum above zero means the text is taller than its view.
        QCOMPARE(box->textView()->verticalScrollBar()->maximum() > 0, scrolls);
    });
    MessagePrompt::critical(nullptr, "Quor Vex", text);
    QVERIFY(shown);
    // After Ok the box is gone and no modal widget remains.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// This test has its own main because the platform must be chosen through the environment before
// QApplication is built.
int main(int argc, char** argv)
{
    // The screen is set before the platform starts.
    QTemporaryFile screens;
    if (!screens.open())
        return 1;
    // One screen at the origin with 96 dpi and a device pixel ratio of 1, so logical and device
    // pixels match.
    screens.write(QString(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1, "height": %2,
                                            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                      .arg(ScreenSize.width())
                      .arg(ScreenSize.height())
                      .toUtf8());
    // Flushed so the platform finds the whole file when it reads it while QApplication is being
    // built.
    screens.flush();
    // Qt reads QT_QPA_PLATFORM when the application starts, and the offscreen plugin takes its
    // screens from this file.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    QApplication app(argc, argv);
    tst_MessageBoxes test;
    // Records this source's directory for QFINDTESTDATA lookups.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_MessageBoxes.moc"
