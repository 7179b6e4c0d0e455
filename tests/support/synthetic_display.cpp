#include "synthetic_display.h"

#include <algorithm>
#include <cmath>

#include "option_tables.h"

namespace testsupport {
namespace {

// Solves the 3 x 3 system M s = w by Cramer's rule.
std::array<double, 3> Solve(const double m[3][3], const XYZ& w) {
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    std::array<double, 3> s{};
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) t[r][k] = k == c ? w[static_cast<std::size_t>(r)] : m[r][k];
        }
        s[static_cast<std::size_t>(c)] = det(t) / d;
    }
    return s;
}

struct Noise {
    std::uint32_t state;
    double Uniform() {
        state = state * 1664525u + 1013904223u;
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
    double m[3][3];
    for (int k = 0; k < 3; ++k) {
        const double x = primaries[static_cast<std::size_t>(k)][0], y = primaries[static_cast<std::size_t>(k)][1];
        m[0][k] = x / y;
        m[1][k] = 1.0;
        m[2][k] = (1.0 - x - y) / y;
    }
    const double wx = nativeWhite[0], wy = nativeWhite[1];
    const XYZ w{wx / wy * peakY, peakY, (1.0 - wx - wy) / wy * peakY};
    const auto s = Solve(m, w);
    return {m[0][c] * s[static_cast<std::size_t>(c)], m[1][c] * s[static_cast<std::size_t>(c)],
            m[2][c] * s[static_cast<std::size_t>(c)]};
}

XYZ SyntheticDisplay::Show(double r, double g, double b) const {
    const double level[3] = {r, g, b};
    XYZ out = black;
    for (int c = 0; c < 3; ++c) {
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
    const int lower = std::min(static_cast<int>(position), size - 2);
    const double t = position - lower;
    const double index = (1.0 - t) * table[lower] + t * table[lower + 1];
    return index / (n - 1);
}

}  // namespace testsupport
