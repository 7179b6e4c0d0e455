#pragma once
// The custom target xy dialog: the operator picks the target white point as
// CIE 1931 x, y in steps of 0.001 with two sliders and four step buttons,
// while a marker shows the point on the chromaticity diagram. OK makes it the
// target and the stored custom white point; Cancel discards it.

#include <QDialog>

class CFlatButton;
class QLabel;
class QSlider;

namespace walltune {
class AppState;
}

class CCIExySettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCIExySettingDlg(walltune::AppState& state, QWidget* parent = nullptr);

    static constexpr int kWidth = 800;
    static constexpr int kHeight = 450;
    static constexpr int kXMin = 210, kXMax = 342, kYMin = 150, kYMax = 450;

    // Top-left corner of the marker for working values in thousandths.
    static QPoint MarkerPosition(int workingX, int workingY);

    QSlider* SliderX() const { return sliderX_; }
    QSlider* SliderY() const { return sliderY_; }
    CFlatButton* Marker() const { return marker_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void OnSliderCustomDraw(QSlider* slider);
    void OnBnClickedXMinus();
    void OnBnClickedXPlus();
    void OnBnClickedYMinus();
    void OnBnClickedYPlus();
    void OnBnClickedOk();
    void OnBnClickedCancel();

private:
    void Step(QSlider* slider, int delta);
    void PlaceMarker();
    void ShowLabel(QSlider* slider);

    walltune::AppState& state_;
    CFlatButton* marker_;
    QSlider* sliderX_;
    QSlider* sliderY_;
    QLabel* labelX_;
    QLabel* labelY_;
};
