#include "verification.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/colour/colour_temperature.h"

namespace walltune {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Degrees(double radians) { return radians * 180.0 / kPi; }
double Radians(double degrees) { return degrees * kPi / 180.0; }

double LabF(double t) {
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

// Hue angle in degrees, 0 ... 360; 0 for a neutral.
double Hue(double b, double a) {
    if (a == 0.0 && b == 0.0) return 0.0;
    const double h = Degrees(std::atan2(b, a));
    return h < 0.0 ? h + 360.0 : h;
}

}  // namespace

Tristimulus3 XYZFromYxy(double Y, double x, double y) {
    if (y == 0.0) return {0.0, Y, 0.0};
    return {x / y * Y, Y, (1.0 - x - y) / y * Y};
}

std::array<float, 3> MeanYxy(const Tristimulus3& sum, int count) {
    const double total = sum[0] + sum[1] + sum[2];
    return {static_cast<float>(sum[1] / count), static_cast<float>(total > 0.0 ? sum[0] / total : 0.0),
            static_cast<float>(total > 0.0 ? sum[1] / total : 0.0)};
}

Lab XYZToLab(const Tristimulus3& xyz, const Tristimulus3& white) {
    const double fx = LabF(xyz[0] / white[0]), fy = LabF(xyz[1] / white[1]), fz = LabF(xyz[2] / white[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double DeltaE2000(const Lab& p, const Lab& q) {
    const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
    const double c7 = std::pow((c1 + c2) / 2.0, 7.0);
    const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
    const double a1 = (1.0 + g) * p.a, a2 = (1.0 + g) * q.a;
    const double cp1 = std::hypot(a1, p.b), cp2 = std::hypot(a2, q.b);
    const double h1 = Hue(p.b, a1), h2 = Hue(q.b, a2);

    const double dL = q.L - p.L, dC = cp2 - cp1;
    double dh = 0.0;
    if (cp1 * cp2 != 0.0) {
        dh = h2 - h1;
        if (dh > 180.0) dh -= 360.0;
        else if (dh < -180.0) dh += 360.0;
    }
    const double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(Radians(dh / 2.0));

    const double lBar = (p.L + q.L) / 2.0, cBar = (cp1 + cp2) / 2.0;
    double hBar = h1 + h2;
    if (cp1 * cp2 != 0.0) {
        if (std::fabs(h1 - h2) <= 180.0) hBar /= 2.0;
        else hBar = h1 + h2 < 360.0 ? (h1 + h2 + 360.0) / 2.0 : (h1 + h2 - 360.0) / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos(Radians(hBar - 30.0)) + 0.24 * std::cos(Radians(2.0 * hBar)) +
                     0.32 * std::cos(Radians(3.0 * hBar + 6.0)) - 0.20 * std::cos(Radians(4.0 * hBar - 63.0));
    const double dTheta = 30.0 * std::exp(-std::pow((hBar - 275.0) / 25.0, 2.0));
    const double cBar7 = std::pow(cBar, 7.0);
    const double rc = 2.0 * std::sqrt(cBar7 / (cBar7 + std::pow(25.0, 7.0)));
    const double l50 = (lBar - 50.0) * (lBar - 50.0);
    const double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    const double sc = 1.0 + 0.045 * cBar, sh = 1.0 + 0.015 * cBar * t;
    const double rt = -std::sin(Radians(2.0 * dTheta)) * rc;
    const double l = dL / sl, c = dC / sc, h = dH / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

double CorrelatedColourTemperature(double x, double y) {
    const std::optional<ColourTemperature> t = ColourTemperatureOf(x, y);
    return t ? t->kelvin : 0.0;
}

bool WhiteCheck::Within(double maxDeltaE, double maxLuminanceDeviation) const {
    return deltaE <= maxDeltaE && std::fabs(luminanceDeviation) <= maxLuminanceDeviation;
}

WhiteCheck CheckWhite(double Y, double x, double y, double targetX, double targetY, double targetLuminance) {
    WhiteCheck check;
    // The target white at the measured luminance is the reference: the
    // colour difference is the chromaticity's alone.
    const Tristimulus3 reference = XYZFromYxy(Y, targetX, targetY);
    check.deltaE = DeltaE2000(XYZToLab(reference, reference), XYZToLab(XYZFromYxy(Y, x, y), reference));
    check.luminanceDeviation = targetLuminance > 0.0 ? (Y - targetLuminance) / targetLuminance : 0.0;
    if (const std::optional<ColourTemperature> t = ColourTemperatureOf(x, y)) {
        check.cct = t->kelvin;
        check.duv = t->duv;
    }
    return check;
}

WhiteResult JudgeWhite(const WhiteCheck& check, bool outOfReach, const Tolerances& tolerances) {
    if (check.Within(tolerances.maxDeltaE, tolerances.maxLuminanceDeviation)) return WhiteResult::kPass;
    if (outOfReach && check.deltaE <= tolerances.maxDeltaE) return WhiteResult::kOutOfReach;
    return WhiteResult::kFail;
}

const char* WhiteResultName(WhiteResult result) {
    switch (result) {
    case WhiteResult::kPass: return "pass";
    case WhiteResult::kOutOfReach: return "out of reach";
    case WhiteResult::kFail: break;
    }
    return "fail";
}

WallFigures FiguresOf(const std::vector<CheckedWhite>& whites, const Tolerances& tolerances) {
    WallFigures f;
    f.displays = static_cast<int>(whites.size());
    if (whites.empty()) return f;
    f.luminanceMin = whites[0].Y;
    double luminanceSum = 0.0, deltaESum = 0.0;
    for (const CheckedWhite& w : whites) {
        f.luminanceMin = std::min(f.luminanceMin, w.Y);
        f.luminanceMax = std::max(f.luminanceMax, w.Y);
        luminanceSum += w.Y;
        f.deltaEMax = std::max(f.deltaEMax, w.check.deltaE);
        deltaESum += w.check.deltaE;
        f.passing += w.check.Within(tolerances.maxDeltaE, tolerances.maxLuminanceDeviation) ? 1 : 0;
    }
    f.luminanceMean = luminanceSum / f.displays;
    f.deltaEMean = deltaESum / f.displays;
    f.uniformity = f.luminanceMax > 0.0 ? f.luminanceMin / f.luminanceMax : 0.0;
    return f;
}

}  // namespace walltune
