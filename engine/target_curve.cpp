/*
 * Fills a tone curve running from 0 at black to about 1 at white, with the shape selected by name.
 * GenerateTargetCurve dispatches to one of three generators, and the DICOM one relies on the two
 * public conversions between luminance and JND index. Nothing is kept between calls, and n must be
 * at least 2 because the step size divides by n - 1.
 */
#include "target_curve.h"

#include <cmath>
#include <cstring>

#include "engine_trace.h"

namespace walltune {
namespace {

constexpr double kPi = 3.141592653589793;

// DICOM PS3.14 Grayscale Standard Display Function coefficients.
constexpr double kA = -1.3011877, kB = -2.5840191E-2, kC = 8.0242636E-2, kD = -1.0320229E-1, kE = 1.3646699E-1,
                 kF = 2.8745620E-2, kG = -2.5468404E-2, kH = -3.1978977E-3, kK = 1.2992634E-4, kM = 1.3635334E-3;
// Coefficients of the inverse function, in rising powers of log10 of the luminance.
constexpr double kInv[9] = {71.498068,  94.593053,   41.912053,  9.8247004,   0.28175407,
                            -1.1878455, -0.18014349, 0.14710899, -0.017046845};

void GammaCurve(double g, int n, double* out) {
    out[0] = 0.0;
    double s = 0.0;
    for (int i = 1; i <= n - 1; ++i) {
        // The position is accumulated, so the last one may differ from 1 by rounding. With n = 5
        // and g = 2 the outputs are 0, 0.0625, 0.25, 0.5625 and 1.
        s += 1.0 / (n - 1);
        out[i] = std::pow(s, g);
    }
}

void SCurve(int n, double* out) {
    out[0] = 0.0;
    // Value of the shifted sine at both ends of the range; subtracting it makes the modulation 1
    // there. Halfway the modulation is about 0.951, lowering 0.25 to about 0.238.
    const double f = std::sin(kPi - 0.25);
    double s = 0.0;
    for (int i = 1; i <= n - 1; ++i) {
        const double e = std::sin(-kPi + i * (2.0 * kPi / (n - 1)) - 0.25);
        const double modulation = (e - f) * 0.1 + 1.0;
        s += 1.0 / (n - 1);
        out[i] = modulation * std::pow(s, 2.0);
    }
}

void DicomCurve(double whiteLuminance, int n, double* out) {
    const double jmax = DicomJndIndex(whiteLuminance);
    // White is recomputed from jmax instead of taken from whiteLuminance, because the two
    // conversions are separate fits; this way the curve meets 1 without a jump.
    const double lmax = DicomLuminance(jmax);
    out[n - 1] = 1.0;
    out[0] = 0.0;
    const double step = jmax / (n - 1);
    double j = jmax;
    // Equal JND steps down from white. Index 0 is left out because the logarithm has no finite
    // value at j = 0.
    for (int i = n - 2; i >= 1; --i) {
        j -= step;
        out[i] = DicomLuminance(j) / lmax;
    }
}

}  // namespace

double DicomLuminance(double j) {
    // Natural logarithm here, but base 10 in the inverse. j must be positive; j = 1 gives x = 0
    // and about 0.05 cd/m².
    const double x = std::log(j);
    const double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x;
    const double numerator = kA + kC * x + kE * x2 + kG * x3 + kM * x4;
    const double denominator = 1.0 + kB * x + kD * x2 + kF * x3 + kH * x4 + kK * x5;
    return std::pow(10.0, numerator / denominator);
}

double DicomJndIndex(double luminance) {
    const double y = std::log10(luminance);
    double power = 1.0;
    double j = 0.0;
    for (double c : kInv) {
        j += c * power;
        power *= y;
    }
    return j;
}

void GenerateTargetCurve(TargetCurvePara para, int n, double* out) {
    // Names must match exactly, including case.
    if (std::strcmp(para.curveName, "DICOM_curve") == 0) {
        DicomCurve(para.whiteLuminance, n, out);
    } else if (std::strcmp(para.curveName, "Gamma_curve") == 0) {
        GammaCurve(para.targetValue, n, out);
    } else if (std::strcmp(para.curveName, "S_curve") == 0) {
        SCurve(n, out);
    } else {
        EngineTrace("Undefined category of target curve!\n");
    }
}

}  // namespace walltune
