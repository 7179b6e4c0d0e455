#include "trim.h"

#include <algorithm>
#include <cmath>

#include "app/matrix3.h"

namespace walltune {
namespace {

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

double TrimToneExponent(double targetGamma) { return targetGamma > 0.0 && targetGamma < 10.0 ? targetGamma : 2.2; }

double TrimScore(const WhiteCheck& check) {
    return std::max(check.deltaE / kTrimMaxDeltaE, std::fabs(check.luminanceDeviation) / kTrimMaxLuminanceDeviation);
}

TrimSettings NextTrim(const TrimInput& in) {
    TrimSettings keep{in.backlight, in.gains, true};
    Matrix3x3 inverse{};
    if (!Invert(PrimaryMatrix(in.primaries), &inverse)) return keep;
    const Matrix3x3 forward = PrimaryMatrix(in.primaries);
    // The channel amounts of the white read and of the target white.
    const Tristimulus3 now = Times(inverse, XYZFromYxy(in.Y, in.x, in.y));
    const Tristimulus3 want = Times(inverse, XYZFromYxy(in.targetLuminance, in.targetX, in.targetY));
    const double gamma = in.toneExponent;
    std::array<double, 3> light{}, need{};
    for (int c = 0; c < 3; ++c) {
        if (!(now[c] > 0.0) || !(want[c] > 0.0)) return keep;
        // Each channel's light now, against its full gain at this backlight.
        light[c] = std::pow(std::min(1.0, GainDriveFactor(in.modelGroup, in.gains[c])), gamma);
        if (!(light[c] > 0.0)) return keep;  // a channel at gain 0 tells nothing of its response
        need[c] = want[c] / now[c] * light[c];
    }
    TrimSettings next;
    next.gains = in.gains;
    // The backlight gives the brightest channel what it needs; the gains
    // take the others (and the rest of the step) down.
    const double most = *std::max_element(need.begin(), need.end());
    double scale = 1.0;
    next.backlight = in.backlight;
    const double lightNow = BacklightLight(in, in.backlight);
    if (in.whiteYFull > in.whiteYLow && lightNow > 0.0) {
        const double wanted = most * lightNow;
        const double position = 1.0 + 99.0 * (wanted - in.whiteYLow) / (in.whiteYFull - in.whiteYLow);
        next.backlight = static_cast<int>(std::ceil(position - 1e-9));
        if (next.backlight > 100) next.limited = true;
        next.backlight = std::clamp(next.backlight, 1, 100);
        scale = BacklightLight(in, next.backlight) / lightNow;
    }
    // Each channel between the two gain steps around its exact factor; of
    // the eight mixes the one whose predicted white scores best.
    std::array<std::array<int, 2>, 3> choices{};
    for (int c = 0; c < 3; ++c) {
        double factor = std::pow(need[c] / scale, 1.0 / gamma);
        if (factor > 1.0) {
            factor = 1.0;
            next.limited = true;
        }
        const int below = GainBelow(in.modelGroup, factor);
        choices[c] = {below, std::min(below + 1, kFullGain)};
    }
    double best = INFINITY;
    for (int mix = 0; mix < 8; ++mix) {
        std::array<int, 3> gains{};
        Tristimulus3 amounts{};
        for (int c = 0; c < 3; ++c) {
            gains[c] = choices[c][(mix >> c) & 1];
            amounts[c] = now[c] * scale * std::pow(GainDriveFactor(in.modelGroup, gains[c]), gamma) / light[c];
        }
        const Tristimulus3 white = Times(forward, amounts);
        const double sum = white[0] + white[1] + white[2];
        if (!(sum > 0.0)) continue;
        const double score =
            TrimScore(CheckWhite(white[1], white[0] / sum, white[1] / sum, in.targetX, in.targetY, in.targetLuminance));
        if (score < best) {
            best = score;
            next.gains = gains;
        }
    }
    if (!std::isfinite(best)) return keep;
    return next;
}

}  // namespace walltune
