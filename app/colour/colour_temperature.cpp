/*
 * Turns a chromaticity into a colour temperature with its signed distance from the black-body
 * locus, and into a line of text for the operator. ColourTemperatureOf converts (x, y) to (u, v),
 * finds the nearest entry of a table that Locus builds from Planckian, and refines it with a
 * parabola. WhitePointLine calls it and leaves the temperature out when there is none.
 */
#include "colour_temperature.h"

#include <array>
#include <cmath>
#include <vector>

#include "app/colour/cie1931_cmf.h"
#include "platform/number_text.h"

namespace walltune {
namespace {

constexpr double kFirstKelvin = 1000.0;
constexpr double kLastKelvin = 100000.0;
// Even ratios give even relative precision: 924 entries, the last at about 99,833 K.
constexpr double kStep = 1.005;  // each entry of the locus table 0.5 % hotter than the one before
constexpr double kSecondRadiation = 1.4387769e-2;  // c2 of Planck's law, m K

struct LocusPoint {
    double kelvin, u, v;
};

// (u, v) of a black body at `kelvin`.
LocusPoint Planckian(double kelvin) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    const int count = static_cast<int>(sizeof kCie1931Cmf5nm / sizeof kCie1931Cmf5nm[0]);
    for (int k = 0; k < count; ++k) {
        // The wavelength is in nanometres, while the radiation constant needs metres.
        const double metres = (kCmfFirstNm + kCmfStepNm * k) * 1e-9;
        // The spectral radiance up to a constant factor, which (u, v) does not see.
        const double radiance = 1.0 / (std::pow(metres, 5.0) * std::expm1(kSecondRadiation / (metres * kelvin)));
        X += radiance * kCie1931Cmf5nm[k][0];
        Y += radiance * kCie1931Cmf5nm[k][1];
        Z += radiance * kCie1931Cmf5nm[k][2];
    }
    const double d = X + 15.0 * Y + 3.0 * Z;
    return {kelvin, 4.0 * X / d, 6.0 * Y / d};
}

const std::vector<LocusPoint>& Locus() {
    // Built on the first call and kept until the program ends, since each entry sums over the
    // whole spectrum.
    static const std::vector<LocusPoint> locus = [] {
        std::vector<LocusPoint> points;
        for (double t = kFirstKelvin; t <= kLastKelvin; t *= kStep) points.push_back(Planckian(t));
        return points;
    }();
    return locus;
}

}  // namespace

std::optional<ColourTemperature> ColourTemperatureOf(double x, double y) {
    const double d = -2.0 * x + 12.0 * y + 3.0;
    // The sign test on d guards the divisions below. D65 (0.3127, 0.3290) gives d = 6.3226, so u
    // is about 0.1978 and v about 0.3122.
    if (!std::isfinite(x) || !std::isfinite(y) || !(y > 0.0) || !(d > 0.0)) return std::nullopt;
    const double u = 4.0 * x / d, v = 6.0 * y / d;
    const std::vector<LocusPoint>& locus = Locus();
    auto distance = [&](const LocusPoint& p) { return std::hypot(u - p.u, v - p.v); };
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < locus.size(); ++k) {
        if (distance(locus[k]) < distance(locus[nearest])) nearest = k;
    }
    // The parabola needs a neighbour on both sides, so a point nearest the first or last entry has
    // no result.
    if (nearest == 0 || nearest + 1 >= locus.size()) return std::nullopt;  // off the table's ends
    // A parabola through the three nearest entries, distance against temperature.
    const LocusPoint& a = locus[nearest - 1];
    const LocusPoint& b = locus[nearest];
    const LocusPoint& c = locus[nearest + 1];
    const double da = distance(a), db = distance(b), dc = distance(c);
    const double x1 = a.kelvin, x2 = b.kelvin, x3 = c.kelvin;
    // Never 0, because the three temperatures rise strictly.
    const double denominator = (x3 - x2) * (x2 - x1) * (x1 - x3);
    // Coefficients of pa * T² + pb * T + pc through the three points. Temperatures 1, 2, 3 with
    // distances 1, 0, 1 give 1, -4 and 4, which is (T - 2)² with its lowest point at 2.
    const double pa = (x3 * (db - da) + x2 * (da - dc) + x1 * (dc - db)) / denominator;
    const double pb = -(x3 * x3 * (db - da) + x2 * x2 * (da - dc) + x1 * x1 * (dc - db)) / denominator;
    const double pc = (x2 * x3 * (x2 - x3) * da + x3 * x1 * (x3 - x1) * db + x1 * x2 * (x1 - x2) * dc) / denominator;
    ColourTemperature t;
    // Only a parabola that opens upwards has a lowest point; otherwise the nearest entry and its
    // distance stand.
    t.kelvin = pa > 0.0 ? -pb / (2.0 * pa) : b.kelvin;
    const double offset = pa > 0.0 ? pa * t.kelvin * t.kelvin + pb * t.kelvin + pc : db;
    // Computed afresh at the refined temperature, and used only to tell which side of the locus
    // the point is on.
    const LocusPoint on = Planckian(t.kelvin);
    // The fitted parabola can dip slightly below 0 near the locus, and a distance cannot.
    t.duv = (v >= on.v ? 1.0 : -1.0) * std::max(0.0, offset);
    return t;
}

std::string WhitePointLine(double x, double y) {
    std::string line = FormatText("x %.3f, y %.3f", x, y);
    if (const std::optional<ColourTemperature> t = ColourTemperatureOf(x, y)) {
        // 6,504 K becomes 65 hundreds, hence 6500, shown as "6,500"; the %03ld below keeps the
        // zeros of "6,000".
        const long hundreds = std::lround(t->kelvin / 100.0) * 100;
        // Grouped by hand: the operator's locale does not change it.
        const std::string kelvin = hundreds >= 1000 ? FormatText("%ld,%03ld", hundreds / 1000, hundreds % 1000)
                                                    : FormatText("%ld", hundreds);
        line += ", about " + kelvin + " K";
    }
    // Each coordinate is tested by itself, whether or not a temperature was found.
    if (std::fabs(x - 0.3127) <= 0.001 && std::fabs(y - 0.3290) <= 0.001) line += " (D65)";
    return line;
}

}  // namespace walltune
