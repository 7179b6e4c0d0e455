#pragma once
// Measured ramps onto the engine's fine grid: black subtraction,
// normalisation, the grid of drive positions and the natural cubic spline.

namespace walltune {

// out[i] = in[i] - in[0] for each of the three arrays.
void SubtractBlack(const double* inX, const double* inY, const double* inZ, int count, double* outX, double* outY,
                   double* outZ);

// out[i] = in[i] / the largest element (scanned from the last element down,
// starting from 0, replaced only by a strictly larger one).
void NormalizeByMax(const double* in, int count, double* out);

// n drive positions on the levels' scale: grid[0] = 0, accumulated steps of
// levels[count-1] / (n - 1), grid[n-1] = levels[count-1] exactly.
void MakeInputGrid(int n, int count, const double* levels, double* grid);

// Natural cubic spline through (knotX, knotY), evaluated at the
// non-decreasing queries. A query outside the knots stops the evaluation
// with a trace line; the remaining outputs are left as they were.
void SplineInterpolate(const double* knotX, const double* knotY, int knotCount, const double* queries, double* out,
                       int queryCount);

// Thomas algorithm for a tridiagonal system: sub-diagonal a, diagonal b,
// super-diagonal c, right-hand side r; no pivoting.
void SolveTridiagonal(const double* a, const double* b, const double* c, const double* r, int n, double* solution);

// Chromaticity x, y of a tristimulus value.
void XYZToxy(double X, double Y, double Z, double* xy);

}  // namespace walltune
