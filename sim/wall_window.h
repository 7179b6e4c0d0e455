#pragma once
// The virtual wall's window: the displays as tiles in their full-white
// colour (a signalling display blinks, outlined), every sensor on its tile
// (with its meter's serial number when there are several), each display's
// settings on hover. A click puts the sensor on a tile; with several meters,
// a meter not yet on a blinking display. It also samples the colour at the
// centre of the screen, which is what the sensor sees.

#include <vector>

#include <QWidget>

class QCheckBox;
class QLabel;
class QTimer;

namespace walltune::sim {
class VirtualWall;
}

class WallWindow : public QWidget {
    Q_OBJECT
public:
    explicit WallWindow(walltune::sim::VirtualWall& wall, QWidget* parent = nullptr);

    // The tile of display `id` in window coordinates.
    QRect TileRect(int id) const;
    // The display under a point, or 0.
    int TileAt(const QPoint& p) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void SampleScreen();
    QString Describe(int id) const;

    walltune::sim::VirtualWall& wall_;
    QCheckBox* follow_;
    QLabel* info_;
    QTimer* sampler_;
    bool sampleFailureReported_ = false;
    std::vector<int> shownSignalling_;  // the displays blinking now
};
