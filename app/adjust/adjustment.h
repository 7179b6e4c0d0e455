#pragma once
// The Adjustment page's work on the devices: one display's backlight and
// gains by hand, its local dimming, spot readings, and the grayscale series
// into "GrayMeasuresData.csv". The page keeps the widgets and the timers.

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "app/state/operator_texts.h"
#include "app/state/run_progress.h"
#include "meter/meter_commands.h"

namespace walltune {

class AppState;
class OperatorMessages;

// Fixed waits of the page (milliseconds, before scaling by the timing profile).
struct AdjustmentTiming {
    static constexpr int kSpotReadingMs = 200;  // between spot readings
    static constexpr int kGrayFirstMs = 400;    // level 0 shown before its reading
    static constexpr int kGrayStepMs = 150;     // each further level
};

// The grayscale series reads levels 0 ... 255.
inline constexpr int kGrayLevelsInSeries = 256;

// "Gray level 12 of 256, about 40 s left".
Progress GrayProgress(int levelsDone, double waitScale, std::optional<double> msPerReading);

// The four adjusted values, in slider order.
enum AdjustValue { kAdjBacklight = 0, kAdjRed = 1, kAdjGreen = 2, kAdjBlue = 3 };
inline constexpr std::array<int, 4> kAdjustMaximum = {100, 255, 255, 255};

// Picking this monitor ID while the page values stand at these four
// (backlight, R, G, B) reveals the grayscale series.
struct RevealCombination {
    int monitorId;
    std::array<int, 4> values;
};
inline constexpr RevealCombination kGrayscaleReveal = {200, {17, 250, 3, 140}};

// The page value of `which` (adjBacklight, adjRGain, adjGGain, adjBGain).
std::uint8_t& AdjustValueRef(AppState& s, AdjustValue which);

// The operator picked monitor ID `id`, which becomes adjMonitorId. True when
// it completes the reveal combination (the page values stay then);
// otherwise the page values are zeroed and no longer valid.
bool SelectAdjustMonitor(AppState& s, int id);

// "Get": adjust mode on the chosen display, its colour temperature, then its
// gains and backlight become the page values. Values the sliders do not yet
// show (`shown`, in slider order) are sent back live so the display keeps
// them. The page marks the values valid (adjValuesValid) once its sliders
// show them. False, with the values zeroed, when the display is not a
// supported model or does not take adjust mode: the page then shows
// kMonitorFailure.
bool GetAdjustValues(AppState& s, const std::array<int, 4>& shown);

// "Set Default": stores the page values as the display's settings. False
// when the display cannot be reached (kMonitorFailure).
bool StoreAdjustValues(AppState& s);

// Sends the page's backlight, or its three gains, live.
void SendAdjustValue(AppState& s, AdjustValue which);

// Local dimming on or off on the chosen display. False when the display
// cannot be reached (kMonitorFailure).
bool SetAdjustLocalDimming(AppState& s, int on);

// Discovery and unlock for spot readings; false with the message shown.
bool StartSpotReadings(AppState& s, OperatorMessages& messages);
// One spot reading; on failure the meter counts as disconnected and the page
// shows kMeterReadError once its readings have stopped.
std::optional<MeterReading> TakeSpotReading(AppState& s, OperatorMessages& messages);

// What the page does after a step of the grayscale series.
struct GrayStep {
    bool running = false;     // false: the series is over, close its window
    std::uint32_t level = 0;  // gray level to show, 0x00BBGGRR
    int waitMs = 0;           // production milliseconds before Advance()
    std::optional<std::string> message;  // for the operator, once the window is closed
};

// The grayscale series: levels 0 ... 255 full screen, one reading each, a
// block of rows appended to the file as they are taken.
class GraySeries {
public:
    GraySeries(AppState& state, OperatorMessages& messages);

    // Starts a series into `path` (a running one ends its block first).
    GrayStep Start(const std::string& path, const std::tm& now);
    // The wait is over: reads the level shown and moves on.
    GrayStep Advance();
    // Ends the block and closes the file (also when nothing runs).
    void End();
    // The level under way and the time left.
    walltune::Progress Progress() const;

private:
    // A row or the heading could not be written (a full disk).
    GrayStep WriteFailed();

    AppState& s_;
    OperatorMessages& messages_;
    ReadingPace readingPace_;  // the meter's time for the readings so far
};

}  // namespace walltune
