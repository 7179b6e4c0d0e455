#pragma once
// A synthetic display for engine tests and benchmarks: power-law channels
// with known primaries, a black level and optional seeded noise, measured
// the way the Calibration page measures (three ramps at the gray levels,
// white at backlight 100 and at backlight 1).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/calculate_correction.h"
#include "engine/engine_params.h"

namespace testsupport {

using XYZ = std::array<double, 3>;

// The 101 readings in the layout of the application state.
struct DisplayReadings {
    double ramp[3][3][33];  // [R, G, B][X, Y, Z][level]
    double white[3][2];     // [X, Y, Z][backlight 100, backlight 1]
    walltune::RampReadings Ramps() const;
};

struct SyntheticDisplay {
    std::array<std::array<double, 2>, 3> primaries{{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}}};
    std::array<double, 2> nativeWhite{0.3127, 0.3290};
    double peakY = 450.0;
    std::array<double, 3> gamma{2.2, 2.2, 2.2};
    XYZ black{0.19, 0.20, 0.22};
    double lowBacklight = 0.10;  // white at backlight 1, as a share of full
    double noise = 0.0;          // relative standard deviation of each reading
    std::uint32_t seed = 1;

    // Tristimulus of channel c at full drive (black not included).
    XYZ Primary(int c) const;
    // What the screen shows for drive levels 0..255 per channel, black included.
    XYZ Show(double r, double g, double b) const;
    DisplayReadings Measure() const;
};

// Engine parameters with the application's defaults, pointing at the given
// targets (which must outlive the parameters).
walltune::EngineParams DefaultParams(const double* gamma, const double* whiteXy, int modelIndex = 0, int curveBits = 12);

// A table of grid indices (0 .. n-1) applied to a normalised input: linear
// between entries, entry t standing for t / (size - 1); returns a drive 0..1.
double ThroughTable(const int* table, int size, int n, double input);

}  // namespace testsupport
