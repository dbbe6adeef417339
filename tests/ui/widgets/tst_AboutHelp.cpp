/*
 * Checks the about box and the help window from outside. Each test builds an AboutDialog or a
 * HelpDialog, reaches into its public child widgets (labels, grid layout, text browser, button
 * box) and compares them with fixed values. Two helpers walk a QTextDocument's blocks and
 * fragments to collect image names, and read a widget's cell in a grid layout. Each data-driven
 * test pairs a _data function, which adds columns and rows, with a body that QFETCHes them, and
 * QTest runs the body once per row. The resource test and the guide tests use the same
 * ":/img/Images/" paths.
 */
#include "ui/AboutDialog.h"
#include "ui/HelpDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QAbstractTextDocumentLayout>

namespace {

// Both texts go into the about box and are compared back verbatim from its labels, so the test
// holds for any string, as long as both ends use these constants.
const QString TopText = QStringLiteral("<p align=center><b>Quor Vex 3</b><br><small>2009.1.100</small></p>");
const QString BottomText = QStringLiteral("<p align=center>Uses <a href=\"https://www.qt.io\">QT</a>.</p>");

// Every image the document refers to, in document order.
QStringList imageNames(const QTextDocument& document)
{
    QStringList names;
    // Walks each block and then each fragment in it. An inline image is a fragment whose char
    // format is an image format, so text fragments are skipped. A document with no images gives an
    // empty list.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                names << format.toImageFormat().name();
        }
    }
    return names;
}

// Row, column, row span and column span of widget in layout.
QList<int> placeIn(QGridLayout* layout, QWidget* widget)
{
    int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
    // indexOf gives the widget's item index in the layout, and getItemPosition turns that index
    // into the cell and the spans.
    layout->getItemPosition(layout->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    return {row, column, rowSpan, columnSpan};
}

} // namespace

class tst_AboutHelp : public QObject
{
    Q_OBJECT

private slots:
    void everyImageIsInTheResources_data();
    void everyImageIsInTheResources();

    void aboutBoxHasAFixedSize_data();
    void aboutBoxHasAFixedSize();
    void aboutBoxLaysOutItsTextsAndCloses();

    void helpWindowIsModelessAndOnlyHides();
    void guideLoadsItsElevenImages();
    void guideFitsTheWindowsWidth_data();
    void guideFitsTheWindowsWidth();
};

void tst_AboutHelp::everyImageIsInTheResources_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size"); // 0: a picture of any size
    const QList<QPair<const char*, int>> images = {
        {"brcase_lock_16", 16},   {"brcase_lock_32", 32}, {"brcase_lock_128", 128}, {"brcase_unlock_16", 16},
        {"brcase_unlock_32", 32}, {"brcase_unlock_128", 128}, {"book_conf_16", 16}, {"book_conf_32", 32},
        {"win_cancel_16", 16},    {"wizard_16", 16},      {"help_16", 16},          {"zoom_next_16", 16},
        {"diskette_16", 16},      {"folder_16", 16},      {"clip_lock_32", 32},     {"encrypt", 0},
        {"decrypt", 0},           {"compression", 0},     {"encryption", 0},        {"destination", 0},
        {"general", 0},           {"filequeue", 0},       {"view_archive1", 0},     {"view_archive1a", 0},
        {"view_archive2", 0},
    };
    // Each row is named after the bare image name and carries the full resource path. For example,
    // "wizard_16" becomes ":/img/Images/wizard_16.png" with size 16.
    for (const auto& [name, size] : images)
        QTest::newRow(name) << QStringLiteral(":/img/Images/%1.png").arg(QLatin1String(name)) << size;
}

void tst_AboutHelp::everyImageIsInTheResources()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const QImage image(name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    // Rows with size 0 only need the file to decode. Sized rows also need a square of exactly that
    // many pixels, so brcase_lock_128 must be 128 by 128.
    if (size)
        QCOMPARE(image.size(), QSize(size, size));
}

void tst_AboutHelp::aboutBoxHasAFixedSize_data()
{
    QTest::addColumn<bool>("withImage");
    QTest::newRow("with the lock image") << true;
    QTest::newRow("with a null image") << false;
}

