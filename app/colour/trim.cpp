#include "trim.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/colour/matrix3.h"
#include "engine/target_curve.h"

namespace walltune {
namespace {

// A predicted luminance within this share of its tolerance is as good as on it.
constexpr double kTrimNearLuminance = 0.5;

// The gain whose factor is 1 in both model groups; higher ones only clip white.
constexpr int kFullGain = 128;

// The gain whose factor is nearest below or at `factor`.
int GainBelow(int modelGroup, double factor) {
    const double g = modelGroup == 1 ? factor * 128.0 : factor * 256.0 - 128.0;
    return std::clamp(static_cast<int>(std::floor(g + 1e-9)), 0, kFullGain);
}

// The backlight's light, relative: linear between its whites at 1 and 100.
double BacklightLight(const TrimInput& in, int backlight) {
    return in.whiteYLow + (in.whiteYFull - in.whiteYLow) * (backlight - 1) / 99.0;
}

}  // namespace

double GainDriveFactor(int modelGroup, int gain) { return modelGroup == 1 ? gain / 128.0 : (gain + 128) / 256.0; }

double TrimToneExponent(double targetGamma, double whiteLuminance) {
    if (!(targetGamma > 0.0)) return 2.2;
    // The slope of the target curve itself between 95 % input and white.
    constexpr int kPoints = 257;
    constexpr int kNearWhite = 243;  // 243 / 256: about 95 %
    TargetCurvePara para{"Gamma_curve", targetGamma, whiteLuminance};
    if (targetGamma == kSCurveTargetValue) para.curveName = "S_curve";
    if (targetGamma == kDicomTargetValue) para.curveName = "DICOM_curve";
    std::array<double, kPoints> curve{};
    GenerateTargetCurve(para, kPoints, curve.data());
    const double top = curve[kPoints - 1], near = curve[kNearWhite];
    if (!(top > 0.0) || !(near > 0.0) || near >= top) return 2.2;
    return std::log(top / near) / std::log(static_cast<double>(kPoints - 1) / kNearWhite);
}

double KeptCeiling(double firstDeltaE) { return std::min(kTrimMaxDeltaE, firstDeltaE + kTrimChromaNoise); }

TrimRank RankTrimRound(const WhiteCheck& round, double ceiling, bool colourOnly) {
    const bool colourHolds = round.deltaE <= ceiling;
    if (colourHolds && !colourOnly) return {0, std::fabs(round.luminanceDeviation)};
    return {colourHolds ? 0 : 1, round.deltaE};
}

bool TrimDone(const WhiteCheck& round, bool colourOnly) {
    return round.deltaE <= kTrimMaxDeltaE && (colourOnly || std::fabs(round.luminanceDeviation) <= kTrimMaxLuminanceDeviation);
}

TrimSettings NextTrim(const TrimInput& in) {
    TrimSettings keep{in.backlight, in.gains, true};
    Matrix3x3 inverse{};
    if (!Invert(PrimaryMatrix(in.primaries), &inverse)) return keep;
    const Matrix3x3 forward = PrimaryMatrix(in.primaries);
    // The channel amounts of the white read and of the target white.
    const Tristimulus3 now = Times(inverse, XYZFromYxy(in.Y, in.x, in.y));
    // Out of reach, the target's colour at the light there is now: the
    // backlight at full and the gains as high as the colour allows.
    const double aim = in.colourOnly ? in.Y : in.targetLuminance;
    const Tristimulus3 want = Times(inverse, XYZFromYxy(aim, in.targetX, in.targetY));
    const double gamma = in.toneExponent;
    std::array<double, 3> light{}, need{};
    for (int c = 0; c < 3; ++c) {
        if (!(now[c] > 0.0) || !(want[c] > 0.0)) return keep;
        // Each channel's light now, against its full gain at this backlight.
        light[c] = std::pow(std::min(1.0, GainDriveFactor(in.modelGroup, in.gains[c])), gamma);
        if (!(light[c] > 0.0)) return keep;  // a channel at gain 0 tells nothing of its response
        need[c] = want[c] / now[c] * light[c];
    }
    TrimSettings next{in.backlight, in.gains, false};
    const double lightNow = BacklightLight(in, in.backlight);
    const bool backlightKnown = in.whiteYFull > in.whiteYLow && lightNow > 0.0;
    // The backlight that gives the brightest channel what it needs (out of
    // reach: full), and its neighbours: the gains take the rest of the step.
    const double most = *std::max_element(need.begin(), need.end());
    int first = in.backlight;
    bool limited = false;  // the target lies beyond full backlight
    if (in.colourOnly && backlightKnown) {
        first = 100;
    } else if (backlightKnown) {
        const double position = 1.0 + 99.0 * (most * lightNow - in.whiteYLow) / (in.whiteYFull - in.whiteYLow);
        first = static_cast<int>(std::ceil(position - 1e-9));
        limited = first > 100;
        first = std::clamp(first, 1, 100);
    }
    // Of settings alike in colour and near enough the luminance, the one that
    // moves the gains least: the colour model is surest about the backlight.
    struct Choice {
        TrimRank rank;
        int gainMoves = 0;
        int backlightMove = 0;
        auto operator<=>(const Choice&) const = default;
    };
    std::optional<Choice> best;
    for (int backlight = std::max(1, first - 1); backlight <= std::min(100, first + 1); ++backlight) {
        if ((in.colourOnly || !backlightKnown) && backlight != first) continue;
        const double scale = backlightKnown ? BacklightLight(in, backlight) / lightNow : 1.0;
        // Each channel's exact factor. Where one would pass full gain, all
        // three come down together: the light gives way, never the colour.
        std::array<double, 3> factors{};
        for (int c = 0; c < 3; ++c) factors[c] = std::pow(need[c] / scale, 1.0 / gamma);
        const double highest = *std::max_element(factors.begin(), factors.end());
        const bool beyond = highest > 1.0 && !in.colourOnly;  // past full gain
        if (highest > 1.0 || (in.colourOnly && highest > 0.0)) {
            for (double& f : factors) f /= highest;  // out of reach: as bright as the colour allows
        }
        // Each channel one gain step either side of its exact factor; of
        // the mixes, those whose white lies within the chromaticity
        // tolerance (with room for the meter's noise) and nearest the
        // target luminance, else the nearest the target chromaticity.
        std::array<int, 3> below{};
        for (int c = 0; c < 3; ++c) below[c] = GainBelow(in.modelGroup, factors[c]);
        for (int mix = 0; mix < 27; ++mix) {
            std::array<int, 3> gains{};
            Tristimulus3 amounts{};
            bool valid = true;
            for (int c = 0, m = mix; c < 3; ++c, m /= 3) {
                gains[c] = below[c] - 1 + m % 3;
                if (gains[c] < 0 || gains[c] > kFullGain) valid = false;
                gains[c] = std::clamp(gains[c], 0, kFullGain);
                amounts[c] = now[c] * scale * std::pow(GainDriveFactor(in.modelGroup, gains[c]), gamma) / light[c];
            }
            if (!valid) continue;
            const Tristimulus3 white = Times(forward, amounts);
            const double sum = white[0] + white[1] + white[2];
            if (!(sum > 0.0)) continue;
            const WhiteCheck predicted = CheckWhite(white[1], white[0] / sum, white[1] / sum, in.targetX, in.targetY, aim);
            // A prediction leaves room for the meter's noise on the next reading.
            TrimRank rank = RankTrimRound(predicted, kTrimMaxDeltaE - kTrimChromaNoise, in.colourOnly);
            if (rank.tier == 0 && !in.colourOnly && rank.miss <= kTrimNearLuminance * kTrimMaxLuminanceDeviation) rank.miss = 0.0;
            int moves = 0;
            for (int c = 0; c < 3; ++c) moves += std::abs(gains[c] - in.gains[c]);
            const Choice choice{rank, moves, std::abs(backlight - in.backlight)};
            if (!best || choice < *best) {
                best = choice;
                next.backlight = backlight;
                next.gains = gains;
                next.limited = limited || beyond;
            }
        }
    }
    if (!best) return keep;
    return next;
}

}  // namespace walltune
