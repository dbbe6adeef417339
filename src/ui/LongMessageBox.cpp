#include "ui/LongMessageBox.h"

#include "ui/WindowLook.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr int LongestShortText = 2000;
constexpr int MostLinesOfAShortText = 20;
constexpr int NarrowestList = 360;
constexpr std::size_t LinesMeasuredForWidth = 64;
// Of the screen's free area, what the box may take: the rest is left for the
// window's frame and title bar, which the box itself does not measure.
constexpr double ShareOfTheScreen = 0.85;

QStyle::StandardPixmap pixmapFor(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information:
        return QStyle::SP_MessageBoxInformation;
    case QMessageBox::Warning:
        return QStyle::SP_MessageBoxWarning;
    case QMessageBox::Question:
        return QStyle::SP_MessageBoxQuestion;
    default:
        return QStyle::SP_MessageBoxCritical;
    }
}

} // namespace

// The lines a text takes once wrapped as the list wraps it.
int LongMessageBox::wrappedLineCount(const QString& line, int width) const
{
    QTextLayout layout(line, mbr_text->font());
    QTextOption option = mbr_text->document()->defaultTextOption();
    option.setWrapMode(mbr_text->wordWrapMode());
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine text = layout.createLine(); text.isValid(); text = layout.createLine()) {
        text.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return std::max(1, count);
}

bool LongMessageBox::isLong(const QString& text)
{
    return text.size() > LongestShortText || text.count(QLatin1Char('\n')) >= MostLinesOfAShortText;
}

LongMessageBox::LongMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    applyBrushedMetalLook(this);
    setWindowTitle(title);

    auto* iconLabel = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    iconLabel->setPixmap(style()->standardIcon(pixmapFor(icon), nullptr, this).pixmap(iconSize, iconSize));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    mbr_text = new QPlainTextEdit(this);
    mbr_text->setReadOnly(true);
    mbr_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mbr_text->setPlainText(text);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    mbr_ok = buttons->button(QDialogButtonBox::Ok);
    mbr_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel);
    row->addWidget(mbr_text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(buttons);

    fitToScreen(text);
    mbr_ok->setFocus();
}

// As wide as the longest line and as tall as the text, within the screen's
// free area; what does not fit scrolls.
void LongMessageBox::fitToScreen(const QString& text)
{
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int widest = int(room.width() * ShareOfTheScreen);
    const int tallest = int(room.height() * ShareOfTheScreen);

    // Measuring a line shapes its text, which is slow over thousands of lines:
    // the width is taken from the lines with the most characters, and a line
    // is measured for wrapping only while the list is not yet as tall as the
    // box may be.
    const QFontMetrics metrics(mbr_text->font());
    const QStringList lines = text.split(QLatin1Char('\n'));
    std::vector<qsizetype> byLength(std::size_t(lines.size()));
    std::iota(byLength.begin(), byLength.end(), qsizetype(0));
    const std::size_t measured = std::min<std::size_t>(byLength.size(), LinesMeasuredForWidth);
    std::partial_sort(byLength.begin(), byLength.begin() + std::ptrdiff_t(measured), byLength.end(),
                      [&](qsizetype a, qsizetype b) { return lines.at(a).size() > lines.at(b).size(); });
    int longestLine = 0;
    for (std::size_t i = 0; i < measured; ++i)
        longestLine = std::max(longestLine, metrics.horizontalAdvance(lines.at(byLength[i])));
    // The list's frame and margins, with room to spare for what the style adds.
    const int frame = 2 * mbr_text->frameWidth() + 2 * int(mbr_text->document()->documentMargin())
                      + 2 * metrics.averageCharWidth();
    const int scrollBar = mbr_text->verticalScrollBar()->sizeHint().width();

    // The box around the list: the icon, the button row and the margins.
    const QSize around = sizeHint() - mbr_text->sizeHint();
    const int width =
        std::clamp(longestLine + frame + scrollBar + around.width(), std::min(NarrowestList, widest), widest);
    // A line wider than the list wraps onto more lines.
    const int textWidth = std::max(1, width - around.width() - frame - scrollBar);
    const qint64 mostLines = tallest / std::max(1, metrics.lineSpacing()) + 1;
    qint64 shownLines = 0;
    for (qsizetype i = 0; i < lines.size() && shownLines <= mostLines; ++i) {
        const QString& line = lines.at(i);
        const bool surelyFits = line.size() * qsizetype(metrics.maxWidth()) <= textWidth;
        shownLines += surelyFits || metrics.horizontalAdvance(line) <= textWidth ? 1 : wrappedLineCount(line, textWidth);
    }
    const qint64 listHeight = (shownLines + 1) * metrics.lineSpacing() + frame + scrollBar;
    const int height = int(std::min<qint64>(listHeight + around.height(), tallest));
    setMaximumSize(room.size());
    resize(width, height);
}
