#pragma once
// The trim of the outcome pass: from a display's white as just read, the
// gains and backlight that bring it to the target white at the luminance the
// backlights aimed at. Each round starts from the last reading, so the
// correction converges on the display's real response, not on a model of it.

#include <array>

#include "app/verification.h"

namespace walltune {

// A white is trimmed when it lies outside these.
inline constexpr double kTrimMaxDeltaE = 0.5;
inline constexpr double kTrimMaxLuminanceDeviation = 0.005;
inline constexpr int kTrimRounds = 3;
inline constexpr int kTrimSettleMs = 1500;  // after the new settings, before the next reading
// Readings averaged for each white the trim judges: one reading's noise is
// as large as the tolerance.
inline constexpr int kTrimReadings = 8;

// The drive factor of a gain value: (gain + 128) / 256 for model group 0,
// gain / 128 for group 1 (the engine's gain conversion).
double GainDriveFactor(int modelGroup, int gain);
// The exponent of a channel's light against its drive factor near white:
// the tone curve's gamma, 2.2 for the S-curve and DICOM targets.
double TrimToneExponent(double targetGamma);

struct TrimInput {
    std::array<Tristimulus3, 3> primaries{};  // X, Y, Z of R, G, B at full drive
    double Y = 0.0, x = 0.0, y = 0.0;        // the white just read
    double targetX = 0.0, targetY = 0.0, targetLuminance = 0.0;
    int backlight = 100;                      // what the display runs at now
    std::array<int, 3> gains{128, 128, 128};
    int modelGroup = 0;
    double toneExponent = 2.2;
    double whiteYFull = 0.0;  // its white at backlight 100 and 1, as measured
    double whiteYLow = 0.0;
};

struct TrimSettings {
    int backlight = 100;
    std::array<int, 3> gains{128, 128, 128};
    bool limited = false;  // the target lies beyond the gains' or the backlight's range
};

// Score of a white against the trim's tolerances: at most 1 when within them.
double TrimScore(const WhiteCheck& check);

// The settings for the next round.
TrimSettings NextTrim(const TrimInput& in);

}  // namespace walltune
