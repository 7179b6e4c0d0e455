// The calibration engine: target curves, interpolation, level match, gray
// tracking, gains, the whole run and its filing into the application state.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "app/run/process_display.h"
#include "engine/calculate_correction.h"
#include "engine/engine_trace.h"
#include "engine/gain_solver.h"
#include "engine/gray_tracking.h"
#include "engine/interpolation.h"
#include "engine/target_curve.h"
#include "tests/support/reference_searches.h"
#include "tests/support/synthetic_display.h"

using namespace walltune;
using testsupport::DefaultParams;
using testsupport::SyntheticDisplay;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Collects the engine's trace lines for the life of the guard.
class TraceCapture {
public:
    TraceCapture() { SetEngineTraceSink([this](const std::string& s) { text += s; }); }
    // The sink's lambda holds this guard's address, so it must be taken out before the text is
    // destroyed; otherwise the next trace line would write into a dead object.
    ~TraceCapture() { SetEngineTraceSink({}); }
    std::string text;
};

std::vector<double> Curve(TargetCurvePara para, int n = 4096) {
    // Filled with -1, which lies outside the curves' range of 0 to 1, so an entry the generator
    // leaves alone can be recognised.
    std::vector<double> out(static_cast<std::size_t>(n), -1.0);
    GenerateTargetCurve(para, n, out.data());
    return out;
}

