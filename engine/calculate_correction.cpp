/*
 * Turns one display's measured ramps and white into correction tables, gains and a predicted
 * luminance. The readings are checked first, then black is removed and the ramps are splined onto
 * a grid of 2^curveBits positions. For each tone target those grid curves are matched to the
 * target, tracked for gray and resampled into tables, and the gains are solved from the tracked
 * positions. Results collect in local vectors and reach the caller's arrays after the closing
 * range checks, so a failure code leaves those arrays as they were.
 */
#include "calculate_correction.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine_searches.h"
#include "engine_trace.h"
#include "gain_solver.h"
#include "gray_tracking.h"
#include "interpolation.h"
#include "target_curve.h"

namespace walltune {
namespace {

// Needs at least two gray levels: with fewer, the rise test has nothing to compare and the
// readings are refused. One rising level is enough, so luminances 0.1, 0.1, 0.3 pass while 0.1,
// 0.1, 0.1 do not.
bool ReadingsUsable(const EngineParams& p, double Xw, double Yw, double Zw, const RampReadings& ramps) {
    if (!std::isfinite(Xw) || !std::isfinite(Yw) || !std::isfinite(Zw) || !(Yw > 0.0)) return false;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < p.grayLevelCount; ++i) {
                if (!std::isfinite(ramps.channel[c][k][i])) return false;
            }
        }
        // The ramp's luminance must rise above its own black somewhere.
        const double* Y = ramps.channel[c][1];
        // Without a rise the black-subtracted ramp has no positive maximum for NormalizeByMax to
        // scale by.
        bool rises = false;
        for (int i = 1; i < p.grayLevelCount; ++i) rises = rises || Y[i] - Y[0] > 0.0;
        if (!rises) return false;
    }
    return true;
}

// The work memory of one run.
struct Work {
    // Buffers over the measured levels get e entries and those over the grid get n. They are sized
    // once and reused from one tone target to the next.
    Work(int n, int e, int lutSize)
        : target(static_cast<std::size_t>(n)),
          grid(static_cast<std::size_t>(n)),
          tables(3 * static_cast<std::size_t>(lutSize)) {
        for (auto& a : ramp) for (auto& v : a) v.resize(static_cast<std::size_t>(e));
        for (auto& v : relative) v.resize(static_cast<std::size_t>(e));
        for (auto& a : curve) for (auto& v : a) v.resize(static_cast<std::size_t>(n));
        for (auto& v : relativeGrid) v.resize(static_cast<std::size_t>(n));
        for (auto& v : idx) v.resize(static_cast<std::size_t>(n));
        for (auto& v : out) v.resize(static_cast<std::size_t>(n));
    }
    std::vector<double> target;
    std::vector<double> ramp[3][3];      // black-subtracted readings
    std::vector<double> relative[3];     // relative luminance per channel
    std::vector<double> grid;
    std::vector<double> curve[3][3];     // black-subtracted curves on the grid
    std::vector<double> relativeGrid[3];
    std::vector<int> idx[3];
    std::vector<int> out[3];
    std::vector<int> tables;
};

}  // namespace

// A luminance of exactly 0 passes here, whereas ReadingsUsable needs Yw above 0.
bool LowWhiteUsable(double X, double Y, double Z) {
    return std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z) && Y >= 0.0;
}

// Rounds to the nearest level; n must be at least 2. With n = 1024, index 512 gives 512 * 255 /
// 1023 = 127.62, so 128, and index 1023 gives 255.
int ReduceTableEntry(int gridIndex, int n) {
    return static_cast<int>(std::floor(gridIndex * 255.0 / (n - 1) + 0.5));
}

int CalculateCorrection(EngineParams p, double Xw, double Yw, double Zw, const RampReadings& ramps, int* lut,
                        int* gains, int* offsets, double* peakY) {
    return CalculateCorrectionWith(EngineSearches{}, p, Xw, Yw, Zw, ramps, lut, gains, offsets, peakY);
}

