/*
 * Declares a page whose controls are plain pointers handed out through accessors. The four
 * adjusted values index parallel arrays of sliders, labels and step buttons, so one slot for
 * slider moves and one for steps take the value as an argument. Separate timers and pattern
 * windows are kept for the spot readings and the grayscale series, whose own state is in gray_.
 */
#pragma once
// Adjustment page: one display by hand (backlight and gains live, stored as
// its setting, local dimming), spot readings with a white patch, and the
// hidden grayscale series.

#include <memory>

#include <QPointer>

#include "app/adjust/adjustment.h"
#include "page_dlg.h"

class CFlatButton;
class CPatternDlg;
class CWhitePatternDlg;
class ProgressLine;
class QComboBox;
class QLabel;
class QSlider;
class QTimer;

class CAdjustmentDlg : public CPageDlg {
    Q_OBJECT
public:
    // The four adjusted values, in slider order.
    using Value = walltune::AdjustValue;
    static constexpr Value kBacklight = walltune::kAdjBacklight;
    static constexpr Value kRed = walltune::kAdjRed;
    static constexpr Value kGreen = walltune::kAdjGreen;
    static constexpr Value kBlue = walltune::kAdjBlue;

    CAdjustmentDlg(walltune::AppState& state, walltune::OperatorMessages& messages, QWidget* parent = nullptr);
    // Defined out of line because ProgressLine is only forward declared here: unique_ptr needs the
    // complete type to delete it.
    ~CAdjustmentDlg() override;
    bool OnInitDialog() override;

    QComboBox* MonitorList() const { return monitorList_; }
    // The value is itself the index into the four-element arrays, so v must lie in 0 to 3. The
    // pointer is null until the control has been created.
    QSlider* Slider(Value v) const { return sliders_[v]; }
    QLabel* ValueLabel(Value v) const { return valueLabels_[v]; }
    // Only the sign of delta counts: -1 and -5 both give the minus button, and 0 falls to the plus
    // button.
    CFlatButton* StepButton(Value v, int delta) const { return delta < 0 ? minus_[v] : plus_[v]; }
    CFlatButton* GetButton() const { return get_; }
    CFlatButton* SetDefaultButton() const { return setDefault_; }
    CFlatButton* DimmingOnButton() const { return dimmingOn_; }
    CFlatButton* DimmingOffButton() const { return dimmingOff_; }
    CFlatButton* MeasureButton() const { return measure_; }
    CFlatButton* StopButton() const { return stop_; }
    CFlatButton* GrayscaleButton() const { return grayscale_; }
    QLabel* Reading(int i) const { return readings_[i]; }
    // Dereferences grayProgress_, so call it only while a series runs.
    const ProgressLine& GrayProgress() const { return *grayProgress_; }

private slots:
    void OnSelchangeMonitor(int index);
    void OnBnClickedGet();
    void OnBnClickedSetDefault();
    void OnSliderChanged(Value which);
    void OnStep(Value which, int delta);
    void OnBnClickedLocalDimming(int on);
    void OnBnClickedMeasure();
    void OnBnClickedStop();
    void OnBnClickedGrayscale();
    void OnSpotTick();
    void OnGrayTick();
    void OnGrayEscape();

private:
    // Esc on the series' pattern: the block ends without a message.
    void EndGraySeriesOnEscape();
    // Returns a reference, so the caller can write the value as well as read it. An unsigned char
    // holds 0 to 255 and wraps beyond that.
    unsigned char& PageValue(Value v);
    void SetAdjustControlsEnabled(bool enabled);
    void ShowPageValues();
    void UpdateDimmingCaptions();
    void EndGraySeries();

    walltune::AppState& state_;
    walltune::OperatorMessages& messages_;
    walltune::GraySeries gray_;

    QComboBox* monitorList_ = nullptr;        // 1028
    CFlatButton* get_ = nullptr;              // 1030
    CFlatButton* setDefault_ = nullptr;       // 1073
    QSlider* sliders_[4] = {};                // 1015, 1019, 1020, 1021
    QLabel* valueLabels_[4] = {};             // 1017, 1022, 1023, 1024
    CFlatButton* minus_[4] = {};              // 1080, 1081, 1082, 1083
    CFlatButton* plus_[4] = {};               // 1079, 1084, 1085, 1086
    CFlatButton* dimmingOn_ = nullptr;        // 1103
    CFlatButton* dimmingOff_ = nullptr;       // 1104
    CFlatButton* measure_ = nullptr;          // 1055
    CFlatButton* stop_ = nullptr;             // 1056
    CFlatButton* grayscale_ = nullptr;        // 1102
    QLabel* readings_[3] = {};                // 1049, 1050, 1051
    QTimer* spotTimer_ = nullptr;             // timer 2
    QTimer* grayTimer_ = nullptr;             // timer 4
    // A QPointer turns null by itself when its window is deleted, so a null test tells whether the
    // window still exists.
    QPointer<CWhitePatternDlg> whitePatch_;
    QPointer<CPatternDlg> grayPattern_;
    std::unique_ptr<ProgressLine> grayProgress_;  // while a grayscale series runs
};