// An index stands for index / 4095 of full input: 2048 is 0.500122, and that to the power 2.2 is
// 0.21775. The first two cases check the same point once against the formula and once against the
// written figure.
TEST(TargetCurve, WorkedValues) {
    struct Case { const char* name; TargetCurvePara para; int index; double value; double tolerance; };
    const Case cases[] = {
        {"gamma 2.2 middle", {"Gamma_curve", 2.2, 0}, 2048, std::pow(0.500122, 2.2), 2e-6},
        {"gamma 2.2 middle, rounded", {"Gamma_curve", 2.2, 0}, 2048, 0.21775, 1e-5},
        {"gamma 1.0 is a ramp", {"Gamma_curve", 1.0, 0}, 1000, 1000.0 / 4095, 1e-12},
        {"S-curve quarter", {"S_curve", 255.0, 0}, 1024, 0.0549, 1e-4},
        {"S-curve middle", {"S_curve", 255.0, 0}, 2048, 0.2378, 1e-4},
        {"S-curve three quarters", {"S_curve", 255.0, 0}, 3071, 0.6030, 1e-4},
        {"DICOM 350 middle", {"DICOM_curve", 65535.0, 350.0}, 2048, 0.0852, 1e-4},
        {"DICOM 350 next to top", {"DICOM_curve", 65535.0, 350.0}, 4094, 0.9989, 1e-4},
        {"DICOM 100 middle", {"DICOM_curve", 65535.0, 100.0}, 2048, 0.1266, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto curve = Curve(c.para);
        // Black is compared exactly in each case; no curve may start with a rounding remainder.
        EXPECT_EQ(curve[0], 0.0);
        EXPECT_NEAR(curve[static_cast<std::size_t>(c.index)], c.value, c.tolerance);
    }
}

TEST(TargetCurve, TopOfAccumulatedCurvesIsJustBelowOneAndDicomIsPinned) {
    // Adding up 4095 steps leaves a rounding error, so the top of these two curves is held to a
    // band of 1e-14 below 1 and must not exceed it. The DICOM curve's two ends are compared
    // exactly.
    for (TargetCurvePara para : {TargetCurvePara{"Gamma_curve", 2.2, 0}, TargetCurvePara{"S_curve", 255.0, 0}}) {
        const double top = Curve(para)[4095];
        EXPECT_LE(top, 1.0);
        EXPECT_GT(top, 1.0 - 1e-14);
    }
    const auto dicom = Curve({"DICOM_curve", 65535.0, 350.0});
    EXPECT_EQ(dicom[4095], 1.0);
    EXPECT_EQ(dicom[0], 0.0);
}

TEST(TargetCurve, DicomFunctionMatchesThePublishedFigures) {
    EXPECT_NEAR(DicomLuminance(1.0), 0.0500, 5e-5);
    EXPECT_NEAR(DicomLuminance(2.0), 0.0547, 5e-5);
    EXPECT_NEAR(DicomLuminance(1023.0), 3993.4, 0.5);
    EXPECT_NEAR(DicomJndIndex(350.0), 653.115, 1e-3);
    // The way there and back gives 350.06 and not 350: the DICOM standard's two formulas are
    // separate fits, not exact inverses. Code that goes through both has to bear that difference.
    EXPECT_NEAR(DicomLuminance(DicomJndIndex(350.0)), 350.06, 0.01);
    EXPECT_NEAR(DicomJndIndex(100.0), 476.364, 1e-3);
}

// An unknown curve name touches no entry, so the caller's buffer keeps what it held. The trace
// line is how this shows.
TEST(TargetCurve, UnknownNameLeavesTheOutputAndSaysSo) {
    TraceCapture trace;
    const auto curve = Curve({"Spline_curve", 2.2, 0}, 16);
    for (double v : curve) EXPECT_EQ(v, -1.0);
    EXPECT_EQ(trace.text, "Undefined category of target curve!\n");
}

TEST(Interpolation, GridIsAccumulatedAndEndsExactly) {
    std::vector<double> grid(4096);
    MakeInputGrid(4096, 33, kGrayLevels.data(), grid.data());
    EXPECT_EQ(grid[0], 0.0);
    EXPECT_EQ(grid[1], 255.0 / 4095);
    // The last entry is exactly 255 and not the accumulated sum. A sum a hair above 255 would lie
    // beyond the last gray level, and SplineInterpolate stops at a query out of range.
    EXPECT_EQ(grid[4095], 255.0);
    double acc = 0.0;
    // Repeats the additions one by one, because 4094 times the step may differ from the sum in the
    // last bits and the comparison is exact.
    for (int i = 1; i <= 4094; ++i) acc += 255.0 / 4095;
    EXPECT_EQ(grid[4094], acc);
}

// The first reading of each axis is the black taken from the others: Y 1, 4, 9 becomes 0, 3, 8,
// and dividing by the largest gives 0, 3/8, 1. These numbers are exact in binary, so plain
// equality will do.
TEST(Interpolation, BlackSubtractionAndNormalisation) {
    const double x[] = {2, 3, 5}, y[] = {1, 4, 9}, z[] = {0.5, 0.5, 1.5};
    double ox[3], oy[3], oz[3], n[3];
    SubtractBlack(x, y, z, 3, ox, oy, oz);
    EXPECT_EQ(std::vector<double>(ox, ox + 3), (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(std::vector<double>(oy, oy + 3), (std::vector<double>{0, 3, 8}));
    EXPECT_EQ(std::vector<double>(oz, oz + 3), (std::vector<double>{0, 0, 1}));
    NormalizeByMax(oy, 3, n);
    EXPECT_EQ(std::vector<double>(n, n + 3), (std::vector<double>{0, 3.0 / 8, 1}));
    double xy[2];
    XYZToxy(1, 2, 1, xy);
    EXPECT_EQ(xy[0], 0.25);
    EXPECT_EQ(xy[1], 0.5);
}

TEST(Interpolation, NaturalSplineIsExactAtKnotsWithStraightEnds) {
    // Uneven knots and a curved function.
    std::vector<double> kx = {0, 0.1, 0.25, 0.3, 0.5, 0.65, 0.8, 1.0}, ky;
    for (double x : kx) ky.push_back(std::sin(3 * x) + x * x);
    std::vector<double> at = kx, out(kx.size());
    SplineInterpolate(kx.data(), ky.data(), static_cast<int>(kx.size()), at.data(), out.data(), static_cast<int>(at.size()));
    for (std::size_t i = 0; i < kx.size(); ++i) EXPECT_NEAR(out[i], ky[i], 1e-14) << i;

    // Second derivative 0 at both ends (second differences near the ends).
    const double h = 1e-4;
    // Three points a step h apart at each end: first minus twice the middle plus last, divided by
    // h squared, estimates the second derivative there.
    std::vector<double> q = {0, h, 2 * h, 1 - 2 * h, 1 - h, 1}, v(6);
    SplineInterpolate(kx.data(), ky.data(), static_cast<int>(kx.size()), q.data(), v.data(), 6);
    // The estimate belongs to the middle point, a distance h inside the end, where a natural
    // spline's curvature has already grown a little from 0. The tolerance of 1e-2 leaves room for
    // that.
    EXPECT_NEAR((v[0] - 2 * v[1] + v[2]) / (h * h), 0.0, 1e-2);
    EXPECT_NEAR((v[3] - 2 * v[4] + v[5]) / (h * h), 0.0, 1e-2);
    // Inside, the curvature is clearly not zero, so the test has teeth.
    std::vector<double> mid = {0.4 - h, 0.4, 0.4 + h}, m(3);
    SplineInterpolate(kx.data(), ky.data(), static_cast<int>(kx.size()), mid.data(), m.data(), 3);
    EXPECT_GT(std::fabs((m[0] - 2 * m[1] + m[2]) / (h * h)), 1.0);

    // Straight data stay straight.
    std::vector<double> line;
    // With knots on 3x - 1 the spline must give the line itself between them too, in spite of
    // their uneven spacing.
    for (double x : kx) line.push_back(3 * x - 1);
    std::vector<double> qs = {0.05, 0.33, 0.9}, lv(3);
    SplineInterpolate(kx.data(), line.data(), static_cast<int>(kx.size()), qs.data(), lv.data(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lv[static_cast<std::size_t>(i)], 3 * qs[static_cast<std::size_t>(i)] - 1, 1e-12);
}

// The queries are worked through in order and 2.5 lies beyond the last knot, 2. The result before
// it is kept; from it on nothing is written, not even for 1.0, which would be in range.
TEST(Interpolation, QueryOutOfRangeStopsWithATraceLine) {
    TraceCapture trace;
    const double kx[] = {0, 1, 2}, ky[] = {0, 1, 4};
    const double q[] = {0.5, 2.5, 1.0};
    double out[3] = {-1, -1, -1};
    SplineInterpolate(kx, ky, 3, q, out, 3);
    EXPECT_NE(out[0], -1);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], -1);
    EXPECT_EQ(trace.text, "Interpolated x[1]=2.500000 is out of range or NOT in right order!\n");
}

TEST(Tridiagonal, SolvesASmallSystem) {
    // [2 1 0; 1 3 1; 0 1 2] x = [3 5 3] -> x = [1 1 1]
    const double a[] = {0, 1, 1}, b[] = {2, 3, 2}, c[] = {1, 1, 0}, r[] = {3, 5, 3};
    double x[3];
    SolveTridiagonal(a, b, c, r, 3, x);
    for (double v : x) EXPECT_NEAR(v, 1.0, 1e-15);
}

TEST(LevelMatch, WindowZeroIsTheIdentity) {
    std::vector<double> target(1024), y(1024);
    for (int i = 0; i < 1024; ++i) {
        target[static_cast<std::size_t>(i)] = std::pow(i / 1023.0, 2.2);
        y[static_cast<std::size_t>(i)] = i / 1023.0;
    }
    std::vector<int> idx(1024);
    // A window of 0 leaves each position only itself to choose, so the result is i although target
    // and display curve differ widely.
    MatchTargetLevels(target.data(), y.data(), 1024, idx.data(), 0);
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(idx[static_cast<std::size_t>(i)], i);
}

TEST(LevelMatch, TiesGoToTheLargerIndexWindowsClipAndNaNKeepsThePick) {
    const int n = 256;  // window units of 1 grid step
    std::vector<double> flat(n, 0.0), half(n, 0.5);
    // Two indices exactly as near to 0.5, at 127 and 128: the larger wins.
    flat[127] = 0.25;
    // 0.25 and 0.75 are both exactly 0.25 away from 0.5, with no rounding, so this is a true tie.
    // The entries around them are 0 and lie 0.5 away.
    flat[128] = 0.75;
    std::vector<int> idx(n);
    MatchTargetLevels(half.data(), flat.data(), n, idx.data(), 3);
    EXPECT_EQ(idx[127], 128);
    // Position 126 sees 123 to 129 and so has both candidates in its window too.
    EXPECT_EQ(idx[126], 128);

    std::vector<double> y(n), target(n, 0.5);
    for (int i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = i / 255.0;
    MatchTargetLevels(target.data(), y.data(), n, idx.data(), 3);
    // Clipped windows: position 0 sees 0..3, position 255 sees 252..255.
    EXPECT_EQ(idx[0], 3);
    EXPECT_EQ(idx[255], 252);
    // A position whose every distance is NaN keeps the previous (higher) pick.
    target[100] = kNaN;
    // A comparison with NaN is false, so no candidate replaces the pick carried over from position
    // 101, which shows that the search runs from the top down. Position 101 sees 98 to 104 and
    // picks 104; without the NaN, position 100 would have picked 103.
    MatchTargetLevels(target.data(), y.data(), n, idx.data(), 3);
    EXPECT_EQ(idx[100], idx[101]);
}

// Owns nine curves of zeros, X, Y and Z for three channels. View hands out bare pointers into
// them, so the struct must outlive the view and the vectors must keep their size.
struct FlatCurves {
    explicit FlatCurves(int n) {
        for (auto* set : {&x, &y, &z}) {
            for (auto& v : *set) v.assign(static_cast<std::size_t>(n), 0.0);
        }
    }
    ChannelCurves View() const {
        return {{x[0].data(), x[1].data(), x[2].data()}, {y[0].data(), y[1].data(), y[2].data()},
                {z[0].data(), z[1].data(), z[2].data()}};
    }
    std::vector<double> x[3], y[3], z[3];
};

TEST(GrayTracking, EqualMixesTakeTheFirstCandidateAroundIPlusOne) {
    // The last two arguments of the call, 10 and 20, count in 256ths of the grid: 10 * 1024 / 256
    // = 40 and 20 * 1024 / 256 = 80.
    const int n = 1024;  // v = 40, start = 80
    FlatCurves c(n);
    std::vector<int> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    std::vector<int> outR(n), outG(n), outB(n);
    const double target[2] = {0.3, 0.3};
    // Every mix is the black alone: equal errors everywhere.
    TrackGrayChromaticity(target, n, identity.data(), identity.data(), identity.data(), c.View(), 1.0, 1.0, 1.0,
                          outR.data(), outG.data(), outB.data(), 10, 20);
    // The top entry is kept as it came in, for full input must stay full drive whatever the
    // chromaticity search would prefer.
    EXPECT_EQ(outR[n - 1], n - 1);
    EXPECT_EQ(outG[n - 1], n - 1);
    EXPECT_EQ(outB[n - 1], n - 1);
    // With equal errors the first candidate stays, which is the lowest in the window: 501 - 40 =
    // 461 for red and 501 - 80 = 421 for blue. Green keeps its level match, 500. Letting a later
    // equal candidate win would move the result to the other end.
    EXPECT_EQ(outR[500], 501 - 40);
    EXPECT_EQ(outB[500], 501 - 80);
    EXPECT_EQ(outG[500], 500);
    EXPECT_EQ(outR[n - 2], n - 1 - 40);
    // The dark fade below 80 reaches 0.
    EXPECT_EQ(outR[0], 0);
    EXPECT_EQ(outB[0], 0);
}

// From 300 at position 320 the step down is 300 / 320 = 0.9375. Position 318 gets 298.125, hence
// 298, and position 1 gets 0.9375, hence 1: values are rounded to the nearest, not cut.
TEST(GrayTracking, DarkFadeRoundsTheAccumulatedSteps) {
    std::vector<int> out(321, -1);
    out[320] = 300;
    FadeToBlack(out.data(), 320);
    EXPECT_EQ(out[319], 299);  // 299.0625
    EXPECT_EQ(out[318], 298);
    EXPECT_EQ(out[160], 150);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[0], 0);
}

TEST(Resample, SourcePositionsFor257Entries) {
    std::vector<int> identity(4096);
    std::iota(identity.begin(), identity.end(), 0);
    std::vector<int> r(257), g(257), b(257);
    // With identity tables the output is the source position itself, about entry * 4095 / 256,
    // rounded. Entry 128 falls on 2047.5 and goes up to 2048, while entry 129 falls on 2063.496
    // and goes down to 2063.
    ResampleTables(257, 4096, identity.data(), identity.data(), identity.data(), r.data(), g.data(), b.data());
    struct Case { int entry; int source; };
    for (const Case& c : {Case{0, 0}, Case{1, 16}, Case{2, 32}, Case{3, 48}, Case{4, 64}, Case{5, 80},
                          Case{64, 1024}, Case{127, 2032}, Case{128, 2048}, Case{129, 2063}, Case{200, 3199},
                          Case{255, 4079}, Case{256, 4095}}) {
        EXPECT_EQ(r[static_cast<std::size_t>(c.entry)], c.source) << c.entry;
    }
}

TEST(Gains, IndexToGainInBothModesAndBack) {
    const double gamma = 2.2, xy[2] = {0.285, 0.293};
    struct Case { int mode; int d; int gain; };
    // Mode 0 spreads the grid over gains from -128 to 128, mode 1 over 0 to 128. Position 3071 in
    // mode 0 is 3071 * 256 / 4095 - 128 = 63.98, which gives 64.
    for (const Case& c : {Case{0, 4095, 128}, Case{0, 3071, 64}, Case{0, 2048, 0}, Case{0, 0, -128},
                          Case{1, 4095, 128}, Case{1, 2048, 64}, Case{1, 32, 1}, Case{1, 0, 0}}) {
        const EngineParams p = DefaultParams(&gamma, xy, c.mode);
        // 999 lies outside both modes' ranges, so a gain that was not written shows.
        int gain = 999;
        IndexToGain(p, &gain, c.d);
        EXPECT_EQ(gain, c.gain) << "mode " << c.mode << " position " << c.d;
    }
    // The prediction's grid position of a gain.
    struct Back { int mode; int gain; int position; };
    // The way back cuts the fraction: gain 0 in mode 0 is half of 4095, 2047.5, hence 2047, and
    // gain 1 in mode 1 is 31.99, hence 31. Going from position 2048 to a gain and back therefore
    // lands one lower.
    for (const Back& c : {Back{0, 128, 4095}, Back{0, 0, 2047}, Back{0, 64, 3071}, Back{1, 128, 4095},
                          Back{1, 64, 2047}, Back{1, 1, 31}}) {
        EXPECT_EQ(GainToPosition(DefaultParams(&gamma, xy, c.mode), c.gain), c.position);
    }
}

TEST(Gains, MatrixInverseAndEqualDerivedGainsForTheMeasuredWhite) {
    const double m[3][3] = {{41.24, 35.76, 18.05}, {21.26, 71.52, 7.22}, {1.93, 11.92, 95.05}};
    double inv[3][3];
    InvertMatrix3x3(m, inv);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m[i][k] * inv[k][j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    }
    // The same numbers as m, but listed channel by channel: X, Y and Z of red, then of green, then
    // of blue. They are m's columns one after another, not its rows.
    const double primaries[9] = {41.24, 21.26, 1.93, 35.76, 71.52, 11.92, 18.05, 7.22, 95.05};
    const double black[3] = {0.2, 0.21, 0.23};
    // Written as black plus 80, 85 and 90, so that taking the black away leaves round figures.
    const double white[3] = {80.0 + 0.2, 85.0 + 0.21, 90.0 + 0.23};
    double invMw[3][3];
    NormalizePrimaryMatrix(black[0], black[1], black[2], white[0], white[1], white[2], primaries, invMw);
    const double s = 80.0 + 85.0 + 90.0;
    // The target is the measured white's own chromaticity, 80/255 and 85/255. Nothing has to be
    // shifted between the channels, so the three gains must come out equal, whatever their common
    // size.
    const double target[2] = {80.0 / s, 85.0 / s};
    double r, g, b;
    DeriveRGBGains(target, 2.2, invMw, &r, &g, &b);
    EXPECT_NEAR(r, g, 1e-9);
    EXPECT_NEAR(g, b, 1e-9);
}

// With all curves at zero, each pair mixes to the same colour and the same error. Here the last
// pair wins, the opposite of the gray tracking, where the first candidate stays. Changing a < to
// <= in either search would change results.
TEST(Gains, SearchTiesGoToTheLaterPair) {
    const int n = 64;
    std::vector<double> zero(n, 0.0);
    std::vector<int> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    const walltune::ColourList list{zero.data(), zero.data(), zero.data(), identity.data()};
    const double lead[3] = {1, 1, 1};
    int r1 = -1, r2 = -1;
    SearchGainPositions(lead, list, list, n, 0, 0, 0, 0.3, 0.3, &r1, &r2);
    EXPECT_EQ(r1, n - 1);
    EXPECT_EQ(r2, n - 1);
}

// A whole run on a synthetic display.
struct EngineResult {
    int result = -1;
    // Three tables of 257 entries, one after another, 771 in all. They are filled with -7, which
    // no table entry can be, so the tests can tell whether the engine wrote anything.
    std::vector<int> lut = std::vector<int>(3 * 257, -7);
    int gains[3] = {-7, -7, -7};
    int offsets[3] = {-7, -7, -7};
    double peak[1] = {-7};
};

EngineResult RunEngine(const SyntheticDisplay& display, double gamma, std::array<double, 2> white, int mode, int curveBits = 12) {
    const double xy[2] = {white[0], white[1]};
    const EngineParams p = DefaultParams(&gamma, xy, mode, curveBits);
    const auto readings = display.Measure();
    EngineResult run;
    // Only the first white reading is handed over; the one at backlight 1 plays no part in the
    // calculation.
    run.result = CalculateCorrection(p, readings.white[0][0], readings.white[1][0], readings.white[2][0],
                                     readings.Ramps(), run.lut.data(), run.gains, run.offsets, run.peak);
    return run;
}

// Luminance the display shows at full input with the gains, through its
// tables (grid indices), gains scaling the input before the table.
double ModelWhiteY(const SyntheticDisplay& d, const EngineResult& run, int mode, int n) {
    double drive[3];
    for (int c = 0; c < 3; ++c) {
        // Turns a gain into a share of full input, by mode: in mode 0 a gain of 128 is 256/256 = 1
        // and a gain of 0 is one half, while in mode 1 it is 64 that gives one half.
        const double factor = mode == 0 ? (run.gains[c] + 128) / 256.0 : run.gains[c] / 128.0;
        drive[c] = 255.0 * testsupport::ThroughTable(run.lut.data() + 257 * c, 257, n, std::min(1.0, factor));
    }
    const auto full = d.Show(drive[0], drive[1], drive[2]);
    // The black's luminance is taken off so that the figure can be compared with the peak the
    // engine predicts.
    return full[1] - d.black[1];
}

TEST(EngineRun, SyntheticDisplayGivesMonotoneTablesFullLeadGainAndATruePrediction) {
    SyntheticDisplay display;
    // Three different gammas, so the channels need different tables and a mix-up between channels
    // would show.
    display.gamma = {2.3, 2.2, 2.1};
    TraceCapture trace;
    const EngineResult run = RunEngine(display, 2.2, {0.285, 0.293}, 0);
    ASSERT_EQ(run.result, kEngineDone);
    for (int c = 0; c < 3; ++c) {
        const int* t = run.lut.data() + 257 * c;
        EXPECT_EQ(t[0], 0);
        // 4095 is the top of the 12-bit grid: at this stage entries are grid positions, not drive
        // levels of 0 to 255.
        EXPECT_EQ(t[256], 4095);
        for (int i = 1; i < 257; ++i) EXPECT_GE(t[i], t[i - 1]) << "channel " << c << " entry " << i;
    }
    // At least one channel must stay at the full gain of 128; if all three were lowered,
    // brightness would be lost for nothing.
    EXPECT_EQ(*std::max_element(run.gains, run.gains + 3), 128);
    for (int g : run.gains) EXPECT_GE(g, 0);
    for (int o : run.offsets) EXPECT_EQ(o, 128);
    // The engine's predicted peak is held against the display model driven through the finished
    // tables and gains, a way of working it out that does not use the engine's own prediction. 3
    // per cent is allowed for rounding and interpolation.
    EXPECT_NEAR(run.peak[0], ModelWhiteY(display, run, 0, 4096), 0.03 * run.peak[0]);
    EXPECT_NE(trace.text.find("Calibrate for Gamma 2.2\n"), std::string::npos);
    EXPECT_NE(trace.text.find("Calculate RGB gains for target (x, y) = (0.285000,0.293000)\n"), std::string::npos);
    EXPECT_NE(trace.text.find("Recommend RGB gains : ("), std::string::npos);
}

// The same check in mode 1, on a brighter display with other primaries and another target. A
// prediction that used mode 0's conversion would read a gain of 64 as three quarters of the input
// instead of one half.
TEST(EngineRun, ModelGroupTwoConversionAgreesWithTheDisplay) {
    SyntheticDisplay display;
    display.peakY = 650;
    display.primaries = {{{0.655, 0.325}, {0.290, 0.610}, {0.148, 0.062}}};
    TraceCapture trace;
    const EngineResult run = RunEngine(display, 2.4, {0.313, 0.329}, 1);
    ASSERT_EQ(run.result, kEngineDone);
    EXPECT_EQ(*std::max_element(run.gains, run.gains + 3), 128);
    EXPECT_NEAR(run.peak[0], ModelWhiteY(display, run, 1, 4096), 0.03 * run.peak[0]);
}

TEST(EngineRun, UnusableReadingsReturnTwoAndWriteNothing) {
    struct Case { const char* name; std::function<void(testsupport::DisplayReadings&)> spoil; };
    // One case for each way a reading can fail. The dead channel has its luminance stuck at the
    // black level, so after the black is taken off its maximum is 0 and there is nothing to
    // normalise by.
    const Case cases[] = {
        {"dead blue channel", [](auto& r) { for (int i = 0; i < 33; ++i) r.ramp[2][1][i] = r.ramp[2][1][0]; }},
        {"NaN reading", [](auto& r) { r.ramp[1][0][17] = kNaN; }},
        {"reading with y = 0 (infinite X, Z)", [](auto& r) {
             r.ramp[0][0][5] = std::numeric_limits<double>::infinity();
             r.ramp[0][2][5] = -std::numeric_limits<double>::infinity(); }},
        {"white without luminance", [](auto& r) { r.white[1][0] = 0.0; }},
    };
    const double gamma = 2.2, xy[2] = {0.285, 0.293};
    const EngineParams p = DefaultParams(&gamma, xy, 0, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh readings for each case, so one case's damage does not carry over into the next.
        auto readings = SyntheticDisplay{}.Measure();
        c.spoil(readings);
        EngineResult run;
        run.result = CalculateCorrection(p, readings.white[0][0], readings.white[1][0], readings.white[2][0],
                                         readings.Ramps(), run.lut.data(), run.gains, run.offsets, run.peak);
        EXPECT_EQ(run.result, kEngineUnusableReadings);
        // Asserted, so that a failure stops at the first entry instead of printing up to 771
        // messages.
        for (int v : run.lut) ASSERT_EQ(v, -7);
        EXPECT_EQ(run.gains[0], -7);
        EXPECT_EQ(run.offsets[0], -7);
        EXPECT_EQ(run.peak[0], -7);
    }
}

TEST(EngineRun, SearchesAgreeWithTheStraightforwardTranscription) {
    // The engine's searches against the reference loops on real curves.
    SyntheticDisplay display;
    // Noise and unequal gammas make the curves uneven, so the candidates' errors differ in
    // irregular ways and a shortcut that skips the best one is likely to be caught.
    display.noise = 0.003;
    display.gamma = {2.4, 2.0, 2.25};
    const auto readings = display.Measure();
    const int n = 1024;
    std::vector<double> grid(n), curves[3][3], rel[3];
    MakeInputGrid(n, 33, kGrayLevels.data(), grid.data());
    // Prepares the curves for the searches: the black is taken off, the 33 readings are
    // interpolated to 1024 positions, and luminance is kept a second time relative to its maximum
    // for the level match.
    for (int c = 0; c < 3; ++c) {
        double sub[3][33], relative[33];
        SubtractBlack(readings.ramp[c][0], readings.ramp[c][1], readings.ramp[c][2], 33, sub[0], sub[1], sub[2]);
        NormalizeByMax(sub[1], 33, relative);
        for (int k = 0; k < 3; ++k) {
            curves[c][k].resize(n);
            SplineInterpolate(kGrayLevels.data(), sub[k], 33, grid.data(), curves[c][k].data(), n);
        }
        rel[c].resize(n);
        SplineInterpolate(kGrayLevels.data(), relative, 33, grid.data(), rel[c].data(), n);
    }
    // Grouped by X, Y and Z first and by channel second, the other way round from curves[c][k].
    // The pointers stay valid because the vectors are not resized after this.
    const ChannelCurves view{{curves[0][0].data(), curves[1][0].data(), curves[2][0].data()},
                             {curves[0][1].data(), curves[1][1].data(), curves[2][1].data()},
                             {curves[0][2].data(), curves[1][2].data(), curves[2][2].data()}};
    std::vector<double> target(n);
    GenerateTargetCurve({"Gamma_curve", 2.2, 0}, n, target.data());
    std::vector<int> idx[3];
    for (int c = 0; c < 3; ++c) {
        idx[c].resize(n);
        // Blue gets a window of 0 and so the identity, while red and green are really matched; the
        // gray search is thus tried with both kinds of starting list.
        MatchTargetLevels(target.data(), rel[c].data(), n, idx[c].data(), c == 2 ? 0 : 16);
    }
    const double xy[2] = {0.3127, 0.3290};
    std::vector<int> fast[3], ref[3];
    for (int c = 0; c < 3; ++c) {
        fast[c].resize(n);
        ref[c].resize(n);
    }
    TrackGrayChromaticity(xy, n, idx[0].data(), idx[1].data(), idx[2].data(), view, 0.2, 0.21, 0.23, fast[0].data(),
                          fast[1].data(), fast[2].data(), 10, 20);
    testsupport::ReferenceTrackGrayChromaticity(xy, n, idx[0].data(), idx[1].data(), idx[2].data(), view, 0.2, 0.21,
                                                0.23, ref[0].data(), ref[1].data(), ref[2].data(), 10, 20);
    // Positions are whole numbers, so the searches must agree exactly; a near miss is a failure.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(fast[c], ref[c]) << c;

    // Both gain searches start from the reference's tables, so a fault in the gray tracking cannot
    // spill over into this comparison.
    const ColourList first{curves[0][0].data(), curves[0][1].data(), curves[0][2].data(), ref[0].data()};
    const ColourList second{curves[1][0].data(), curves[1][1].data(), curves[1][2].data(), ref[1].data()};
    // Blue leads at its top position, and the positions of red and green are searched for.
    const double lead[3] = {curves[2][0][n - 1], curves[2][1][n - 1], curves[2][2][n - 1]};
    int a1, a2, b1, b2;
    SearchGainPositions(lead, first, second, n, 0.2, 0.21, 0.23, 0.285, 0.293, &a1, &a2);
    testsupport::ReferenceSearchGainPositions(lead, first, second, n, 0.2, 0.21, 0.23, 0.285, 0.293, &b1, &b2);
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
}

class ProcessDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // State() outlives the single test, so each test has to start by clearing what the one
        // before it left there.
        s.Reset();
        s.engineParams.curveBits = 8;  // small grid: the filing is what is tested here
        std::fill(s.engineLut.begin(), s.engineLut.end(), -7);
        s.engineGains.fill(-7);
    }
    // The synthetic readings as the run files them.
    void Load(const testsupport::DisplayReadings& r) {
        // Emptied first, because a test may load a second set over an earlier one.
        readings = {};
        for (int step = 0; step < kPatternSteps; ++step) {
            const MeasureStep& at = SequenceStep(step);
            Tristimulus3 xyz{};
            // Each step of the sequence names a channel and a level; a negative channel stands for
            // a white reading, for which the level picks one of the whites.
            for (int k = 0; k < 3; ++k) xyz[static_cast<std::size_t>(k)] = at.channel >= 0 ? r.ramp[at.channel][k][at.level] : r.white[k][at.level];
            FileReading(readings, step, xyz, std::nullopt, "");
        }
    }
    int Process(int id) { return ProcessDisplayMeasurements(s, id, readings); }
    // The application's own type, filed step by step, not the testsupport type of the same name.
    walltune::DisplayReadings readings;
    AppState& s = State();
    TraceCapture trace;
};

