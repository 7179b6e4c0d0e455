/*
 * Finds by exhaustive trial the combinations of measured light whose chromaticity lies nearest a
 * target. Both functions add up X, Y and Z for each candidate, divide by their sum and compare
 * squared distances in x and y. They keep no state and write their results through the caller's
 * pointers. They treat ties differently, the first keeping the earliest candidate and the second
 * the latest, so loop order is part of the result.
 */
#include "reference_searches.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testsupport {

void ReferenceTrackGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                                    const walltune::ChannelCurves& c, double Xk, double Yk, double Zk, int* outR,
                                    int* outG, int* outB, int balanceWindow, int blackRampLevel) {
    // Window and black level are given in steps of 256: with n = 1024 and a window of 5, v is 20.
    const int v = (n / 256) * balanceWindow;
    const int start = (n / 256) * blackRampLevel;
    outR[n - 1] = outG[n - 1] = outB[n - 1] = n - 1;
    // Kept across levels, so a level without a valid candidate repeats the choice of the level
    // above.
    int bestR = n - 1, bestB = n - 1;
    for (int i = n - 2; i >= start; --i) {
        const int g = idxG[i];
        double best = std::numeric_limits<double>::infinity();
        for (int k = std::max(0, i + 1 - v); k <= std::min(n - 1, i + 1 + v); ++k) {
            // Blue is searched twice as far to each side as red; both windows centre on i + 1 and
            // are cut off at the table's ends.
            for (int b = std::max(0, i + 1 - 2 * v); b <= std::min(n - 1, i + 1 + 2 * v); ++b) {
                const int r = idxR[k];
                const int u = idxB[b];
                const double X = c.X[0][r] + c.X[1][g] + c.X[2][u] + Xk;
                const double Y = c.Y[0][r] + c.Y[1][g] + c.Y[2][u] + Yk;
                const double Z = c.Z[0][r] + c.Z[1][g] + c.Z[2][u] + Zk;
                const double S = X + Y + Z;
                const double error = (X / S - targetXy[0]) * (X / S - targetXy[0]) +
                                     (Y / S - targetXy[1]) * (Y / S - targetXy[1]);
                if (error < best) {
                    best = error;
                    bestR = r;
                    bestB = u;
                }
            }
        }
        outR[i] = bestR;
        outG[i] = g;
        outB[i] = bestB;
    }
    // Below start each channel falls evenly to 0. With start 4 and out[4] = 10 the step is 2.5,
    // which gives 8, 5, 3 and 0. The condition also prevents a division by zero.
    if (start > 0 && start < n) {
        for (int* out : {outR, outG, outB}) {
            const double step = static_cast<double>(out[start]) / start;
            double acc = out[start];
            for (int i = start - 1; i >= 0; --i) {
                acc -= step;
                out[i] = static_cast<int>(std::floor(acc + 0.5));
            }
        }
    }
}

void ReferenceSearchGainPositions(const double lead[3], const walltune::ColourList& first,
                                  const walltune::ColourList& second, int n, double Xk, double Yk, double Zk, double x,
                                  double y, int* recommend1, int* recommend2) {
    double best = std::numeric_limits<double>::infinity();
    int r1 = 0, r2 = 0;
    for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) {
            const int a = first.index[p], b = second.index[q];
            const double X = Xk + (lead[0] + first.X[a] + second.X[b]);
            const double Y = Yk + (lead[1] + first.Y[a] + second.Y[b]);
            const double Z = Zk + (lead[2] + first.Z[a] + second.Z[b]);
            const double S = X + Y + Z;
            const double error = (X / S - x) * (X / S - x) + (Y / S - y) * (Y / S - y);
            // Of equal errors the last pair wins. The results are positions in the lists, not the
            // entries of index.
            if (error <= best) {
                best = error;
                r1 = p;
                r2 = q;
            }
        }
    }
    *recommend1 = r1;
    *recommend2 = r2;
}

}  // namespace testsupport
