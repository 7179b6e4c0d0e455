#include "warm_up_chart.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/page_controls.h"
#include "ui/skin_colors.h"
#include "ui/ui_state.h"

WarmUpChart::WarmUpChart(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void WarmUpChart::SetCurve(const std::vector<walltune::WarmUpPoint>& points, const walltune::WarmUpTuning& tuning) {
    points_ = points;
    tuning_ = tuning;
    update();
}

void WarmUpChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = Ui().fontStatic;
    font.setBold(false);
    p.setFont(font);
    const QFontMetrics metrics(font);
    const int textH = metrics.height();
    const int left = metrics.horizontalAdvance(QStringLiteral("0000.0")) + 8;
    const QRect plot(left, 4, width() - left - 6, height() - textH - 10);
    p.fillRect(plot, kSkinButtonFace);
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    if (points_.empty()) return;

    double lo = points_.front().Y, hi = lo;
    for (const walltune::WarmUpPoint& point : points_) {
        lo = std::min(lo, point.Y);
        hi = std::max(hi, point.Y);
    }
    // At least the change the drift threshold allows over one span, so a
    // warm wall's noise does not fill the chart.
    const double least = std::max(hi, 1.0) * tuning_.thresholdPercentPerMinute / 100.0 * tuning_.spanS / 60.0;
    if (hi - lo < least) {
        const double mid = (hi + lo) / 2.0;
        lo = mid - least / 2.0;
        hi = mid + least / 2.0;
    }
    const double endS = std::max(points_.back().seconds, tuning_.spanS);
    auto at = [&](const walltune::WarmUpPoint& point) {
        return QPointF(plot.left() + plot.width() * point.seconds / endS,
                       plot.top() + plot.height() * (hi - point.Y) / (hi - lo));
    };

    // The span the drift is taken over.
    if (points_.size() > 1) {
        const double from = std::max(0.0, points_.back().seconds - tuning_.spanS);
        const double x0 = plot.left() + plot.width() * from / endS;
        const double x1 = plot.left() + plot.width() * points_.back().seconds / endS;
        const bool warm = walltune::IsWarm(points_, tuning_);
        QColor band = warm ? QColor(46, 160, 67, 50) : QColor(kSkinHot.red(), kSkinHot.green(), kSkinHot.blue(), 40);
        p.fillRect(QRectF(x0, plot.top() + 1, x1 - x0, plot.height() - 2), band);
    }
    QPainterPath line;
    line.moveTo(at(points_.front()));
    for (std::size_t i = 1; i < points_.size(); ++i) line.lineTo(at(points_[i]));
    p.setPen(QPen(kSkinPurple, 2));
    p.drawPath(line);
    p.setBrush(kSkinPurple);
    p.drawEllipse(at(points_.back()), 3, 3);

    p.setPen(kStaticTextColor);
    p.drawText(QRect(0, plot.top(), left - 4, textH), Qt::AlignRight | Qt::AlignTop, QString::number(hi, 'f', 1));
    p.drawText(QRect(0, plot.bottom() - textH, left - 4, textH), Qt::AlignRight | Qt::AlignBottom, QString::number(lo, 'f', 1));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), textH), Qt::AlignLeft, QStringLiteral("0"));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), textH), Qt::AlignHCenter,
               QStringLiteral("cd/m\u00B2 of full white over time"));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), textH), Qt::AlignRight,
               QString::number(endS / 60.0, 'f', 1) + QStringLiteral(" min"));
}