int CalculateCorrectionWith(const EngineSearches& searches, EngineParams p, double Xw, double Yw, double Zw,
                            const RampReadings& ramps, int* lut, int* gains, int* offsets, double* peakY) {
    const int n = static_cast<int>(std::pow(2.0, p.curveBits));
    const int e = p.grayLevelCount;
    const int nT = p.curveCount;
    const int nW = p.whitePointCount;
    // Comes before the allocation; the steps below rely on finite readings and rising ramps.
    if (!ReadingsUsable(p, Xw, Yw, Zw, ramps)) return kEngineUnusableReadings;

    std::unique_ptr<Work> work;
    std::vector<int> lutOut, gainsOut, offsetsOut;
    std::vector<double> peakOut;
    try {
        work = std::make_unique<Work>(n, e, p.lutSize);
        lutOut.resize(static_cast<std::size_t>(nT) * 3 * static_cast<std::size_t>(p.lutSize));
        gainsOut.resize(3 * static_cast<std::size_t>(nW));
        offsetsOut.resize(3 * static_cast<std::size_t>(nW));
        peakOut.resize(static_cast<std::size_t>(nW));
    } catch (const std::bad_alloc&) {
        return kEngineNoMemory;
    }
    Work& w = *work;
    const auto& R = ramps.channel;

    // Black: the average of the three ramps' level-0 readings.
    const double Xk = (R[0][0][0] + R[1][0][0] + R[2][0][0]) / 3.0;
    const double Yk = (R[0][1][0] + R[1][1][0] + R[2][1][0]) / 3.0;
    const double Zk = (R[0][2][0] + R[1][2][0] + R[2][2][0]) / 3.0;
    // Additive white: the three channels at full drive, black counted once.
    const double Xa = R[0][0][e - 1] + R[1][0][e - 1] + R[2][0][e - 1] - 2.0 * Xk;
    // Each full-drive reading contains black once, so the sum holds it three times and two are
    // taken off. Readings of 20.1, 70.1 and 10.1 over a black of 0.1 give 100.3 - 0.2 = 100.1.
    const double Ya = R[0][1][e - 1] + R[1][1][e - 1] + R[2][1][e - 1] - 2.0 * Yk;
    const double Za = R[0][2][e - 1] + R[1][2][e - 1] + R[2][2][e - 1] - 2.0 * Zk;
    // Gray tracking aims at the chromaticity of this additive white. The measured white Xw, Yw, Zw
    // enters the arithmetic later, in CalculateRGBGains.
    double targetXy[2];
    XYZToxy(Xa, Ya, Za, targetXy);

    for (int c = 0; c < 3; ++c) {
        SubtractBlack(R[c][0], R[c][1], R[c][2], e, w.ramp[c][0].data(), w.ramp[c][1].data(), w.ramp[c][2].data());
    }
    // Each channel is scaled by its own luminance peak, so one target curve can be matched against
    // all three.
    for (int c = 0; c < 3; ++c) NormalizeByMax(w.ramp[c][1].data(), e, w.relative[c].data());
    MakeInputGrid(n, e, p.grayLevels, w.grid.data());
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            SplineInterpolate(p.grayLevels, w.ramp[c][k].data(), e, w.grid.data(), w.curve[c][k].data(), n);
        }
    }
    for (int c = 0; c < 3; ++c) {
        SplineInterpolate(p.grayLevels, w.relative[c].data(), e, w.grid.data(), w.relativeGrid[c].data(), n);
    }
    // Regroups the curves from channel-first to component-first order. These are bare pointers
    // into the work memory, so its vectors must not be resized while the loop below runs.
    const ChannelCurves curves{{w.curve[0][0].data(), w.curve[1][0].data(), w.curve[2][0].data()},
                               {w.curve[0][1].data(), w.curve[1][1].data(), w.curve[2][1].data()},
                               {w.curve[0][2].data(), w.curve[1][2].data(), w.curve[2][2].data()}};

    TargetCurvePara para{"Gamma_curve", 0.0, 0.0};
    for (int t = 0; t < nT; ++t) {
        // The DICOM and S-curve targets are marked by special values in the gamma list and found
        // by exact comparison; other values are taken as a gamma.
        const double value = p.targetGammas[t];
        para.targetValue = value;
        if (value == kDicomTargetValue) {
            para.curveName = "DICOM_curve";
            para.whiteLuminance = Ya;
            EngineTrace("Calibrate for DICOM\n");
        } else if (value == kSCurveTargetValue) {
            para.curveName = "S_curve";
            EngineTrace("Calibrate for S-curve\n");
        } else {
            para.curveName = "Gamma_curve";
            EngineTrace("Calibrate for Gamma %2.1f\n", value);
        }
        // The order matters: matching reads the target curve, tracking reads the matched indices,
        // and both the resampling and the gains read the tracked output.
        GenerateTargetCurve(para, n, w.target.data());
        MatchTargetLevels(w.target.data(), w.relativeGrid[0].data(), n, w.idx[0].data(), p.matchWindow);
        MatchTargetLevels(w.target.data(), w.relativeGrid[1].data(), n, w.idx[1].data(), p.matchWindow);
        MatchTargetLevels(w.target.data(), w.relativeGrid[2].data(), n, w.idx[2].data(), 0);
        searches.track(targetXy, n, w.idx[0].data(), w.idx[1].data(), w.idx[2].data(), curves, Xk, Yk, Zk,
                              w.out[0].data(), w.out[1].data(), w.out[2].data(), p.balanceWindow, p.blackRampLevel);
        // Red, green and blue fill consecutive thirds of one buffer, which lets the whole target
        // be copied to lutOut in one piece.
        int* tab[3] = {&w.tables[0], &w.tables[static_cast<std::size_t>(p.lutSize)],
                       &w.tables[2 * static_cast<std::size_t>(p.lutSize)]};
        ResampleTables(p.lutSize, n, w.out[0].data(), w.out[1].data(), w.out[2].data(), tab[0], tab[1], tab[2]);
        // The gain, offset and luminance buffers have no tone target dimension, so each pass
        // overwrites the one before and the last target's values are returned.
        CalculateRGBGains(p, value, Xk, Yk, Zk, Xw, Yw, Zw, curves, w.out[0].data(), w.out[1].data(),
                          w.out[2].data(), gainsOut.data(), offsetsOut.data(), peakOut.data(), searches.gains);
        // With lutSize 1024, target 1 starts at entry 3072 and its blue table at 5120.
        std::copy(w.tables.begin(), w.tables.end(), lutOut.begin() + static_cast<long>(t) * 3 * p.lutSize);
    }

    // Nothing out of range leaves the engine.
    for (int entry : lutOut) {
        // A single entry off the grid rejects the whole run, not just its table.
        if (entry < 0 || entry > n - 1) return kEngineUnusableReadings;
    }
    for (int g : gainsOut) {
        if (g < 0 || g > p.gainScale) return kEngineUnusableReadings;
    }
    for (double y : peakOut) {
        if (!std::isfinite(y)) return kEngineUnusableReadings;
    }
    // The caller's arrays are first written here; any new check that can fail belongs above this
    // point.
    std::copy(lutOut.begin(), lutOut.end(), lut);
    std::copy(gainsOut.begin(), gainsOut.end(), gains);
    std::copy(offsetsOut.begin(), offsetsOut.end(), offsets);
    std::copy(peakOut.begin(), peakOut.end(), peakY);
    return kEngineDone;
}

}  // namespace walltune
