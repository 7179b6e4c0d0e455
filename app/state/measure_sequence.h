#pragma once
// The patterns of one display's measurement, in order: the red, green and
// blue ramps at the 33 gray levels, then white at backlight 100 and white at
// backlight 1. Each step says the colour shown, the backlight the display runs
// at while it is read, and how long the pattern stands before the reading
// (production milliseconds, before the timing profile scales them). The
// measurement, its time left and the sensor guard all read this one table.

#include <array>
#include <cstdint>

#include "app/state/option_tables.h"

namespace walltune {

inline constexpr int kRampSteps = 3 * kGrayLevelCount;  // 99
inline constexpr int kWhitePatternStep = kRampSteps;     // steps 99 and 100 are white
inline constexpr int kPatternSteps = kRampSteps + 2;     // 101

// Fixed waits of the run (production milliseconds).
struct CalibrationTiming {
    static constexpr int kFirstReadingMs = 450;    // the first pattern up to its reading
    static constexpr int kRampStepMs = 150;        // each later ramp pattern
    static constexpr int kWhiteSettleMs = 5000;    // each white
    static constexpr int kOutcomeStartMs = 10;     // Execute to the outcome measurement
    static constexpr int kOutcomeSettleMs = 5000;  // white shown before the outcome reading
    static constexpr int kBacklightPauseMs = 1500; // between backlight commands
};

struct MeasureStep {
    std::uint32_t colour = 0;  // 0x00BBGGRR
    int backlight = 100;
    int waitMs = 0;  // shown this long before it is read
    int channel = -1;  // 0, 1, 2: red, green, blue ramp; -1: white
    int level = 0;     // the gray level's index within its ramp
};

inline constexpr std::array<MeasureStep, kPatternSteps> kMeasureSequence = [] {
    std::array<MeasureStep, kPatternSteps> steps{};
    for (int k = 0; k < kRampSteps; ++k) {
        const int channel = k / kGrayLevelCount;
        const int level = k % kGrayLevelCount;
        const auto code = static_cast<std::uint32_t>(static_cast<int>(kGrayLevels[static_cast<std::size_t>(level)]) % 256);
        steps[static_cast<std::size_t>(k)] = {code << (8 * channel), 100, CalibrationTiming::kRampStepMs, channel, level};
    }
    steps[0].waitMs = CalibrationTiming::kFirstReadingMs;
    steps[kWhitePatternStep] = {0x00FFFFFF, 100, CalibrationTiming::kWhiteSettleMs, -1, 0};
    steps[kWhitePatternStep + 1] = {0x00FFFFFF, 1, CalibrationTiming::kWhiteSettleMs, -1, 1};
    return steps;
}();

// The step of the ramp of `channel` (0, 1, 2: red, green, blue) at gray
// level `level`.
constexpr int RampStep(int channel, int level) { return channel * kGrayLevelCount + level; }

// Step `step` of the sequence (0 ... 100).
constexpr const MeasureStep& SequenceStep(int step) { return kMeasureSequence[static_cast<std::size_t>(step)]; }

// The colour of pattern step 0 ... 100.
constexpr std::uint32_t PatternColour(int step) { return SequenceStep(step).colour; }

// The fixed waits from reading `readingsDone` of the sequence to its end.
constexpr int MeasurementWaitsLeftMs(int readingsDone) {
    int ms = 0;
    for (int k = readingsDone < 0 ? 0 : readingsDone; k < kPatternSteps; ++k) ms += SequenceStep(k).waitMs;
    return ms;
}

}  // namespace walltune