TEST_F(ProcessDisplayTest, EachDisplayWritesOnlyItsOwnSlice) {
    SyntheticDisplay display;
    Load(display.Measure());
    struct Case { int id; std::size_t lutFirst, lutLast, gainFirst, gainLast; };
    // Display id starts at 771 * (id - 1) in the tables and at 3 * (id - 1) in the gains. For 225
    // that is 224 * 771 = 172704 and 224 * 3 = 672.
    for (const Case& c : {Case{1, 0, 770, 0, 2}, Case{225, 172704, 173474, 672, 674}}) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(Process(c.id), kEngineDone);
        for (std::size_t k = c.lutFirst; k <= c.lutLast; ++k) {
            ASSERT_GE(s.engineLut[k], 0);
            ASSERT_LE(s.engineLut[k], 255);
        }
        // The entries just outside the slice must still hold -7. Display 1 starts at index 0 and
        // so has no neighbour below it to look at.
        EXPECT_EQ(s.engineLut[c.lutLast + 1], -7);
        if (c.lutFirst > 0) {
            EXPECT_EQ(s.engineLut[c.lutFirst - 1], -7);
        }
        for (std::size_t k = c.gainFirst; k <= c.gainLast; ++k) EXPECT_NE(s.engineGains[k], -7);
        EXPECT_EQ(s.engineGains[c.gainLast + 1], -7);
        const auto d = static_cast<std::size_t>(c.id - 1);
        EXPECT_EQ(s.whiteYFull[d], readings.readings[kWhitePatternStep].Y);
        EXPECT_EQ(s.whiteYLow[d], readings.readings[kWhitePatternStep + 1].Y);
        // enginePeakY holds the result of the latest calculation only, so it has to be compared
        // before the next display is processed.
        EXPECT_EQ(s.correctedPeakY[d], s.enginePeakY[0]);
        EXPECT_EQ(s.reachablePeakY[d], s.correctedPeakY[d]);
    }
    // Display 2 to 224 untouched.
    EXPECT_EQ(s.engineLut[771], -7);
    EXPECT_EQ(s.engineLut[172703], -7);
    EXPECT_EQ(s.whiteYFull[1], 0.0);
}

