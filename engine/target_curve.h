#pragma once
// Target tone curves: gamma, S-curve and the DICOM Grayscale Standard
// Display Function, sampled at N points (position i stands for i / (N - 1)).

namespace walltune {

inline constexpr double kDicomTargetValue = 65535.0;
inline constexpr double kSCurveTargetValue = 255.0;

struct TargetCurvePara {
    const char* curveName;   // "DICOM_curve", "Gamma_curve" or "S_curve"
    double targetValue;      // the gamma exponent for a gamma curve
    double whiteLuminance;   // cd/m², DICOM only
};

// Fills out[0 .. n-1]. An unknown curve name writes
// "Undefined category of target curve!" and leaves `out` untouched.
void GenerateTargetCurve(TargetCurvePara para, int n, double* out);

// DICOM PS3.14: luminance (cd/m²) of JND index j, and JND index of luminance L.
double DicomLuminance(double j);
double DicomJndIndex(double luminance);

}  // namespace walltune
