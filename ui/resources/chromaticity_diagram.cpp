// The CIE 1931 xy chromaticity diagram of the custom white point dialog:
// the spectral locus from the 2-degree colour-matching functions, filled with
// the colours it encloses, the line of purples, the Planckian locus, axes
// with ticks every 0.05 and labels every 0.1, and the triangle of white
// points the dialog offers.

#include <array>
#include <cmath>
#include <vector>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "artwork.h"

namespace artwork {
namespace {

struct Cmf {
    double nm, x, y, z;
};
constexpr Cmf kCmf[] = {
#include "cie1931_cmf.inc"
};

QPointF Pixel(double x, double y) { return {kDiagramOriginX + x * kDiagramScale, kDiagramOriginY - y * kDiagramScale}; }

std::array<double, 2> Chromaticity(const Cmf& c) {
    const double s = c.x + c.y + c.z;
    return {c.x / s, c.y / s};
}

// The colour of chromaticity (x, y) at its brightest in sRGB.
QColor Colour(double x, double y) {
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                     0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    const double low = std::min({rgb[0], rgb[1], rgb[2]});
    if (low < 0) {
        for (double& v : rgb) v -= low;  // desaturate out-of-gamut colours toward white
    }
    const double high = std::max({rgb[0], rgb[1], rgb[2]});
    int out[3];
    for (int c = 0; c < 3; ++c) {
        double v = high > 0 ? rgb[c] / high : 0;
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[c] = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return QColor(out[0], out[1], out[2]);
}

// Planckian locus (Kim et al. cubic approximation), 1667 K to 25000 K.
std::array<double, 2> Planck(double t) {
    double x;
    if (t <= 4000) {
        x = -0.2661239e9 / (t * t * t) - 0.2343589e6 / (t * t) + 0.8776956e3 / t + 0.179910;
    } else {
        x = -3.0258469e9 / (t * t * t) + 2.1070379e6 / (t * t) + 0.2226347e3 / t + 0.240390;
    }
    double y;
    if (t <= 2222) y = -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683;
    else if (t <= 4000) y = -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
    else y = 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    return {x, y};
}

QFont Font(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Verdana"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

}  // namespace

QPixmap DrawChromaticityDiagram() {
    QImage image(800, 450, QImage::Format_RGB32);
    image.fill(QColor(160, 160, 160));

    // The spectral locus closed by the line of purples.
    QPolygonF locus;
    for (const Cmf& c : kCmf) {
        if (c.nm > 700) break;  // beyond 700 nm the locus folds back on itself
        const auto xy = Chromaticity(c);
        locus << Pixel(xy[0], xy[1]);
    }
    const QRectF box = locus.boundingRect();
    for (int py = static_cast<int>(box.top()); py <= static_cast<int>(box.bottom()) + 1; ++py) {
        for (int px = static_cast<int>(box.left()); px <= static_cast<int>(box.right()) + 1; ++px) {
            if (!locus.containsPoint(QPointF(px + 0.5, py + 0.5), Qt::OddEvenFill)) continue;
            const double x = (px + 0.5 - kDiagramOriginX) / kDiagramScale;
            const double y = (kDiagramOriginY - py - 0.5) / kDiagramScale;
            if (y > 0) image.setPixelColor(px, py, Colour(x, y));
        }
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Grid every 0.1.
    p.setPen(QPen(QColor(176, 176, 176), 1));
    for (int i = 1; i <= 8; ++i) p.drawLine(Pixel(i / 10.0, 0), Pixel(i / 10.0, 0.9));
    for (int i = 1; i <= 9; ++i) p.drawLine(Pixel(0, i / 10.0), Pixel(0.8, i / 10.0));
    // Outline of the locus and the line of purples.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 40, 44), 1.4));
    p.drawPolygon(locus);
    // Planckian locus with a few colour temperatures.
    QPainterPath planck;
    for (double t = 1667; t <= 25000; t *= 1.02) {
        const auto xy = Planck(t);
        if (t == 1667) planck.moveTo(Pixel(xy[0], xy[1]));
        else planck.lineTo(Pixel(xy[0], xy[1]));
    }
    p.setPen(QPen(QColor(30, 30, 30), 1.2));
    p.drawPath(planck);
    p.setFont(Font(9));
    for (int t : {2000, 3000, 4000, 6500, 10000}) {
        const auto xy = Planck(t);
        const QPointF at = Pixel(xy[0], xy[1]);
        p.drawLine(at + QPointF(-2, -3), at + QPointF(2, 3));
        // Labels above the curve, clear of the white points the marker visits.
        if (t <= 4000) p.drawText(at + QPointF(-12, -7), QStringLiteral("%1K").arg(t));
    }
    // Wavelengths along the locus.
    p.setFont(Font(9));
    p.setPen(QColor(30, 30, 30));
    for (const Cmf& c : kCmf) {
        const int nm = static_cast<int>(c.nm);
        if (nm < 460 || nm > 620 || nm % 20 != 0) continue;
        const auto xy = Chromaticity(c);
        const QPointF at = Pixel(xy[0], xy[1]);
        const QPointF out = nm < 500 ? QPointF(-34, 4) : nm < 560 ? QPointF(-10, -6) : QPointF(6, 0);
        p.drawText(at + out, QString::number(nm));
    }
    // The white points the dialog offers.
    p.setPen(QPen(Qt::white, 1.6));
    p.drawPolygon(QPolygonF({Pixel(0.22, 0.18), Pixel(0.305, 0.395), Pixel(0.345, 0.30)}));

    // Axes with ticks every 0.05 and labels every 0.1.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.drawLine(Pixel(0, 0), Pixel(0.78, 0));
    p.drawLine(Pixel(0, 0), Pixel(0, 0.92));
    p.setFont(Font(10));
    for (int i = 0; i <= 16; ++i) {
        const QPointF at = Pixel(i * 0.05, 0);
        p.drawLine(at, at + QPointF(0, i % 2 == 0 ? 6 : 3));
        if (i % 2 == 0 && i <= 14) {
            p.drawText(QRectF(at.x() - 15, at.y() + 7, 30, 14), Qt::AlignCenter, QString::number(i / 20.0, 'f', 1));
        }
    }
    for (int i = 0; i <= 18; ++i) {
        const QPointF at = Pixel(0, i * 0.05);
        p.drawLine(at, at - QPointF(i % 2 == 0 ? 6 : 3, 0));
        if (i % 2 == 0) {
            p.drawText(QRectF(at.x() - 38, at.y() - 7, 28, 14), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(i / 20.0, 'f', 1));
        }
    }
    p.setFont(Font(13, true));
    p.drawText(Pixel(0.76, 0) + QPointF(8, 18), QStringLiteral("x"));
    p.drawText(Pixel(0, 0.92) + QPointF(-30, -6), QStringLiteral("y"));
    p.setFont(Font(11, true));
    p.setPen(QColor(60, 60, 64));
    p.drawText(QRectF(430, 400, 350, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("CIE 1931 chromaticity diagram (2\u00B0 observer)"));
    p.end();
    return QPixmap::fromImage(image);
}

}  // namespace artwork