TEST_F(ProcessDisplayTest, TablesAreFiledAsDriveLevelsNotLowBytes) {
    // Back to the 12-bit grid, where positions up to 4095 no longer fit into a byte. With the
    // fixture's 8 bits this test could not tell scaling from cutting.
    s.engineParams.curveBits = 12;
    SyntheticDisplay display;
    Load(display.Measure());
    ASSERT_EQ(Process(3), kEngineDone);
    // Display 3 begins at 2 * 771 = 1542, and red is the first of its three tables.
    const int* red = s.engineLut.data() + 2 * 771;
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[256], 255);
    for (int i = 1; i < 257; ++i) EXPECT_GE(red[i], red[i - 1]) << i;
    EXPECT_GT(red[128], 60);  // no sawtooth: half input drives well above 0
    struct Case { int g; int level; };
    // Position 300 becomes 300 * 255 / 4095 = 18.68, rounded to 19; its low byte would be 44. For
    // 2048 the level is 128, where the low byte would be 0.
    for (const Case& c : {Case{0, 0}, Case{2048, 128}, Case{4095, 255}, Case{300, 19}}) {
        EXPECT_EQ(ReduceTableEntry(c.g, 4096), c.level);
    }
}

TEST_F(ProcessDisplayTest, UnusableReadingsLeaveTheDisplaysFiguresAlone) {
    SyntheticDisplay display;
    Load(display.Measure());
    // A good result is filed first, so that there is something the failed run could overwrite.
    ASSERT_EQ(Process(2), kEngineDone);
    const std::vector<int> tables(s.engineLut.begin() + 771, s.engineLut.begin() + 2 * 771);
    const double full = s.whiteYFull[1], peak = s.correctedPeakY[1];
    auto spoiled = display.Measure();
    spoiled.ramp[0][1][20] = kNaN;
    // A second change beside the NaN: if the white were filed before the readings are judged, 999
    // would turn up in whiteYFull.
    spoiled.white[1][0] = 999.0;
    Load(spoiled);
    EXPECT_EQ(Process(2), kEngineUnusableReadings);
    EXPECT_EQ(std::vector<int>(s.engineLut.begin() + 771, s.engineLut.begin() + 2 * 771), tables);
    EXPECT_EQ(s.whiteYFull[1], full);
    EXPECT_EQ(s.correctedPeakY[1], peak);
}

// The calculation itself takes only the first white, so it cannot notice a bad one at backlight 1.
// ProcessDisplayMeasurements has to refuse it before filing, and a negative or NaN luminance is
// enough even where X and Z are ordinary numbers.
TEST_F(ProcessDisplayTest, AnUnusableWhiteAtBacklightOneIsLikeAnyUnusableReading) {
    SyntheticDisplay display;
    const double low[][3] = {{kNaN, -5.0, std::numeric_limits<double>::infinity()}, {1.0, -5.0, 1.0}, {1.0, kNaN, 1.0}};
    for (const auto& white : low) {
        // This local variable hides the fixture's member of the same name; Load copies it step by
        // step into the member, which Process then reads.
        auto readings = display.Measure();
        for (int k = 0; k < 3; ++k) readings.white[k][1] = white[k];
        Load(readings);
        // Set again in each round, so a value filed by any of the three cases would be seen.
        s.whiteYLow[0] = 7.0;
        EXPECT_EQ(Process(1), kEngineUnusableReadings);
        EXPECT_EQ(s.whiteYLow[0], 7.0);  // nothing filed
    }
}

}  // namespace
