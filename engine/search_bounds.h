#pragma once
// Pruning for the engine's two searches without changing their answers.
//
// Both searches look for the mix whose chromaticity lies nearest to a target:
// error = (X / S - xt)^2 + (Y / S - yt)^2 with S = X + Y + Z. They split the
// candidates into boxes of consecutive positions; for each box a lower bound
// of the error is computed from the smallest and largest X, Y, Z the box can
// produce. A box whose bound exceeds the best error found so far cannot hold
// a candidate that is better or even equal, so it is skipped; every other
// candidate is evaluated with exactly the expression of the plain loops.
//
// Floating-point addition and division are monotone, so the X of any
// candidate lies between the X computed from the smallest and from the
// largest terms. The bound on X / S assumes positive X, Y, Z and is widened
// by a relative margin far above the few roundings involved; boxes that can
// hold a non-positive or non-finite component are never skipped.

#include <algorithm>
#include <cmath>
#include <limits>

namespace walltune::search {

inline constexpr int kBlock = 32;  // positions per box side

// Smallest and largest X, Y, Z over a block of positions.
struct Range {
    double lo[3];
    double hi[3];
    bool bounded;  // every value finite
};

// The range of (X[at(p)], Y[at(p)], Z[at(p)]) for p in [first, last].
template <typename At>
Range BlockRange(const double* X, const double* Y, const double* Z, At at, int first, int last) {
    Range r{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity()},
            {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()},
            true};
    const double* c[3] = {X, Y, Z};
    for (int p = first; p <= last; ++p) {
        const int i = at(p);
        for (int k = 0; k < 3; ++k) {
            const double v = c[k][i];
            if (!std::isfinite(v)) r.bounded = false;
            r.lo[k] = std::min(r.lo[k], v);
            r.hi[k] = std::max(r.hi[k], v);
        }
    }
    return r;
}

// A lower bound of the error of every mix whose components lie in
// [lo, hi]; minus infinity when no bound can be given.
inline double ErrorLowerBound(const double lo[3], const double hi[3], double xt, double yt) {
    constexpr double kMargin = 1e-12;
    if (!(lo[0] > 0.0 && lo[1] > 0.0 && lo[2] > 0.0) || !std::isfinite(hi[0] + hi[1] + hi[2])) {
        return -std::numeric_limits<double>::infinity();
    }
    const double xMin = lo[0] / (lo[0] + hi[1] + hi[2]) * (1.0 - kMargin);
    const double xMax = hi[0] / (hi[0] + lo[1] + lo[2]) * (1.0 + kMargin);
    const double yMin = lo[1] / (lo[1] + hi[0] + hi[2]) * (1.0 - kMargin);
    const double yMax = hi[1] / (hi[1] + lo[0] + lo[2]) * (1.0 + kMargin);
    const double gx = std::max({0.0, xMin - xt, xt - xMax});
    const double gy = std::max({0.0, yMin - yt, yt - yMax});
    return (gx * gx + gy * gy) * (1.0 - kMargin);
}

}  // namespace walltune::search
