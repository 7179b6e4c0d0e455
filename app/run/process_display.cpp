/*
 * Sorts one display's readings into colour ramps and whites, runs the correction engine on them
 * and files the results in the application state. Tables, gains and offsets for the wall share
 * flat arrays, in which each display owns a fixed block that the engine writes directly. The
 * luminance figures and primaries are filed, and the table reduced, only after the engine reports
 * success.
 */
#include "process_display.h"

#include <cmath>

#include "app/state/app_state.h"
#include "engine/calculate_correction.h"
#include "platform/number_text.h"

namespace walltune {

int ProcessDisplayMeasurements(AppState& s, int d, const DisplayReadings& readings) {
    const EngineParams& p = s.engineParams;
    const int n = static_cast<int>(std::pow(2.0, p.curveBits));
    const std::size_t lutBlock = static_cast<std::size_t>(p.curveCount) * 3 * static_cast<std::size_t>(p.lutSize);
    // Display ids start at 1. With one curve and a table size of 256 a block is 768 entries, so
    // display 3 starts at 1536.
    const std::size_t lutStart = static_cast<std::size_t>(d - 1) * lutBlock;
    const std::size_t gainStart = static_cast<std::size_t>(d - 1) * 3 * static_cast<std::size_t>(p.whitePointCount);

    // The ramps as the engine takes them: [R, G, B][X, Y, Z][level].
    double ramp[3][3][kGrayLevelCount] = {};
    double white[3][2] = {};  // [X, Y, Z][backlight 100, 1]
    for (int step = 0; step < kPatternSteps; ++step) {
        const StoredReading& r = readings.readings[static_cast<std::size_t>(step)];
        const double xyz[3] = {r.X, r.Y, r.Z};
        const MeasureStep& at = SequenceStep(step);
        for (int k = 0; k < 3; ++k) {
            // A negative channel marks a white step, whose level then picks the backlight column,
            // not a gray level.
            if (at.channel >= 0) ramp[at.channel][k][at.level] = xyz[k];
            else white[k][at.level] = xyz[k];
        }
    }
    RampReadings ramps{};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) ramps.channel[c][k] = ramp[c][k];
    }
    // The white at backlight 1 scales the backlights: nothing is filed without it.
    if (!LowWhiteUsable(white[0][1], white[1][1], white[2][1])) return kEngineUnusableReadings;
    const int result = CalculateCorrection(p, white[0][0], white[1][0], white[2][0], ramps,
                                           s.engineLut.data() + lutStart, s.engineGains.data() + gainStart,
                                           s.engineOffsets.data() + gainStart, s.enginePeakY.data());
    if (result != kEngineDone) return result;

    const auto i = static_cast<std::size_t>(d - 1);
    s.whiteYFull[i] = white[1][0];
    s.whiteYLow[i] = white[1][1];
    // The engine's peak is read from slot 0 whatever the display, so it is copied out before
    // another run.
    s.correctedPeakY[i] = s.enginePeakY[0];
    s.reachablePeakY[i] = s.correctedPeakY[i];
    for (int c = 0; c < 3; ++c) {
        // The primaries are each ramp's top level, stored channel by channel: green's Y lands at
        // index 4.
        for (int k = 0; k < 3; ++k) s.primaryXYZ[i][static_cast<std::size_t>(3 * c + k)] = ramp[c][k][kGrayLevelCount - 1];
    }
    // Reduced in place and only within this block, because the other displays' entries were
    // reduced by their own runs.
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
