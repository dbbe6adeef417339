/*
 * Shows the built-in user guide in a dialog's text browser. The constructor loads the translated
 * HTML guide, removes the size steps Qt puts on heading text, and then attaches an object that
 * keeps every image within the browser's width. That object is parented to the browser and refits
 * the images on each viewport resize. It caches each image's natural size by resource name. Both
 * document passes collect their edits during the walk over blocks and fragments and apply them
 * with a cursor only afterwards, so the document does not change while it is being walked.
 */
#include "ui/HelpDialog.h"

#include "ui/WindowLook.h"

#include <QEvent>
#include <QHash>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <cmath>

namespace {

// The illustrated user guide; its images come from the program's resources.
const char* const GuideText = QT_TRANSLATE_NOOP("HelpDialog", R"(<html><head><style type="text/css">
p, li { white-space: pre-wrap; }
p.emphasis { color: #cf8b5f; font-weight: bold; font-size: 16px; }
h2 { font-size: 20pt; font-weight: bold; text-align: center; color: #115100; }
h3 { font-size: 18pt; font-weight: bold; text-align: left; }
h4 { font-size: 15pt; font-weight: bold; text-align: left; }
body { font-family: 'Lucida Grande'; font-size: 13pt; font-weight: normal; font-style: normal; text-decoration: none; }
</style></head><body>
<h2>Welcome To Quor Vex 2008</h2>
<p align="center"><img src=":/img/Images/brcase_lock_128.png" /></p>
<p class="emphasis" align="center"><i>Quor Vex is an easy personal encryption program: drop your files onto its window and they are encrypted and compressed into one archive.</i></p>
<h3>Encrypt a file</h3>
<p>Encrypt mode is the default mode. You reach it with the Encrypt button at the top of the window or from the Views menu. Drag the files and folders you want to protect onto the window, on the briefcase with the lock, and they are encrypted. The archive is written to the same place as the files you dropped.</p>
<p align="center"><img src=":/img/Images/encrypt.png" /></p>
<h3>Decrypt a file</h3>
<p>Decrypt mode is reached with the Decrypt button or from the Views menu. Drag an archive onto the window, on the briefcase with the open lock, and it is decrypted into the same place. An archive you received from someone else needs that person's password, which may differ from your own.</p>
<p align="center"><img src=":/img/Images/decrypt.png" /></p>
<h3>Preferences</h3>
<h4>Preferences &gt; Compression</h4>
<p>Choose the type of compression and its strength. The best compression takes longer; the fastest compression gives larger files.</p>
<p align="center"><img src=":/img/Images/compression.png" /></p>
<h4>Preferences &gt; Encryption</h4>
<p>Choose the ciphers your archives are encrypted with. You may choose several: different sections of a document are then enciphered separately, each with one of them. Here you also set your password, and with the save-password check box you keep it; without it you type the password each time. Whoever receives one of your archives must know its password.</p>
<p align="center"><img src=":/img/Images/encryption.png" /></p>
<h4>Preferences &gt; Destination</h4>
<p>By default an archive appears next to the files it was made from. It can go to the desktop instead, into any folder you set, or be attached to an e-mail.</p>
<p align="center"><img src=":/img/Images/destination.png" /></p>
<h4>Preferences &gt; General</h4>
<p>Quor Vex can run from the status area of the menu bar, out of the way until you need it.</p>
<p align="center"><img src=":/img/Images/general.png" /></p>
<p>Here you can also show the file-queue button. The file queue gathers several files before the encryption begins: drop them on the queue one after another, then press Encrypt.</p>
<p align="center"><img src=":/img/Images/filequeue.png" /></p>
<p>To look inside an archive, choose Views, View Archive and pick the archive: the browse-archive window opens. There you pick only the documents you want and extract them. You can also add documents from other folders, and delete the documents you no longer need. Freshening the archive looks for newer versions of the stored documents on your computer, makes them part of the archive and discards the older ones.</p>
<p align="center"><img src=":/img/Images/view_archive1.png" /></p>
<p align="center"><img src=":/img/Images/view_archive1a.png" /></p>
<p align="center"><img src=":/img/Images/view_archive2.png" /></p>
</body></html>)");

// Qt marks heading text with a size step that wins over the point size the
// style sheet gives it, so the headings came out smaller than the body text;
// without the step the style sheet's sizes apply.
void dropHeadingSizeSteps(QTextDocument* document)
{
    // One heading fragment to rewrite: its start and end positions in the document, and its format
    // with the size step already cleared.
    struct Run {
        int start;
        int end;
        QTextCharFormat format;
    };
    QList<Run> runs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Only blocks with a heading level are touched (the guide's h2 to h4); body paragraphs
        // keep their formats.
        if (block.blockFormat().headingLevel() == 0)
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            // A fragment without a size step needs no rewrite and is not recorded.
            if (!format.hasProperty(QTextFormat::FontSizeAdjustment))
                continue;
            format.clearProperty(QTextFormat::FontSizeAdjustment);
            runs.append({fragment.position(), fragment.position() + fragment.length(), format});
        }
    }
    QTextCursor cursor(document);
    // Each run is selected from start to end and given its whole new format. Replacing a format
    // leaves the text length unchanged, so the positions recorded earlier still hold.
    for (const Run& run : runs) {
        cursor.setPosition(run.start);
        cursor.setPosition(run.end, QTextCursor::KeepAnchor);
        cursor.setCharFormat(run.format);
    }
}

// The screenshots are up to 701 pixels wide, wider than the window's own
// width, and made the guide scroll sideways. Each is shown at most as wide as
// the text area, scaled evenly, and at its own size when there is room.
class ImagesFitTheWidth : public QObject
{
public:
    // Owned by the browser through the QObject parent, so it is deleted with it. The filter goes
    // on the viewport because the viewport's width is what the images are fitted to. The first fit
    // covers the size the browser has now.
    explicit ImagesFitTheWidth(QTextBrowser* browser)
        : QObject(browser)
        , mbr_browser(browser)
    {
        browser->viewport()->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The event is still passed on, so the viewport handles its own resize as usual.
        if (event->type() == QEvent::Resize)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    // A name that cannot be read caches an invalid size, so it is not read again; fit() then skips
    // that image.
    QSize naturalSize(const QString& name)
    {
        auto known = mbr_natural_sizes.constFind(name);
        if (known == mbr_natural_sizes.constEnd())
            known = mbr_natural_sizes.insert(name, QImageReader(name).size());
        return *known;
    }

    void fit()
    {
        QTextDocument* document = mbr_browser->document();
        // Room is the viewport width minus the document margin on both sides, rounded up, minus
        // one pixel. For example, a 600-pixel viewport with a 4-pixel margin gives 600 - 8 - 1 =
        // 591.
        const int room = mbr_browser->viewport()->width() - int(std::ceil(2 * document->documentMargin())) - 1;
        // A viewport not yet laid out can be this narrow; no width is set from it.
        if (room < 1)
            return;
        struct Change {
            int position;
            QTextImageFormat format;
        };
        QList<Change> changes;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.charFormat().isImageFormat())
                    continue;
                QTextImageFormat format = fragment.charFormat().toImageFormat();
                const QSize natural = naturalSize(format.name());
                if (natural.isEmpty())
                    continue;
                // For example, a 701x500 screenshot with room 591 gets width 591 and height
                // 500*591/701, about 421.5. A 128-pixel icon keeps its own width.
                const int width = std::min(natural.width(), room);
                // An image already at the wanted width records no change, so a resize that moves
                // no width edits nothing.
                if (qRound(format.width()) == width)
                    continue;
                format.setWidth(width);
                format.setHeight(qreal(natural.height()) * width / natural.width());
                changes.append({fragment.position(), format});
            }
        }
        QTextCursor cursor(document);
        for (const Change& change : std::as_const(changes)) {
            // An image takes up one character in the document, so position to position+1 selects
            // exactly that image.
            cursor.setPosition(change.position);
            cursor.setPosition(change.position + 1, QTextCursor::KeepAnchor);
            cursor.setCharFormat(change.format);
        }
    }

    QTextBrowser* mbr_browser;
    QHash<QString, QSize> mbr_natural_sizes;
};

} // namespace

HelpDialog::HelpDialog(QWidget* parent)
    : QDialog(parent)
{
    applyBrushedMetalLook(this);
    setupUi(this);
    // GuideText was only marked with QT_TRANSLATE_NOOP in the HelpDialog context; tr() here looks
    // up its translation at run time. The heading pass and the fitter must run after this, because
    // they work on the document that setHtml builds.
    textBrowser->setHtml(tr(GuideText));
    dropHeadingSizeSteps(textBrowser->document());
    // The pointer is not kept because the browser owns the object.
    new ImagesFitTheWidth(textBrowser);
}

HelpDialog::~HelpDialog() = default;
