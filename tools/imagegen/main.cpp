// Draws every icon of the program into PNG files, at the sizes the windows
// use. Each picture is drawn on a 128-unit canvas and scaled, with heavier
// strokes at the small sizes so that 16-pixel icons stay legible.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

// Pairs the painter with the output size in pixels. Shapes are drawn in 128-unit coordinates, and
// stroke() widens thin lines at small sizes. At 16 px the floor is 128 / 16 * 0.9 = 7.2 units,
// which scales to 0.9 px, so stroke(3) becomes 7.2. At 128 px the floor is 0.9 units, so stroke(3)
// stays 3.
struct Canvas {
    QPainter& p;
    int size; // pixels
    // Stroke width in canvas units that ends up at least about one pixel wide.
    qreal stroke(qreal units) const { return std::max(units, 128.0 / size * 0.9); }
};

using Draw = std::function<void(Canvas&)>;

// Colour runs from a at y = top to b at y = bottom. Both x coordinates are zero, so the colour
// changes only vertically, and areas outside the range take the end colours.
QLinearGradient vertical(qreal top, qreal bottom, const QColor& a, const QColor& b)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// A closed outline through the given corners, in order.
QPainterPath outline(const QPolygonF& corners)
{
    QPainterPath path;
    path.addPolygon(corners);
    path.closeSubpath();
    return path;
}

