#include "light_model.h"

#include <algorithm>
#include <cmath>

#include "app/state/option_tables.h"
#include "sim_random.h"

namespace walltune::sim {
namespace {

// Channel luminances that make the three primaries add up to `white`.
std::array<double, 3> ChannelLuminances(const std::array<std::array<double, 2>, 3>& xy, const Tristimulus& white) {
    double m[3][3];
    for (int c = 0; c < 3; ++c) {
        const Tristimulus p = FromxyY(xy[static_cast<std::size_t>(c)][0], xy[static_cast<std::size_t>(c)][1], 1.0);
        for (int k = 0; k < 3; ++k) m[k][c] = p[static_cast<std::size_t>(k)];
    }
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    std::array<double, 3> s{};
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) t[r][k] = k == c ? white[static_cast<std::size_t>(r)] : m[r][k];
        }
        s[static_cast<std::size_t>(c)] = det(t) / d;
    }
    return s;
}

double BacklightFactor(const DisplayOptics& o, int backlight) {
    const double f = o.lowBacklightShare + (1.0 - o.lowBacklightShare) * (backlight - 1) / 99.0;
    return std::max(0.0, f);
}

// The drive of a channel through its correction table: 257 8-bit levels,
// entry t for the input t / 256, linear in between.
double ThroughTable(const std::array<int, kTableEntries>& table, double input) {
    const double position = std::clamp(input, 0.0, 1.0) * (kTableEntries - 1);
    const int lower = std::min(static_cast<int>(position), kTableEntries - 2);
    const double t = position - lower;
    const double level = (1.0 - t) * table[static_cast<std::size_t>(lower)] + t * table[static_cast<std::size_t>(lower + 1)];
    return level / 255.0;
}

}  // namespace

Tristimulus FromxyY(double x, double y, double Y) { return {x / y * Y, Y, (1.0 - x - y) / y * Y}; }

std::array<Tristimulus, 3> PrimariesForWhite(const std::array<std::array<double, 2>, 3>& xy, const Tristimulus& white) {
    const auto share = ChannelLuminances(xy, white);
    std::array<Tristimulus, 3> primaries{};
    for (std::size_t c = 0; c < 3; ++c) primaries[c] = FromxyY(xy[c][0], xy[c][1], share[c]);
    return primaries;
}

DisplayOptics MakeOptics(int modelGroup, std::uint32_t seed, int id) {
    SimRandom rng((static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint64_t>(id) * 0x2545F4914F6CDD1Dull);
    DisplayOptics o;
    for (int c = 0; c < 3; ++c) {
        o.gamma[static_cast<std::size_t>(c)] = rng.Uniform(1.9, 2.6);
        o.sShape[static_cast<std::size_t>(c)] = rng.Uniform(-0.15, 0.15);
    }
    std::array<std::array<double, 2>, 3> xy = {{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}}};
    for (auto& p : xy) {
        p[0] += rng.Uniform(-0.008, 0.008);
        p[1] += rng.Uniform(-0.008, 0.008);
    }
    const double peak = modelGroup == 1 ? rng.Uniform(550.0, 750.0) : rng.Uniform(400.0, 550.0);
    const Tristimulus white = FromxyY(0.3127 + rng.Uniform(-0.012, 0.012), 0.3290 + rng.Uniform(-0.012, 0.012), peak);
    o.primary = PrimariesForWhite(xy, white);
    o.black = FromxyY(0.28, 0.29, peak / rng.Uniform(1500.0, 3000.0));
    o.lowBacklightShare = rng.Uniform(0.05, 0.15);
    return o;
}

double GainFactor(int modelGroup, int gain) {
    return modelGroup == 1 ? gain / 128.0 : (gain + 128) / 256.0;
}

double PresetFactor(int colorTempCode, int channel) {
    static const double kCool[3] = {0.90, 0.96, 1.0};
    static const double kWarm[3] = {1.0, 0.985, 0.96};
    const auto c = static_cast<std::size_t>(std::clamp(channel, 0, 2));
    switch (colorTempCode) {
    case 3: return kCool[c];
    case 6: return kWarm[c];
    default: return 1.0;
    }
}

double NativeResponse(const DisplayOptics& o, int channel, double drive) {
    if (drive <= 0.0) return 0.0;
    const auto c = static_cast<std::size_t>(channel);
    return std::pow(std::min(drive, 1.0), o.gamma[c] + o.sShape[c] * (drive - 0.5));
}

Tristimulus Emit(const DisplayOptics& o, const VirtualDisplayState& s, std::array<int, 3> rgb) {
    static const char kChannels[3] = {'R', 'G', 'B'};
    const int selector =
        s.gammaNumber >= 1 && s.gammaNumber <= 3 ? kGammaTableCodes[static_cast<std::size_t>(s.gammaNumber - 1)] : -1;
    double brightest = 0.0;
    double light[3];
    for (int c = 0; c < 3; ++c) {
        const auto uc = static_cast<std::size_t>(c);
        double input = std::clamp(rgb[uc], 0, 255) / 255.0;
        brightest = std::max(brightest, input);
        input = std::min(1.0, input * GainFactor(s.modelGroup, s.gains[uc]));
        double drive = input;
        if (s.correctionActive) {
            auto table = s.tables.find({selector, kChannels[c]});
            if (table != s.tables.end()) drive = ThroughTable(table->second, input);
        }
        light[c] = NativeResponse(o, c, drive) * PresetFactor(s.colorTempCode, c);
    }
    // Local dimming darkens the black and dims dark pictures (below a
    // quarter of full input), which spoils readings taken with it on.
    const double darkness = std::min(1.0, brightest / 0.25);
    const double dim = s.localDimming ? 0.55 + 0.45 * darkness * darkness : 1.0;
    const double blackShare = s.localDimming ? 0.35 : 1.0;
    const double backlight = BacklightFactor(o, s.backlight);
    Tristimulus out{};
    for (int k = 0; k < 3; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        double v = o.black[uk] * blackShare;
        for (int c = 0; c < 3; ++c) v += o.primary[static_cast<std::size_t>(c)][uk] * light[c] * dim;
        out[uk] = v * backlight;
    }
    return out;
}

}  // namespace walltune::sim
