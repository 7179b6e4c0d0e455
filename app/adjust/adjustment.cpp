/*
 * Reads and changes one display's backlight and gains, takes spot readings, and runs the grayscale
 * series. The adjustment calls share the chosen monitor ID and four page values in AppState, so
 * SelectAdjustMonitor has to come before Get, Store or Send. GraySeries does not wait by itself:
 * Start and Advance each return the level to show and the wait, and the caller shows it, waits and
 * calls Advance again until running is false. The step count and meterConnected live in AppState
 * too, so a failed spot reading also stops a series.
 */
#include "adjustment.h"

#include <algorithm>
#include <chrono>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "app/store/gray_log.h"
#include "display_link/display_commands.h"
#include "platform/clock.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

namespace walltune {

Progress GrayProgress(int levelsDone, double waitScale, std::optional<double> msPerReading) {
    const int left = kGrayLevelsInSeries - levelsDone;
    // Before any reading the pace counts as 0, so at scale 1 the start gives 256 * 150 = 38,400
    // ms, plus the 250 ms added below because level 0 waits 400 ms and not 150.
    double ms = left * msPerReading.value_or(0.0) + left * AdjustmentTiming::kGrayStepMs * waitScale;
    if (levelsDone == 0) ms += (AdjustmentTiming::kGrayFirstMs - AdjustmentTiming::kGrayStepMs) * waitScale;
    // Levels are named from 1; the minimum keeps the text at 256 of 256 once all are done.
    return {levelsDone, kGrayLevelsInSeries,
            FormatText("Gray level %d of %d", std::min(levelsDone + 1, kGrayLevelsInSeries), kGrayLevelsInSeries) + Left(ms)};
}
namespace {

void ZeroAdjustValues(AppState& s) {
    s.adjBacklight = s.adjRGain = s.adjGGain = s.adjBGain = 0;
    s.adjValuesValid = 0;
}

}  // namespace

std::uint8_t& AdjustValueRef(AppState& s, AdjustValue which) {
    switch (which) {
    case kAdjBacklight: return s.adjBacklight;
    case kAdjRed: return s.adjRGain;
    case kAdjGreen: return s.adjGGain;
    case kAdjBlue: return s.adjBGain;
    }
    // Reached only by a value outside the enum; the reference needs something to refer to.
    return s.adjBacklight;
}

bool SelectAdjustMonitor(AppState& s, int id) {
    s.adjMonitorId = static_cast<u8>(id);
    const auto& v = kGrayscaleReveal.values;
    // All four values and the ID must agree. On a match adjValuesValid is left as it was, too.
    if (s.adjMonitorId == kGrayscaleReveal.monitorId && s.adjBacklight == v[0] && s.adjRGain == v[1] &&
        s.adjGGain == v[2] && s.adjBGain == v[3]) {
        return true;
    }
    ZeroAdjustValues(s);
    return false;
}

bool GetAdjustValues(AppState& s, const std::array<int, 4>& shown) {
    const int id = s.adjMonitorId;
    if (IsSupportedModel(s, id) != 1 || SetAdjustMode(s, id, 1) == 0) {
        ZeroAdjustValues(s);
        return false;
    }
    SetColorTemperature(s, id, s.colorTempCodes[s.colorTempIndex]);
    std::uint8_t r = 0, g = 0, b = 0, ro = 0, go = 0, bo = 0;
    // The gains go through locals, so the page takes all three from a successful read or none.
    if (GetRGBGain(s, id, &r, &g, &b, &ro, &go, &bo) == 1) {
        s.adjRGain = r;
        s.adjGGain = g;
        s.adjBGain = b;
    }
    std::uint8_t backlight = 0;
    if (GetBacklight(s, id, &backlight) == 1) s.adjBacklight = backlight;
    // If the slider shows 40 and the display reports 55, 55 is sent; if both are 55, nothing is.
    if (s.adjBacklight != shown[kAdjBacklight]) AdjustBacklight(s, id, s.adjBacklight);
    // One differing gain sends all three, as the command carries them together.
    if (s.adjRGain != shown[kAdjRed] || s.adjGGain != shown[kAdjGreen] || s.adjBGain != shown[kAdjBlue]) {
        AdjustRGBGain(s, id, s.adjRGain, s.adjGGain, s.adjBGain);
    }
    SetAdjustMode(s, id, 0);
    // The low byte of the index counts from 0 and the command's number from 1: index 0 sends 1.
    SetGamma(s, id, (s.gammaIndex & 0xFF) + 1);
    return true;
}

bool StoreAdjustValues(AppState& s) {
    const int id = s.adjMonitorId;
    if (IsSupportedModel(s, id) != 1 || SetAdjustMode(s, id, 1) != 1) return false;
    SetBacklight(s, id, s.adjBacklight);
    SetRGBGain(s, id, s.adjRGain, s.adjGGain, s.adjBGain);
    SetAdjustMode(s, id, 0);
    return true;
}

void SendAdjustValue(AppState& s, AdjustValue which) {
    if (which == kAdjBacklight) AdjustBacklight(s, s.adjMonitorId, s.adjBacklight);
    else AdjustRGBGain(s, s.adjMonitorId, s.adjRGain, s.adjGGain, s.adjBGain);
}

bool SetAdjustLocalDimming(AppState& s, int on) {
    return IsSupportedModel(s, s.adjMonitorId) == 1 && SetLocalDimming(s, s.adjMonitorId, on) == 1;
}

bool StartSpotReadings(AppState& s, OperatorMessages& messages) {
    // With several meters present, the reference reads.
    s.meterConnected = 0;
    return ConnectMeter(s, messages, kMeterReadError) == 1;
}

std::optional<MeterReading> TakeSpotReading(AppState& s, OperatorMessages& messages) {
    MeterReading r{};
    if (ReadMeterYxy(ReferenceLink(s), messages, &r.Y, &r.x, &r.y) == 1) return r;
    // With the flag cleared, GraySeries refuses to start or go on until it is 1 again.
    s.meterConnected = 0;
    return std::nullopt;
}

GraySeries::GraySeries(AppState& state, OperatorMessages& messages) : s_(state), messages_(messages) {}

GrayStep GraySeries::Start(const std::string& path, const std::tm& now) {
    End();  // a series still running ends its block first
    // Set before the first progress query, which derives the level and the time left from it.
    s_.grayStep = 0;
    if (!OpenGrayCsv(s_, path)) {
        messages_.ShowMessage(kFileWriteFailure);
        return {};
    }
    // The file is already open here and no heading has been written, so it is closed directly and
    // not through End, which ends a block.
    if (s_.meterConnected != 1) {
        CloseGrayCsv(s_);
        return {};
    }
    if (!WriteGrayCsv(s_, GrayCsvHeader(s_, now))) return WriteFailed();
    // Level 0 is black and has the longer first wait; its reading is taken by the first Advance.
    return {true, 0, AdjustmentTiming::kGrayFirstMs, std::nullopt};
}

// Reads the level put up by the previous step, then hands out the next one. Each failure path ends
// the block, so the caller only has to look at running and message.
GrayStep GraySeries::Advance() {
    if (s_.meterConnected != 1) {
        End();
        return {};
    }
    float Y = 0, x = 0, y = 0;
    const auto asked = ClockNow();
    const int read = ReadMeterYxy(ReferenceLink(s_), messages_, &Y, &x, &y);
    if (read != 1) {
        End();
        s_.meterConnected = 0;
        GrayStep failed;
        failed.message = MeterReadFailureText(ReferenceLink(s_), kMeterReadError);
        return failed;
    }
    // Only successful readings count towards the pace. Start does not reset it, so a second series
    // has an estimate from its first level.
    readingPace_.Add(ClockNow() - asked);
    // Written before the count goes up, so the row carries the level that was read.
    if (!WriteGrayCsv(s_, GrayCsvRow(s_.grayStep, x, y, Y))) return WriteFailed();
    ++s_.grayStep;
    // After level 255 the count is 256; the series ends with running false and no message.
    if (s_.grayStep >= kGrayLevelsInSeries) {
        End();
        return {};
    }
    const auto n = static_cast<std::uint32_t>(s_.grayStep);
    // The level goes into all three colour bytes: 18 is 0x12 and gives 0x121212, a neutral gray.
    return {true, n | n << 8 | n << 16, AdjustmentTiming::kGrayStepMs, std::nullopt};
}

void GraySeries::End() { EndGrayCsv(s_); }

GrayStep GraySeries::WriteFailed() {
    // Ends like a failed reading: the empty line if it can still be
    // written, the file closed.
    End();
    GrayStep failed;
    failed.message = kFileWriteFailure;
    return failed;
}

Progress GraySeries::Progress() const {
    return GrayProgress(s_.grayStep, TimingScale(), readingPace_.MsPerReading());
}

}  // namespace walltune
