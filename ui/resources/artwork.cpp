/*
 * Paints the skin with QPainter and hands it out as pixmaps by resource number. A request enters
 * at Bitmap, which looks in one shared cache and on a miss lets Draw choose the painter: a main
 * window background, a page background, a button symbol or the chromaticity diagram. The painters
 * lay opaque grounds first and ornaments on top, so their order of calls matters. AppIcon bypasses
 * the cache and draws its sizes afresh on every call. QPixmap needs a living QGuiApplication, so
 * call in only while one exists.
 */
#include "artwork.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace artwork {
namespace {

// The same RGB as kPurple in artwork.h and kSkinPurple in skin_colors.h. They are separate
// constants, so a new skin colour has to be entered in all three.
const QColor kPurpleC(85, 31, 137);
const QColor kPurpleDark(36, 12, 60);
const QColor kLight(250, 250, 250);
const QColor kLavender(214, 176, 255);

constexpr int kWidth = 1200;
constexpr int kHeight = 700;
constexpr int kStripHeight = 90;
// Window row at which a page begins: 165 + 510 = 675, which leaves 25 rows of the main window's
// own body below it. PaintBody needs this offset to match the shades.
constexpr int kPageTop = 165;
constexpr int kPageHeight = 510;

// Sizes are pixels rather than points, so the text keeps to the fixed pixel layout whatever the
// screen's DPI. A non-zero `spacing` adds that many pixels between letters.
QFont SkinFont(int pixels, bool bold, double spacing = 0.0) {
    QFont f(QStringLiteral("Verdana"));
    f.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    f.setPixelSize(pixels);
    f.setBold(bold);
    if (spacing != 0.0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// The grey body, shaded the same way on the main window and on the pages so
// that a page sits seamlessly in its area. `top` is the body's offset in
// window coordinates.
void PaintBody(QPainter& p, const QRect& r, int top) {
    // The gradient always spans the window's 700 rows, shifted up by `top`. With top = 165 it runs
    // from -165 to 535, so page row 0 gets the shade at 165/700, a grey of about 169, just as
    // window row 165 does.
    QLinearGradient g(0, -top, 0, kHeight - top);
    g.setColorAt(0.0, QColor(176, 176, 178));
    g.setColorAt(1.0, QColor(148, 148, 150));
    p.fillRect(r, g);
}

// The wall glyph: a 3 x 3 grid of rounded tiles, the centre one lit.
void PaintWallGlyph(QPainter& p, const QRectF& box, const QColor& tile, const QColor& lit) {
    // Both measures come from the width alone, so `box` has to be square. For a 44 pixel box the
    // gap is 3.52 and a tile (44 - 7.04) / 3 = 12.32 wide.
    const double gap = box.width() * 0.08;
    const double side = (box.width() - 2 * gap) / 3.0;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            QRectF t(box.left() + col * (side + gap), box.top() + row * (side + gap), side, side);
            p.setPen(Qt::NoPen);
            p.setBrush(row == 1 && col == 1 ? lit : tile);
            p.drawRoundedRect(t, side * 0.18, side * 0.18);
        }
    }
    // The sensor on the centre tile.
    const QPointF c = box.center();
    // Drawn after the tiles so that it lies on the lit one. The painter's pen and brush stay
    // changed for the caller.
    p.setBrush(kPurpleC);
    p.setPen(QPen(kLight, box.width() * 0.035));
    p.drawEllipse(c, side * 0.30, side * 0.30);
}

// Covers rows 0 to 89 with an opaque gradient, so it must run after PaintBody. It switches
// antialiasing off again at the end but leaves its pen, brush and font set.
void PaintTitleStrip(QPainter& p) {
    QLinearGradient g(0, 0, kWidth, 0);
    g.setColorAt(0.0, kPurpleDark);
    g.setColorAt(0.55, QColor(62, 22, 102));
    g.setColorAt(1.0, kPurpleC);
    p.fillRect(0, 0, kWidth, kStripHeight, g);
    // A soft highlight at the top edge and a hot rule at the bottom.
    QLinearGradient shine(0, 0, 0, kStripHeight);
    shine.setColorAt(0.0, QColor(255, 255, 255, 38));
    // The highlight has faded out at row 45, and the last stop's zero alpha holds for the rows
    // below.
    shine.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.fillRect(0, 0, kWidth, kStripHeight, shine);
    p.fillRect(0, kStripHeight - 3, kWidth, 3, QColor(192, 93, 255));

    // Logo in the home spot (0, 0, 295 x 90).
    p.setRenderHint(QPainter::Antialiasing);
    PaintWallGlyph(p, QRectF(24, 22, 44, 44), QColor(255, 255, 255, 70), kLight);
    p.setFont(SkinFont(32, true));
    p.setPen(kLight);
    p.drawText(QRect(82, 14, 200, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Wall"));
    // The second half of the name starts where the first ends, measured with the font in use, so
    // the two stay joined when another font stands in for Verdana.
    const int wallWidth = QFontMetrics(p.font()).horizontalAdvance(QStringLiteral("Wall"));
    p.setPen(kLavender);
    p.drawText(QRect(82 + wallWidth, 14, 200, 44), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tune"));
    p.setFont(SkinFont(10, false, 1.6));
    p.setPen(QColor(255, 255, 255, 170));
    p.drawText(QRect(84, 56, 210, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("VIDEO WALL CALIBRATION"));

    // Centre symbol under hot spot 1068 (1091, 21, 46 x 47) and close symbol
    // under hot spot 1069 (1140, 21, 46 x 47).
    const QPen ring(QColor(255, 255, 255, 220), 2.0);
    // Only the symbols are painted here. These rectangles have to agree with the hot spots that
    // take the clicks, or the symbols drift away from them.
    const QRectF centreSpot(1091, 21, 46, 47);
    const QRectF closeSpot(1140, 21, 46, 47);
    for (const QRectF& spot : {centreSpot, closeSpot}) {
        p.setPen(ring);
        p.setBrush(QColor(255, 255, 255, 26));
        p.drawEllipse(spot.center(), 17.0, 17.0);
    }
    QPointF c = centreSpot.center();
    p.setPen(QPen(kLight, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(c.x() - 7, c.y() - 6, 14, 12));
    // The ticks run from 10 to 13 pixels off the centre, between the frame's side at 7 and the
    // ring at 17.
    for (int dx : {-1, 1}) {
        p.drawLine(QPointF(c.x() + dx * 10, c.y()), QPointF(c.x() + dx * 13, c.y()));
    }
    for (int dy : {-1, 1}) {
        p.drawLine(QPointF(c.x(), c.y() + dy * 9), QPointF(c.x(), c.y() + dy * 12));
    }
    c = closeSpot.center();
    p.setPen(QPen(kLight, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - 6.5, c.y() - 6.5), QPointF(c.x() + 6.5, c.y() + 6.5));
    p.drawLine(QPointF(c.x() - 6.5, c.y() + 6.5), QPointF(c.x() + 6.5, c.y() - 6.5));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// The start screen emblem: a wall of twelve displays, each a little off in
// tint, with the sensor on one of them and the one target white beneath.
void PaintEmblem(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const int cols = 4, rows = 3, tw = 112, th = 66, gap = 6;
    // Four tiles and three gaps give 4 * 112 + 3 * 6 = 466, the height is 3 * 66 + 2 * 6 = 210,
    // and the wall therefore starts at (1200 - 466) / 2 = 367.
    const int wallW = cols * tw + (cols - 1) * gap;
    const int wallH = rows * th + (rows - 1) * gap;
    const int left = (kWidth - wallW) / 2;
    const int top = 270;
    // Bezel frame and shadow.
    p.setPen(Qt::NoPen);
    // The frame is painted over the shadow and reaches 14 pixels below the tiles, the shadow 18,
    // so just a 4 pixel strip shows at the bottom.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(QRect(left - 10, top - 6, wallW + 24, wallH + 24), 10, 10);
    p.setBrush(QColor(40, 40, 44));
    p.drawRoundedRect(QRect(left - 14, top - 14, wallW + 28, wallH + 28), 10, 10);
    static const QColor tints[rows][cols] = {
        {QColor(236, 240, 255), QColor(255, 246, 232), QColor(244, 244, 244), QColor(232, 238, 255)},
        {QColor(255, 240, 236), QColor(246, 246, 246), QColor(238, 255, 244), QColor(255, 250, 230)},
        {QColor(240, 236, 255), QColor(250, 244, 236), QColor(236, 246, 255), QColor(255, 242, 246)},
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            QRect t(left + c * (tw + gap), top + r * (th + gap), tw, th);
            QLinearGradient g(t.topLeft(), t.bottomRight());
            g.setColorAt(0.0, tints[r][c].lighter(103));
            g.setColorAt(1.0, tints[r][c].darker(112));
            p.setBrush(g);
            p.drawRect(t);
        }
    }
    // Sensor puck with its cable on the second tile of the middle row.
    const QPointF puck(left + 1 * (tw + gap) + tw / 2.0, top + 1 * (th + gap) + th / 2.0);
    QPainterPath cable;
    // The cable starts 18 pixels above the puck's centre, inside its radius of 22, and is drawn
    // first so that the puck hides the loose end.
    cable.moveTo(puck + QPointF(0, -18));
    cable.cubicTo(puck + QPointF(10, -90), puck + QPointF(120, -60), puck + QPointF(150, -120));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(30, 30, 34), 3.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    // The gradient's centre sits up and left of the puck's, which makes the disc look lit from
    // that side.
    QRadialGradient body(puck + QPointF(-6, -6), 26);
    body.setColorAt(0.0, QColor(120, 64, 176));
    body.setColorAt(1.0, kPurpleDark);
    p.setBrush(body);
    p.setPen(QPen(QColor(20, 20, 24), 2.0));
    p.drawEllipse(puck, 22.0, 22.0);
    p.setBrush(QColor(192, 93, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(puck, 6.0, 6.0);

    // The target: every tile converges on one white.
    p.setFont(SkinFont(15, true, 0.6));
    p.setPen(QColor(60, 60, 64));
    p.drawText(QRect(0, top + wallH + 30, kWidth, 24), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("One white point  \u00B7  one tone curve  \u00B7  one luminance"));
    p.setRenderHint(QPainter::Antialiasing, false);
}

// A new QPixmap holds undefined pixels, so PaintBody has to fill all of it before the strip and
// the emblem go on top.
QPixmap MainBackground(bool emblem) {
    QPixmap pm(kWidth, kHeight);
    QPainter p(&pm);
    PaintBody(p, QRect(0, 0, kWidth, kHeight), 0);
    PaintTitleStrip(p);
    if (emblem) PaintEmblem(p);
    return pm;
}

// A quiet cross-hair through a rectangle, centred on `c`.
void PaintCrossHair(QPainter& p, QPoint c, int w, int h) {
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor line(196, 196, 198);
    const QColor shade(134, 134, 136);
    p.setPen(QPen(line, 1));
    // The arms reach 70 pixels beyond the frame sideways and 50 up and down. For a 180 wide frame
    // centred on x = 600 that is 440 to 760.
    p.drawLine(c.x() - w / 2 - 70, c.y(), c.x() + w / 2 + 70, c.y());
    p.drawLine(c.x(), c.y() - h / 2 - 50, c.x(), c.y() + h / 2 + 50);
    // The same lines in a darker grey, one pixel right and down, make the cross-hair look
    // engraved.
    p.setPen(QPen(shade, 1));
    p.drawLine(c.x() - w / 2 - 70, c.y() + 1, c.x() + w / 2 + 70, c.y() + 1);
    p.drawLine(c.x() + 1, c.y() - h / 2 - 50, c.x() + 1, c.y() + h / 2 + 50);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(line, 1));
    p.drawRect(c.x() - w / 2, c.y() - h / 2, w, h);
    p.setPen(QPen(shade, 1));
    p.drawRect(c.x() - w / 2 + 1, c.y() - h / 2 + 1, w, h);
    // Corner ticks.
    p.setPen(QPen(line, 2));
    const int t = 12;
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            // Each tick corner lies 8 pixels outside the frame, and both strokes run 12 pixels
            // back towards the centre. With the centre at x = 485 and w = 180, the left corner is
            // at 387 and its stroke ends at 399.
            const int x = c.x() + sx * (w / 2 + 8);
            const int y = c.y() + sy * (h / 2 + 8);
            p.drawLine(x, y, x - sx * t, y);
            p.drawLine(x, y, x, y - sy * t);
        }
    }
}

void PaintRule(QPainter& p, int y) {
    p.fillRect(16, y, 224, 2, kPurpleC);
    p.fillRect(16, y + 2, 224, 1, QColor(255, 255, 255, 90));
}

// Coordinates are the page's own: row 0 here is window row kPageTop, which is passed to PaintBody
// so that the shading continues without a seam.
QPixmap PageBackground(int id) {
    QPixmap pm(kWidth, kPageHeight);
    QPainter p(&pm);
    PaintBody(p, QRect(0, 0, kWidth, kPageHeight), kPageTop);
    switch (id) {
    case kBmpSettingPage:
        for (int y : {66, 196, 326, 421}) PaintRule(p, y);  // under the port, meter, model and pattern screen groups
        PaintCrossHair(p, QPoint(485, 255), 180, 110);
        break;
    case kBmpCalibrationPage:
        PaintCrossHair(p, QPoint(600, 210), 180, 110);
        break;
    case kBmpAdjustmentPage:
        for (int y : {66, 331}) PaintRule(p, y);  // under the measurement and adjustment groups
        PaintCrossHair(p, QPoint(600, 170), 180, 110);
        break;
    default:
        break;
    }
    return pm;
}

// 40 x 34 button symbols.
void PaintGear(QPainter& p, const QColor& ink) {
    QPainterPath gear;
    const QPointF c(20, 17);
    const int teeth = 8;
    const double outer = 13.0, inner = 10.0;
    // Four points make a tooth, two on the outer radius and two on the inner, so 8 teeth take 32
    // points, 11.25 degrees apart. Point 0 lies at (33, 17).
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = (i / double(teeth * 4)) * 2 * M_PI;
        const double r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) gear.moveTo(pt); else gear.lineTo(pt);
    }
    gear.closeSubpath();
    gear.addEllipse(c, 4.2, 4.2);
    // With the odd-even rule the circle inside the outline becomes a hole, through which the
    // button's ground shows.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(gear);
}

void PaintPipette(QPainter& p, const QColor& ink) {
    p.save();
    // Translating before rotating turns the drawing about the button's centre, so the parts below
    // can be laid out upright. The tip at (0, 15) lands near (9.4, 27.6), at the lower left.
    p.translate(20, 17);
    p.rotate(45);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(-3.5, -15, 7, 8), 3, 3);     // bulb
    p.drawRect(QRectF(-6, -7.5, 12, 3));                  // collar
    p.drawRect(QRectF(-2.5, -4.5, 5, 13));                // barrel
    QPainterPath tip;
    tip.moveTo(-2.5, 8.5);
    tip.lineTo(2.5, 8.5);
    tip.lineTo(0.6, 15);
    tip.lineTo(-0.6, 15);
    tip.closeSubpath();
    p.drawPath(tip);
    p.restore();
}

void PaintSliderSymbol(QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
    const int ys[3] = {8, 17, 26};
    const int knobs[3] = {26, 13, 21};
    // The tracks go first so that the knobs cover them.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(7, ys[i]), QPointF(33, ys[i]));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(knobs[i] - 3, ys[i] - 5, 6, 10), 2, 2);
}

// The selected variant is the same drawing with ground and ink swapped. An id outside the six
// would get the slider symbol, so Draw passes on just those.
QPixmap Symbol(int id) {
    const bool selected = id == kBmpGearSelected || id == kBmpPipetteSelected || id == kBmpSliderSelected;
    const QColor back = selected ? kPurpleC : kLight;
    const QColor ink = selected ? kLight : kPurpleC;
    QPixmap pm(40, 34);
    pm.fill(back);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (id) {
    case kBmpGear: case kBmpGearSelected: PaintGear(p, ink); break;
    case kBmpPipette: case kBmpPipetteSelected: PaintPipette(p, ink); break;
    default: PaintSliderSymbol(p, ink); break;
    }
    return pm;
}

// All measures are fractions of `size`, so one drawing serves all sizes. At 16 pixels the glyph
// box starts at 2.56 and is 10.88 wide.
QPixmap IconImage(int size) {
    QPixmap pm(size, size);
    // Clears the undefined pixels, which would otherwise show outside the rounded corners.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient g(0, 0, s, s);
    g.setColorAt(0.0, QColor(120, 52, 186));
    g.setColorAt(1.0, kPurpleDark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    PaintWallGlyph(p, QRectF(s * 0.16, s * 0.16, s * 0.68, s * 0.68), QColor(255, 255, 255, 110), kLight);
    return pm;
}

// An id without a case yields a null pixmap. That includes kIconApp, whose image comes from
// AppIcon instead.
QPixmap Draw(int id) {
    switch (id) {
    case kBmpStartScreen: return MainBackground(true);
    case kBmpPageOpen: return MainBackground(false);
    case kBmpSettingPage:
    case kBmpCalibrationPage:
    case kBmpAdjustmentPage: return PageBackground(id);
    case kBmpGear: case kBmpGearSelected:
    case kBmpPipette: case kBmpPipetteSelected:
    case kBmpSlider: case kBmpSliderSelected: return Symbol(id);
    case kBmpChromaticity: return DrawChromaticityDiagram();
    default: return {};
    }
}

// Built on first use and not locked. As a static it outlives main, which is why ReleaseBitmaps has
// to empty it while the application object still exists.
QHash<int, QPixmap>& Cache() {
    static QHash<int, QPixmap> cache;
    return cache;
}

}  // namespace

QPixmap Bitmap(int id) {
    QHash<int, QPixmap>& cache = Cache();
    auto it = cache.find(id);
    // A null pixmap for an unknown id is stored as well, so Draw runs once per id until the cache
    // is released.
    if (it == cache.end()) it = cache.insert(id, Draw(id));
    return *it;
}

// Pixmaps already handed out stay valid, since QPixmap shares its data by reference count. A later
// Bitmap call simply draws again.
void ReleaseBitmaps() { Cache().clear(); }

QIcon AppIcon() {
    QIcon icon;
    // The icon exporter asks for these same sizes; keep both lists in step, or QIcon has to scale
    // a neighbouring size.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(IconImage(size));
    return icon;
}

}  // namespace artwork
