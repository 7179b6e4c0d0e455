#include "gray_tracking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace walltune {

void MatchTargetLevels(const double* target, const double* relativeY, int n, int* idx, int window) {
    const int w = (n / 256) * window;
    int pick = 0;
    for (int i = n - 1; i >= 0; --i) {
        double best = std::numeric_limits<double>::infinity();
        const int last = std::min(n - 1, i + w);
        for (int j = std::max(0, i - w); j <= last; ++j) {
            const double distance = std::fabs(relativeY[j] - target[i]);
            if (distance <= best) {
                best = distance;
                pick = j;
            }
        }
        idx[i] = pick;
    }
}

void FadeToBlack(int* out, int start) {
    const double step = static_cast<double>(out[start]) / start;
    double accumulator = out[start];
    for (int i = start - 1; i >= 0; --i) {
        accumulator -= step;
        out[i] = static_cast<int>(std::floor(accumulator + 0.5));
    }
}

void TrackGrayChromaticity(const double* targetXy, int n, const int* idxR, const int* idxG, const int* idxB,
                           const ChannelCurves& curves, double Xk, double Yk, double Zk, int* outR, int* outG,
                           int* outB, int balanceWindow, int blackRampLevel) {
    const int v = (n / 256) * balanceWindow;
    const int start = (n / 256) * blackRampLevel;
    const double xt = targetXy[0], yt = targetXy[1];
    const double* XR = curves.X[0]; const double* XG = curves.X[1]; const double* XB = curves.X[2];
    const double* YR = curves.Y[0]; const double* YG = curves.Y[1]; const double* YB = curves.Y[2];
    const double* ZR = curves.Z[0]; const double* ZG = curves.Z[1]; const double* ZB = curves.Z[2];

    outR[n - 1] = outG[n - 1] = outB[n - 1] = n - 1;
    // A position whose every mix is incomparable keeps the previous choice.
    int bestR = n - 1, bestB = n - 1;
    for (int i = n - 2; i >= start; --i) {
        const int g = idxG[i];
        double best = std::numeric_limits<double>::infinity();
        const int kLast = std::min(n - 1, i + 1 + v);
        const int bFirst = std::max(0, i + 1 - 2 * v);
        const int bLast = std::min(n - 1, i + 1 + 2 * v);
        for (int k = std::max(0, i + 1 - v); k <= kLast; ++k) {
            const int r = idxR[k];
            for (int b = bFirst; b <= bLast; ++b) {
                const int u = idxB[b];
                const double X = XR[r] + XG[g] + XB[u] + Xk;
                const double Y = YR[r] + YG[g] + YB[u] + Yk;
                const double Z = ZR[r] + ZG[g] + ZB[u] + Zk;
                const double S = X + Y + Z;
                const double dx = X / S - xt;
                const double dy = Y / S - yt;
                const double error = dx * dx + dy * dy;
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
    if (start > 0 && start < n) {
        FadeToBlack(outR, start);
        FadeToBlack(outG, start);
        FadeToBlack(outB, start);
    }
}

void ResampleTables(int tableSize, int n, const int* outR, const int* outG, const int* outB, int* tabR, int* tabG,
                    int* tabB) {
    const double ratio = static_cast<double>(n - 1) / (tableSize - 1);
    for (int t = 0; t < tableSize; ++t) {
        const int source = static_cast<int>(std::floor(t * ratio + 0.5));
        tabR[t] = outR[source];
        tabG[t] = outG[source];
        tabB[t] = outB[source];
    }
}

}  // namespace walltune
