#include "engine/MessagePrompt.h"
#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

// The engine shows its boxes through MessagePrompt without linking the widget
// set; the interface puts Qt's boxes behind it.
class tst_MessageBoxes : public QObject
{
    Q_OBJECT

private slots:
    void installedBoxesAreQtsWithOneOkButton_data();
    void installedBoxesAreQtsWithOneOkButton();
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
    const auto uninstall = qScopeGuard([] { MessagePrompt::installBoxes({}); });

    struct Seen
    {
        bool shown = false;
        int icon = -1;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    } seen;
    // The box is modal: it is read and closed from the event loop it runs.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {true, int(box->icon()), box->windowTitle(), box->text(), box->standardButtons()};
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

QTEST_MAIN(tst_MessageBoxes)
#include "tst_MessageBoxes.moc"