// Draws the shackle first and the body over it, so the body hides the shackle's legs. The shackle
// is outlined by drawing the same path twice: a dark pen three units wider, then a light one on
// top. The keyhole appears only at 32 px and above.
void padlock(Canvas& c, QRectF body, bool open, const QColor& metal)
{
    QPainter& p = c.p;
    const qreal w = body.width();
    const qreal shackleWidth = w * 0.62;
    const qreal shackleHeight = body.height() * 0.85;
    // For the briefcase lock (w = 42), w * 0.14 is 5.88 units. At 16 px, stroke() raises this to
    // 7.2.
    const qreal thickness = c.stroke(w * 0.14);
    // The rectangle is twice the shackle height, so its centre sits at body.top() + thickness / 2.
    // The upper half of its ellipse is the arc.
    QRectF shackle(body.center().x() - shackleWidth / 2, body.top() - shackleHeight + thickness / 2,
                   shackleWidth, shackleHeight * 2);
    if (open)
        shackle.translate(shackleWidth * 0.55, -shackleHeight * 0.3);
    QPainterPath arc;
    arc.moveTo(shackle.left(), open ? shackle.center().y() : body.top() + thickness);
    // Starts at 180 degrees (the left side) and sweeps -180, clockwise over the top, to the right
    // side.
    arc.arcTo(shackle, 180, -180);
    arc.lineTo(shackle.right(), body.top() + thickness);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 60, 70), thickness + c.stroke(3), Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arc);
    p.setPen(QPen(QColor(200, 204, 214), thickness, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arc);

    p.setPen(QPen(metal.darker(190), c.stroke(3)));
    p.setBrush(vertical(body.top(), body.bottom(), metal.lighter(150), metal.darker(120)));
    p.drawRoundedRect(body, w * 0.12, w * 0.12);
    if (c.size >= 32) {
        const QPointF hole(body.center().x(), body.center().y() - body.height() * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(metal.darker(260));
        p.drawEllipse(hole, w * 0.09, w * 0.09);
        p.drawRect(QRectF(hole.x() - w * 0.035, hole.y(), w * 0.07, body.height() * 0.28));
    }
}

// Drawn in fixed 128-unit coordinates. locked selects a gold, closed padlock; otherwise it is
// green and open. Stitching is skipped below 32 px, where it would blur.
void briefcase(Canvas& c, bool locked)
{
    QPainter& p = c.p;
    const QColor leather(133, 84, 44);
    // Handle.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(leather.darker(170), c.stroke(9)));
    p.drawRoundedRect(QRectF(42, 18, 44, 28), 9, 9);
    // Body.
    const QRectF body(8, 36, 112, 76);
    p.setPen(QPen(leather.darker(200), c.stroke(3)));
    p.setBrush(vertical(body.top(), body.bottom(), leather.lighter(140), leather.darker(115)));
    p.drawRoundedRect(body, 10, 10);
    // Lid seam and corner stitching.
    p.setPen(QPen(leather.darker(160), c.stroke(3)));
    p.drawLine(QPointF(body.left() + 2, 62), QPointF(body.right() - 2, 62));
    if (c.size >= 32) {
        p.setPen(QPen(QColor(222, 190, 140), c.stroke(1.5), Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(6, 6, -6, -6), 6, 6);
    }
    // Clasps.
    p.setPen(QPen(QColor(120, 100, 40), c.stroke(2)));
    p.setBrush(QColor(226, 190, 80));
    p.drawRect(QRectF(26, 56, 12, 12));
    p.drawRect(QRectF(90, 56, 12, 12));
    // The padlock in front tells the two modes apart.
    const QColor metal = locked ? QColor(230, 184, 40) : QColor(96, 184, 76);
    padlock(c, QRectF(50, 70, 42, 36), !locked, metal);
}

void book(Canvas& c)
{
    QPainter& p = c.p;
    const QColor cover(46, 94, 170);
    p.setPen(QPen(cover.darker(180), c.stroke(3)));
    p.setBrush(QColor(245, 243, 232));
    // A cream page rectangle, offset 8 units right and 4 down, peeks out from behind the cover
    // drawn next.
    p.drawRect(QRectF(26, 14, 80, 100));
    p.setBrush(vertical(10, 110, cover.lighter(140), cover.darker(110)));
    p.drawRoundedRect(QRectF(18, 10, 80, 100), 6, 6);
    p.setPen(QPen(cover.darker(150), c.stroke(8)));
    p.drawLine(QPointF(28, 12), QPointF(28, 108));
    if (c.size >= 32) {
        p.setPen(QPen(QColor(230, 236, 250), c.stroke(3)));
        p.drawLine(QPointF(42, 30), QPointF(86, 30));
        p.drawLine(QPointF(42, 40), QPointF(78, 40));
    }
    // Gear.
    const QPointF centre(84, 86);
    const qreal outer = 34, inner = 25;
    QPolygonF teeth;
    // Sixteen steps of pi/8 (22.5 degrees), each adding two points at the same radius, alternating
    // 34 and 25. That gives eight flat-topped teeth with radial sides.
    for (int i = 0; i < 16; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / 8, a1 = (i + 0.5) * M_PI / 8;
        const qreal r = (i % 2) ? inner : outer;
        teeth << centre + QPointF(std::cos(a0) * r, std::sin(a0) * r)
              << centre + QPointF(std::cos(a1) * r, std::sin(a1) * r);
    }
    QPainterPath gear = outline(teeth);
    gear.addEllipse(centre, 10, 10);
    // With the odd-even rule, the 10-unit circle added to the outline becomes a hole through the
    // gear.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(QColor(70, 70, 76), c.stroke(3)));
    QRadialGradient metal(centre, outer);
    metal.setColorAt(0, QColor(240, 240, 244));
    metal.setColorAt(1, QColor(140, 142, 150));
    p.setBrush(metal);
    p.drawPath(gear);
}

void redCross(Canvas& c, QPointF centre, qreal radius)
{
    QPainter& p = c.p;
    p.setPen(QPen(QColor(120, 10, 10), c.stroke(3)));
    // The gradient centre is shifted up and left by a third of the radius, which places the
    // highlight there.
    QRadialGradient g(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    g.setColorAt(0, QColor(255, 120, 110));
    g.setColorAt(1, QColor(190, 20, 20));
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
    // Each arm reaches 0.45 radius from the centre, and its width is 0.28 radius with round caps.
    // With radius 34 in windowCancel, that is about 15 units each way and 9.5 units wide.
    const qreal d = radius * 0.45;
    p.setPen(QPen(Qt::white, c.stroke(radius * 0.28), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-d, -d), centre + QPointF(d, d));
    p.drawLine(centre + QPointF(-d, d), centre + QPointF(d, -d));
}

void windowCancel(Canvas& c)
{
    QPainter& p = c.p;
    p.setPen(QPen(QColor(40, 60, 100), c.stroke(4)));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 14, 100, 86));
    p.setBrush(vertical(14, 38, QColor(110, 150, 220), QColor(40, 80, 160)));
    p.drawRect(QRectF(8, 14, 100, 24));
    redCross(c, QPointF(88, 88), 34);
}

void wizard(Canvas& c)
{
    QPainter& p = c.p;
    // Wand.
    p.setPen(QPen(QColor(20, 20, 20), c.stroke(14), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 114), QPointF(74, 58));
    p.setPen(QPen(Qt::white, c.stroke(14), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(74, 58), QPointF(84, 48));
    // Star.
    QPolygonF points;
    const QPointF centre(90, 38);
    // Ten points 36 degrees apart, starting straight up at -pi/2, alternating radius 34 (tips) and
    // 14 (notches). That makes a five-pointed star.
    for (int i = 0; i < 10; ++i) {
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const qreal r = (i % 2) ? 14 : 34;
        points << centre + QPointF(std::cos(a) * r, std::sin(a) * r);
    }
    const QPainterPath star = outline(points);
    p.setPen(QPen(QColor(170, 110, 0), c.stroke(3)));
    p.setBrush(vertical(4, 72, QColor(255, 240, 120), QColor(250, 180, 20)));
    p.drawPath(star);
    if (c.size >= 32) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 200, 40));
        p.drawEllipse(QPointF(40, 30), 6, 6);
        p.drawEllipse(QPointF(116, 84), 5, 5);
    }
}

