#pragma once
// How close a display's white came: CIEDE2000 to the target white at the
// same luminance, the luminance deviation from the luminance aimed at, and
// the correlated colour temperature. Also the wall's figures over all
// displays, for the outcome pass's trim and the verification report.

#include <array>
#include <vector>

namespace walltune {

struct Lab {
    double L = 0.0;
    double a = 0.0;
    double b = 0.0;
};

using Tristimulus3 = std::array<double, 3>;

Tristimulus3 XYZFromYxy(double Y, double x, double y);
// Y, x, y of the mean of `count` readings whose XYZ are summed in `sum`.
std::array<float, 3> MeanYxy(const Tristimulus3& sum, int count);
// CIE 1976 L*a*b* of `xyz` against the reference white `white`.
Lab XYZToLab(const Tristimulus3& xyz, const Tristimulus3& white);
// CIEDE2000 with kL = kC = kH = 1.
double DeltaE2000(const Lab& reference, const Lab& sample);
// The correlated colour temperature in kelvin (the nearest point of the
// Planckian locus in CIE 1960 u, v); 0 where there is none.
double CorrelatedColourTemperature(double x, double y);

// Pass/fail tolerances of the verification report.
struct Tolerances {
    double maxDeltaE = 1.0;
    double maxLuminanceDeviation = 0.02;  // a fraction: 0.02 is 2 %
};

// One white against its target.
struct WhiteCheck {
    double deltaE = 0.0;               // to the target white at the measured luminance
    double luminanceDeviation = 0.0;   // (Y - T) / T
    double cct = 0.0;                  // kelvin; 0 where there is none
    double duv = 0.0;                  // its distance from the Planckian locus, + above
    bool Within(double maxDeltaE, double maxLuminanceDeviation) const;
};
WhiteCheck CheckWhite(double Y, double x, double y, double targetX, double targetY, double targetLuminance);

// What a final white comes to: within the tolerances; out of reach (the
// display cannot give the target luminance, and its colour is within the
// tolerance); or fail.
enum class WhiteResult { kPass, kFail, kOutOfReach };
WhiteResult JudgeWhite(const WhiteCheck& check, bool outOfReach, const Tolerances& tolerances);
// "pass", "fail", "out of reach".
const char* WhiteResultName(WhiteResult result);

// The wall's figures over the displays' final whites.
struct WallFigures {
    double luminanceMin = 0.0;
    double luminanceMean = 0.0;
    double luminanceMax = 0.0;
    double uniformity = 0.0;  // min / max luminance
    double deltaEMax = 0.0;
    double deltaEMean = 0.0;
    int passing = 0;
    int displays = 0;
};
struct CheckedWhite {
    double Y = 0.0;
    WhiteCheck check;
};
WallFigures FiguresOf(const std::vector<CheckedWhite>& whites, const Tolerances& tolerances);

}  // namespace walltune
