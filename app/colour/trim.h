#pragma once
// The trim of the outcome pass: from a display's white as just read, the
// gains and backlight that bring it to the target white at the luminance the
// backlights aimed at. Each round starts from the last reading, so the
// correction converges on the display's real response, not on a model of it.

#include <array>

#include "app/colour/verification.h"

namespace walltune {

// A white is trimmed when it lies outside these.
inline constexpr double kTrimMaxDeltaE = 0.5;
inline constexpr double kTrimMaxLuminanceDeviation = 0.005;
inline constexpr int kTrimRounds = 3;
inline constexpr int kTrimSettleMs = 1500;  // after the new settings, before the next reading
// Readings averaged for each white the trim judges: one reading's noise is
// as large as the tolerance.
inline constexpr int kTrimReadings = 8;

// How far a white the meter reads may stray from the truth: one trim white
// (the mean of kTrimReadings readings) against the next.
inline constexpr double kTrimChromaNoise = 0.2;

// The drive factor of a gain value: (gain + 128) / 256 for model group 0,
// gain / 128 for group 1 (the engine's gain conversion).
double GainDriveFactor(int modelGroup, int gain);
// The exponent of a channel's light against its drive factor near white:
// the target tone curve's own slope there (log light over log input, from
// 95 % to full): the gamma of a gamma curve, about 1.45 for the S-curve.
double TrimToneExponent(double targetGamma, double whiteLuminance = 350.0);

// How a trim round ranks, lower first. Colour comes first: the rounds whose
// white lies within `ceiling` (ΔE2000 from the target white) rank before
// the others, the nearest the target luminance first; the others rank by
// their chromaticity alone. With `colourOnly` (a display that
// cannot reach the target luminance) luminance does not count.
struct TrimRank {
    int tier = 0;
    double miss = 0.0;
    auto operator<=>(const TrimRank&) const = default;
};
TrimRank RankTrimRound(const WhiteCheck& round, double ceiling, bool colourOnly);
// The chromaticity a kept round may not pass: the tolerance, and no further
// than the reading before the first round plus the meter's noise.
double KeptCeiling(double firstDeltaE);
// A white the trim leaves as it is.
bool TrimDone(const WhiteCheck& round, bool colourOnly);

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
    // The target luminance is out of the display's reach: only its colour
    // is trimmed, as bright as it goes.
    bool colourOnly = false;
};

struct TrimSettings {
    int backlight = 100;
    std::array<int, 3> gains{128, 128, 128};
    bool limited = false;  // the target lies beyond the gains' or the backlight's range
};

// The settings for the next round: the backlight and the three gains
// together (their ratios kept) carry the luminance; the ratios of the gains
// move only for the chromaticity.
TrimSettings NextTrim(const TrimInput& in);

}  // namespace walltune