void tst_AboutHelp::aboutBoxHasAFixedSize()
{
    QFETCH(bool, withImage);
    // A default QPixmap is null, so this row runs the dialog without an image.
    QPixmap image = withImage ? QPixmap(QStringLiteral(":/img/Images/brcase_lock_128.png")) : QPixmap();
    AboutDialog about(image, TopText, BottomText, QStringLiteral("About Quor Vex"), nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    // The size, the minimum and the maximum must all be 393 by 348, so the later resize to 600 by
    // 600 is clamped back to the same size.
    QCOMPARE(about.size(), QSize(393, 348));
    QCOMPARE(about.minimumSize(), QSize(393, 348));
    QCOMPARE(about.maximumSize(), QSize(393, 348));
    about.resize(600, 600);
    QCOMPARE(about.size(), QSize(393, 348));
    QCOMPARE(about.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(about.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(about.windowModality(), Qt::ApplicationModal);

    // With a null image, no image label exists, neither as the member pointer nor as a child named
    // "label". The grid cells checked below must be the same in both rows.
    QCOMPARE(about.label != nullptr, withImage);
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("label")) != nullptr, withImage);
    // The texts keep their places whether or not the image is there.
    QCOMPARE(placeIn(about.gridLayout1, about.top_text), QList<int>({0, 0, 1, 2}));
    QCOMPARE(placeIn(about.gridLayout1, about.bottom_text), QList<int>({1, 0, 1, 3}));
    // Only the row and column of the button are compared. Its spans are left open.
    QCOMPARE(placeIn(about.gridLayout1, about.pushButton).mid(0, 2), QList<int>({2, 1}));
}

void tst_AboutHelp::aboutBoxLaysOutItsTextsAndCloses()
{
    QPixmap image(QStringLiteral(":/img/Images/brcase_lock_128.png"));
    AboutDialog about(image, TopText, BottomText, QStringLiteral("About Quor Vex"), nullptr);
    QCOMPARE(about.objectName(), QStringLiteral("aboutForm"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About Quor Vex"));
    QCOMPARE(about.top_text->text(), TopText);
    QCOMPARE(about.bottom_text->text(), BottomText);
    QCOMPARE(about.pushButton->text(), QStringLiteral("&Close"));
    for (QLabel* text : {about.top_text, about.bottom_text}) {
        QVERIFY(text->wordWrap());
        QVERIFY(text->openExternalLinks());
        QCOMPARE(text->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    }
    about.show();
    // Clicking Close must accept the dialog, so the result is Accepted and the window is hidden.
    QTest::mouseClick(about.pushButton, Qt::LeftButton);
    QCOMPARE(about.result(), int(QDialog::Accepted));
    QVERIFY(!about.isVisible());
}

void tst_AboutHelp::helpWindowIsModelessAndOnlyHides()
{
    QWidget mainWindow;
    mainWindow.show();
    // The help window is on the heap and parented to mainWindow, so Qt deletes it along with
    // mainWindow at the end of the test.
    auto* help = new HelpDialog(&mainWindow);
    QCOMPARE(help->objectName(), QStringLiteral("helpDialog"));
    QCOMPARE(help->windowTitle(), QStringLiteral("Quor Vex Help"));
    QVERIFY(help->isSizeGripEnabled());

    help->show();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QCOMPARE(help->windowModality(), Qt::NonModal);
    // With no modal widget and an enabled main window, the help window does not block the rest of
    // the application.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(mainWindow.isEnabled());

    // The scroll bar clamps 200 to its own maximum, so the test keeps the value it reads back
    // rather than 200. Showing the window again must restore that value, which holds only if OK
    // hides the window without rebuilding the guide.
    help->textBrowser->verticalScrollBar()->setValue(200);
    const int scrolled = help->textBrowser->verticalScrollBar()->value();
    QTest::mouseClick(help->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QVERIFY(!help->isVisible());
    help->show();
    // The same window comes back where the guide was.
    QCOMPARE(help->textBrowser->verticalScrollBar()->value(), scrolled);
}

void tst_AboutHelp::guideLoadsItsElevenImages()
{
    HelpDialog help(nullptr);
    QTextDocument* guide = help.textBrowser->document();
    // The list is compared element by element, so the guide must refer to the eleven images in
    // exactly this sequence.
    const QStringList names = imageNames(*guide);
    QCOMPARE(names,
             (QStringList{":/img/Images/brcase_lock_128.png", ":/img/Images/encrypt.png", ":/img/Images/decrypt.png",
                          ":/img/Images/compression.png", ":/img/Images/encryption.png",
                          ":/img/Images/destination.png", ":/img/Images/general.png", ":/img/Images/filequeue.png",
                          ":/img/Images/view_archive1.png", ":/img/Images/view_archive1a.png",
                          ":/img/Images/view_archive2.png"}));
    for (const QString& name : names) {
        // The resource can come back as a QImage, a QPixmap or raw bytes, so each form is tried in
        // turn before the image counts as missing.
        const QVariant loaded = guide->resource(QTextDocument::ImageResource, QUrl(name));
        QImage image = loaded.value<QImage>();
        if (image.isNull())
            image = loaded.value<QPixmap>().toImage();
        if (image.isNull())
            image = QImage::fromData(loaded.toByteArray());
        QVERIFY2(!image.isNull(), qPrintable(name));
    }

    // The headings are searched in the plain text, so any markup around them does not affect the
    // check.
    const QString text = guide->toPlainText();
    for (const char* heading : {"Welcome To Quor Vex 2008", "Encrypt a file", "Decrypt a file", "Preferences",
                                "Preferences > Compression", "Preferences > Encryption", "Preferences > Destination",
                                "Preferences > General"})
        QVERIFY2(text.contains(QLatin1String(heading)), heading);
}

// The screenshots are wider than the window: they are shown scaled down to
// the text area, evenly, and at their own size when the window has room.
void tst_AboutHelp::guideFitsTheWindowsWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("widestShown"); // view_archive1.png is 701 pixels wide
    // A width of 0 keeps the dialog's own width, which must be 519. A widestShown of -1 asks only
    // that every image is drawn narrower than 701.
    QTest::newRow("its own size") << 0 << -1;
    QTest::newRow("narrower") << 360 << -1;
    // At 900 pixels there is room, so view_archive1 must be shown at its full 701 pixels.
    QTest::newRow("room for every image") << 900 << 701;
}

void tst_AboutHelp::guideFitsTheWindowsWidth()
{
    QFETCH(int, width);
    QFETCH(int, widestShown);

    HelpDialog help(nullptr);
    if (width > 0)
        help.resize(width, help.height());
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QCOMPARE(help.width(), width > 0 ? width : 519);
    QTextBrowser* browser = help.textBrowser;
    // Laid out in full, so the scroll bars know the whole guide.
    browser->document()->documentLayout()->documentSize();
    QCoreApplication::processEvents();

    // A maximum of 0 means nothing in the guide is wider than the viewport.
    QCOMPARE(browser->horizontalScrollBar()->maximum(), 0);
    const int room = browser->viewport()->width();
    int widest = 0;
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QTextImageFormat image = format.toImageFormat();
            const QSize natural = QImage(image.name()).size();
            // An image with no width in its format is drawn at its natural width, so that is the
            // width that must fit in the room.
            const qreal shown = image.width() > 0 ? image.width() : natural.width();
            QVERIFY2(shown <= room, qPrintable(image.name()));
            // Scaled evenly: the height follows the width.
            if (image.width() > 0)
                QVERIFY(qAbs(image.height() - shown * natural.height() / natural.width()) < 1);
            // The widest width is rounded, so a scaled width such as 350.4 counts as 350 when
            // compared with the row's expectation.
            widest = qMax(widest, qRound(shown));
        }
    }
    // The -1 rows only need the widest image below 701, which proves that view_archive1 was scaled
    // down to fit.
    if (widestShown > 0)
        QCOMPARE(widest, widestShown);
    else
        QVERIFY(widest < 701);
}

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot in turn.
QTEST_MAIN(tst_AboutHelp)
#include "tst_AboutHelp.moc"
