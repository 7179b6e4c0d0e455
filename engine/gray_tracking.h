#pragma once
// Level match, gray tracking and resampling of the correction tables.
// Grid indices g stand for drive g * 255 / (N - 1).

namespace walltune {

// The nine black-subtracted channel curves on the grid, and the black.
struct ChannelCurves {
    const double* X[3];  // R, G, B
    const double* Y[3];
    const double* Z[3];
};

// For each position i (from N - 1 down), the index j within i +- window *
// (N / 256) whose relative luminance is nearest to target[i]; ties go to
// the larger j; a position with no comparable distance keeps the previous pick.
void MatchTargetLevels(const double* target, const double* relativeY, int n, int* idx, int window);

// Tracked drive: green follows its level match, red and blue are chosen
// around i + 1 so that the mix keeps `targetXy`; below the black ramp level
// the drives fade linearly to 0.
void TrackGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                           const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG,
                           int* outB, int balanceWindow, int blackRampLevel);

// The same answers scanning every candidate of every position whole (the
// yardstick of the pruning's cost).
void ScanGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                          const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG,
                          int* outB, int balanceWindow, int blackRampLevel);
using GrayTrack = void (*)(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                          const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG,
                          int* outB, int balanceWindow, int blackRampLevel);

// The dark fade of one channel below `start`.
void FadeToBlack(int* out, int start);

// Table entry t takes grid position floor(t * (N - 1) / (size - 1) + 0.5).
void ResampleTables(int tableSize, int n, const int* outR, const int* outG, const int* outB, int* tabR, int* tabG,
                    int* tabB);

}  // namespace walltune
