#pragma once
// A small chart of a warm-up: the luminance of full white over the minutes
// since it started, the drift band the wall must settle into, and whether it
// is warm.

#include <vector>

#include <QWidget>

#include "app/sensing/warm_up.h"

class WarmUpChart : public QWidget {
    Q_OBJECT
public:
    explicit WarmUpChart(QWidget* parent = nullptr);
    void SetCurve(const std::vector<walltune::WarmUpPoint>& points, const walltune::WarmUpTuning& tuning);
    const std::vector<walltune::WarmUpPoint>& Curve() const { return points_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<walltune::WarmUpPoint> points_;
    walltune::WarmUpTuning tuning_;
};
