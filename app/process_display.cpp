/*
 * Takes the raw white and ramp readings of the display under calibration from the shared state,
 * has the engine compute its correction and files the results under that display's index. A
 * refusal returns before any figure is filed. EngineRefusalText turns the returned code into the
 * operator's message.
 */
#include "process_display.h"

#include <cmath>

#include "app_state.h"
#include "engine/calculate_correction.h"
#include "platform/number_text.h"

namespace walltune {

int ProcessDisplayMeasurements(AppState& s) {
    const EngineParams& p = s.engineParams;
    const int d = s.calMonitorId;
    const int n = static_cast<int>(std::pow(2.0, p.curveBits));
    const std::size_t lutBlock = static_cast<std::size_t>(p.curveCount) * 3 * static_cast<std::size_t>(p.lutSize);
    // IDs start at 1, so d must be at least 1. With curveCount 2 and lutSize 256 a block is 1536
    // entries, and display 3 starts at 3072.
    const std::size_t lutStart = static_cast<std::size_t>(d - 1) * lutBlock;
    const std::size_t gainStart = static_cast<std::size_t>(d - 1) * 3 * static_cast<std::size_t>(p.whitePointCount);

    RampReadings ramps{};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) ramps.channel[c][k] = s.rampXYZ[c][k];
    }
    // The white at backlight 1 scales the backlights: nothing is filed without it.
    if (!LowWhiteUsable(s.whiteXYZ[0][1], s.whiteXYZ[1][1], s.whiteXYZ[2][1])) return kEngineUnusableReadings;
    const int result = CalculateCorrection(p, s.whiteXYZ[0][0], s.whiteXYZ[1][0], s.whiteXYZ[2][0], ramps,
                                           s.engineLut.data() + lutStart, s.engineGains.data() + gainStart,
                                           s.engineOffsets.data() + gainStart, s.enginePeakY.data());
    if (result != kEngineDone) return result;

    const auto i = static_cast<std::size_t>(d - 1);
    s.whiteYFull[i] = s.whiteXYZ[1][0];
    s.whiteYLow[i] = s.whiteXYZ[1][1];
    // enginePeakY is handed over without a per-display offset, so its first value is copied out
    // here.
    s.correctedPeakY[i] = s.enginePeakY[0];
    s.reachablePeakY[i] = s.correctedPeakY[i];
    for (int c = 0; c < 3; ++c) {
        // The last gray level of a ramp is the channel's primary.
        for (int k = 0; k < 3; ++k) s.primaryXYZ[i][static_cast<std::size_t>(3 * c + k)] = s.rampXYZ[c][k][kGrayLevelCount - 1];
    }
    // Reduces in place, so it must run once per engine run.
    for (std::size_t k = lutStart; k < lutStart + lutBlock; ++k) s.engineLut[k] = ReduceTableEntry(s.engineLut[k], n);
    return result;
}

std::string EngineRefusalText(int result, int id) {
    if (result == kEngineUnusableReadings) {
        return FormatText("ERROR : Unusable measurement on monitor ID %d. Check the sensor and measure it again.", id);
    }
    return FormatText("ERROR : Not enough memory to process monitor ID %d.", id);
}

}  // namespace walltune