void help(Canvas& c)
{
    QPainter& p = c.p;
    const QPointF centre(64, 64);
    QRadialGradient g(QPointF(48, 40), 90);
    g.setColorAt(0, QColor(120, 180, 250));
    g.setColorAt(1, QColor(20, 70, 170));
    p.setPen(QPen(QColor(10, 40, 110), c.stroke(4)));
    p.setBrush(g);
    p.drawEllipse(centre, 58, 58);
    // The size is in canvas units, so at 16 px the 92-unit glyph becomes 11.5 pixels. If the named
    // font is not installed, Qt substitutes another, and the glyph may differ between machines.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(92);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 4, 128, 124), Qt::AlignCenter, QStringLiteral("?"));
}

void magnifier(Canvas& c)
{
    QPainter& p = c.p;
    p.setPen(QPen(QColor(60, 40, 20), c.stroke(16), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(72, 72), QPointF(112, 112));
    QRadialGradient glass(QPointF(40, 36), 60);
    glass.setColorAt(0, QColor(240, 250, 255));
    glass.setColorAt(1, QColor(160, 200, 235));
    p.setPen(QPen(QColor(90, 96, 110), c.stroke(9)));
    p.setBrush(glass);
    p.drawEllipse(QPointF(50, 50), 38, 38);
    // "Next" arrow.
    const QPainterPath arrow =
        outline({QPointF(30, 42), QPointF(52, 42), QPointF(52, 30), QPointF(74, 50), QPointF(52, 70),
                 QPointF(52, 58), QPointF(30, 58)});
    p.setPen(QPen(QColor(20, 100, 20), c.stroke(3)));
    p.setBrush(vertical(30, 70, QColor(120, 220, 100), QColor(40, 150, 40)));
    p.drawPath(arrow);
}

void diskette(Canvas& c)
{
    QPainter& p = c.p;
    // The five corners leave the top-right corner cut off diagonally, from (104, 12) to (116, 24).
    const QPainterPath shell =
        outline({QPointF(12, 12), QPointF(104, 12), QPointF(116, 24), QPointF(116, 116), QPointF(12, 116)});
    p.setPen(QPen(QColor(20, 30, 60), c.stroke(4)));
    p.setBrush(vertical(12, 116, QColor(80, 100, 170), QColor(30, 44, 100)));
    p.drawPath(shell);
    // Metal shutter.
    p.setPen(QPen(QColor(90, 90, 96), c.stroke(2)));
    p.setBrush(vertical(12, 50, QColor(235, 235, 240), QColor(170, 172, 180)));
    p.drawRect(QRectF(32, 12, 62, 40));
    p.setBrush(QColor(40, 50, 80));
    p.drawRect(QRectF(72, 18, 14, 28));
    // Label.
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(QRectF(26, 66, 76, 50));
    if (c.size >= 32) {
        p.setPen(QPen(QColor(200, 60, 60), c.stroke(2)));
        p.drawLine(QPointF(32, 78), QPointF(96, 78));
    }
}

void folder(Canvas& c)
{
    QPainter& p = c.p;
    const QColor yellow(240, 196, 70);
    p.setPen(QPen(yellow.darker(190), c.stroke(3)));
    p.setBrush(yellow.darker(115));
    p.drawPath(outline({QPointF(8, 26), QPointF(48, 26), QPointF(58, 36), QPointF(120, 36), QPointF(120, 108),
                        QPointF(8, 108)}));
    p.setBrush(vertical(50, 108, yellow.lighter(125), yellow));
    p.drawPath(outline({QPointF(8, 108), QPointF(18, 50), QPointF(126, 50), QPointF(120, 108)}));
}

void clipboardLock(Canvas& c)
{
    QPainter& p = c.p;
    const QColor board(150, 100, 56);
    p.setPen(QPen(board.darker(180), c.stroke(3)));
    p.setBrush(vertical(10, 122, board.lighter(130), board.darker(110)));
    p.drawRoundedRect(QRectF(14, 14, 86, 108), 8, 8);
    p.setPen(QPen(QColor(150, 150, 150), c.stroke(2)));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(24, 26, 66, 88));
    p.setPen(QPen(QColor(150, 170, 210), c.stroke(3)));
    // Lines at y 44, 56, 68, 80 and 92. Those from 80 down end at x 60 instead of 82.
    for (int y = 44; y <= 92; y += 12)
        p.drawLine(QPointF(32, y), QPointF(y < 80 ? 82 : 60, y));
    // Clip.
    p.setPen(QPen(QColor(70, 70, 76), c.stroke(3)));
    p.setBrush(vertical(4, 30, QColor(235, 235, 240), QColor(150, 152, 160)));
    p.drawRoundedRect(QRectF(38, 6, 38, 22), 5, 5);
    padlock(c, QRectF(74, 80, 46, 40), false, QColor(230, 184, 40));
}

