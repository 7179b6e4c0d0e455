/*
 * Computes the light a modelled display emits for given drive levels and turns it into simulated
 * meter readings to feed the engine. Measure takes its ramps and whites from Show, which adds the
 * driven primaries to the black level. One generator, seeded afresh on each Measure call, perturbs
 * the readings in the order they are taken, so reordering them changes the noisy values.
 */
#include "synthetic_display.h"

#include <algorithm>
#include <cmath>

#include "app/state/option_tables.h"
#include "sim/light_model.h"

namespace testsupport {
namespace {

struct Noise {
    std::uint32_t state;
    double Uniform() {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits give a value below 1, and the small offset keeps it above 0, so the
        // logarithm in Gaussian stays finite and its square root real.
        return (state >> 8) / 16777216.0 + 1e-9;
    }
    double Gaussian() {
        const double u = Uniform(), v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

}  // namespace

walltune::RampReadings DisplayReadings::Ramps() const {
    walltune::RampReadings r{};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) r.channel[c][k] = ramp[c][k];
    }
    return r;
}

XYZ SyntheticDisplay::Primary(int c) const {
    const auto white = walltune::sim::FromxyY(nativeWhite[0], nativeWhite[1], peakY);
    return walltune::sim::PrimariesForWhite(primaries, white)[static_cast<std::size_t>(c)];
}

XYZ SyntheticDisplay::Show(double r, double g, double b) const {
    const double level[3] = {r, g, b};
    XYZ out = black;
    for (int c = 0; c < 3; ++c) {
        // Level 128 at gamma 2.2 gives (128/255)^2.2, about 0.22 of the primary.
        const double drive = std::pow(std::clamp(level[c] / 255.0, 0.0, 1.0), gamma[static_cast<std::size_t>(c)]);
        const XYZ p = Primary(c);
        for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(k)] += p[static_cast<std::size_t>(k)] * drive;
    }
    return out;
}

DisplayReadings SyntheticDisplay::Measure() const {
    DisplayReadings m{};
    Noise n{seed};
    auto read = [&](XYZ v) {
        if (noise > 0.0) {
            for (double& x : v) x *= 1.0 + noise * n.Gaussian();
        }
        return v;
    };
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 33; ++i) {
            const double level = walltune::kGrayLevels[static_cast<std::size_t>(i)];
            const XYZ v = read(Show(c == 0 ? level : 0, c == 1 ? level : 0, c == 2 ? level : 0));
            for (int k = 0; k < 3; ++k) m.ramp[c][k][i] = v[static_cast<std::size_t>(k)];
        }
    }
    const XYZ full = read(Show(255, 255, 255));
    XYZ low = Show(255, 255, 255);
    // Scales the black level along with the light, before noise is applied, so both whites get
    // independent noise.
    for (double& x : low) x *= lowBacklight;
    low = read(low);
    for (int k = 0; k < 3; ++k) {
        m.white[k][0] = full[static_cast<std::size_t>(k)];
        m.white[k][1] = low[static_cast<std::size_t>(k)];
    }
    return m;
}

walltune::EngineParams DefaultParams(const double* gamma, const double* whiteXy, int modelIndex, int curveBits) {
    return walltune::EngineParams{1, gamma, 1, whiteXy, 257, curveBits, 33, 128, 128, walltune::kGrayLevels.data(),
                                  16, 10, 20, modelIndex};
}

double ThroughTable(const int* table, int size, int n, double input) {
    const double position = std::clamp(input, 0.0, 1.0) * (size - 1);
    // At input 1 with size 33, position is 32; capping lower at 31 makes t 1 and reads the last
    // entry, not one past it. Needs size of at least 2.
    const int lower = std::min(static_cast<int>(position), size - 2);
    const double t = position - lower;
    const double index = (1.0 - t) * table[lower] + t * table[lower + 1];
    return index / (n - 1);
}

}  // namespace testsupport
