#pragma once
// White-point gains: which R, G, B gains bring a display's tracked white to
// a target chromaticity, and the white luminance it then shows.

#include "engine_params.h"
#include "gray_tracking.h"

namespace walltune {

using Matrix3 = double[3][3];


// primaries: X, Y, Z of R, then of G, then of B. Builds inv_Mw, which maps
// tristimulus values to channel amounts such that the measured white minus
// black needs (1, 1, 1).
void NormalizePrimaryMatrix(double Xk, double Yk, double Zk, double Xw, double Yw, double Zw,
                            const double primaries[9], Matrix3 invMw);

// Adjugate over the determinant (expanded along the first row).
void InvertMatrix3x3(const Matrix3 in, Matrix3 out);

// The derived gains of a target (x, y): inv_Mw times the target white at unit
// luminance, each raised to 1 / exponent.
void DeriveRGBGains(const double targetXy[2], double exponent, const Matrix3 invMw, double* r, double* g, double* b);

// Grid position d as a gain value: mode 0 floor(d / E * 256 - (256 - f) + 0.5),
// mode 1 floor(d / E * f + 0.5), E = 2^curveBits - 1.
void IndexToGain(const EngineParams& params, int* gain, int d);

// The grid position whose tracked luminance a gain stands for:
// mode 0 floor((gain + f) / 256 * (N - 1)), mode 1 floor(gain / f * (N - 1)).
int GainToPosition(const EngineParams& params, int gain);

// The colour of a free channel at each tracked position p:
// (X[index[p]], Y[index[p]], Z[index[p]]).
struct ColourList {
    const double* X;
    const double* Y;
    const double* Z;
    const int* index;
};

// The search over every pair (p, q) of positions of the two free channels
// for the mix nearest to (x, y); ties go to the later pair.
void SearchGainPositions(const double lead[3], const ColourList& first, const ColourList& second, int n, double Xk,
                         double Yk, double Zk, double x, double y, int* recommend1, int* recommend2);

using GainSearch = void (*)(const double lead[3], const ColourList& first, const ColourList& second, int n,
                            double Xk, double Yk, double Zk, double x, double y, int* recommend1, int* recommend2);

// Fills gains (R of target w at [w], G at [nW + w], B at [2 nW + w]),
// offsets (offsetDefault) and the predicted luminance of every white target.
void CalculateRGBGains(const EngineParams& params, double toneTarget, double Xk, double Yk, double Zk, double Xw,
                       double Yw, double Zw, const ChannelCurves& curves, const int* outR, const int* outG,
                       const int* outB, int* gains, int* offsets, double* predictedY,
                       GainSearch search = SearchGainPositions);

}  // namespace walltune