// A transparent premultiplied ARGB image, with the painter scaled so that 128 units span size
// pixels. At 32 px, one unit is a quarter pixel. end() finishes painting before the image is
// returned.
QImage render(int size, const Draw& draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 128.0, size / 128.0);
    Canvas canvas{painter, size};
    draw(canvas);
    painter.end();
    return image;
}

// A stand-in for a guide picture until a grab of the real window replaces it.
QImage placeholder(const QString& caption)
{
    // A 360 by 240 grey image with a rounded white frame, a 26-unit title bar carrying the
    // program's name, and the caption centred in the 194 units below.
    QImage image(360, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 236));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 120, 120), 2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(10, 10, 340, 220), 6, 6);
    p.setBrush(vertical(10, 36, QColor(210, 214, 222), QColor(170, 176, 188)));
    p.drawRect(QRectF(10, 10, 340, 26));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(40, 40, 40));
    p.drawText(QRectF(10, 10, 340, 26), Qt::AlignCenter, QStringLiteral("Quor Vex"));
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(10, 36, 340, 194), Qt::AlignCenter, caption);
    return image;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The flag is removed wherever it appears, so it may come before or after the folder. Exactly
    // one argument must remain.
    const bool screens = args.removeAll(QStringLiteral("--placeholder-screens")) > 0;
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: quorvex-imagegen [--placeholder-screens] <output folder>\n";
        return 2;
    }
    QDir out(args.first());
    if (!out.mkpath(QStringLiteral(".")))
        return 1;

    struct Icon {
        const char* name;
        QList<int> sizes;
        Draw draw;
    };
    // Each entry names an icon, the pixel sizes to render and the drawing function. book_conf at
    // 32, for example, is written as book_conf_32.png.
    const QList<Icon> icons = {
        {"brcase_lock", {16, 32, 128}, [](Canvas& c) { briefcase(c, true); }},
        {"brcase_unlock", {16, 32, 128}, [](Canvas& c) { briefcase(c, false); }},
        {"book_conf", {16, 32}, book},
        {"win_cancel", {16}, windowCancel},
        {"wizard", {16}, wizard},
        {"help", {16}, help},
        {"zoom_next", {16}, magnifier},
        {"diskette", {16}, diskette},
        {"folder", {16}, folder},
        {"clip_lock", {32}, clipboardLock},
    };
    int failures = 0;
    for (const Icon& icon : icons) {
        for (int size : icon.sizes) {
            const QString file = out.filePath(QStringLiteral("%1_%2.png").arg(QLatin1String(icon.name)).arg(size));
            // A failed save is counted, and rendering continues with the remaining files. The exit
            // code is 1 if any failed.
            if (!render(size, icon.draw).save(file))
                ++failures;
        }
    }

    if (screens) {
        // Each pair is a file name without extension and the caption shown in its picture.
        const QList<QPair<const char*, const char*>> pictures = {
            {"encrypt", "Encrypt page"},         {"decrypt", "Decrypt page"},
            {"compression", "Compression"},      {"encryption", "Encryption"},
            {"destination", "Destination"},      {"general", "General"},
            {"filequeue", "File queue"},         {"view_archive1", "Browse archive"},
            {"view_archive1a", "Browse archive"}, {"view_archive2", "Browse archive"},
        };
        for (const auto& [name, caption] : pictures) {
            if (!placeholder(QLatin1String(caption)).save(out.filePath(QLatin1String(name) + QStringLiteral(".png"))))
                ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
