/*
 * Prepares measured ramps and interpolates them onto a fine grid. MakeInputGrid produces ascending
 * positions that suit SplineInterpolate, which sets up a tridiagonal system for the slopes at the
 * knots, has SolveTridiagonal solve it, and then walks the queries and knots forward together. The
 * functions keep no state between calls and write to arrays the caller owns.
 */
#include "interpolation.h"

#include <vector>

#include "engine_trace.h"

namespace walltune {

void SubtractBlack(const double* inX, const double* inY, const double* inZ, int count, double* outX, double* outY,
                   double* outZ) {
    // The black values are copied first, so an output may be the same array as its input;
    // otherwise entry 0 would already be zero when the later entries need it.
    const double x0 = inX[0], y0 = inY[0], z0 = inZ[0];
    for (int i = 0; i < count; ++i) {
        outX[i] = inX[i] - x0;
        outY[i] = inY[i] - y0;
        outZ[i] = inZ[i] - z0;
    }
}

void NormalizeByMax(const double* in, int count, double* out) {
    // At least one element must be positive, as the result is the divisor below.
    double largest = 0.0;
    for (int i = count - 1; i >= 0; --i) {
        if (in[i] > largest) largest = in[i];
    }
    for (int i = 0; i < count; ++i) out[i] = in[i] / largest;
}

void MakeInputGrid(int n, int count, const double* levels, double* grid) {
    const double top = levels[count - 1];
    const double step = top / (n - 1);
    grid[0] = 0.0;
    for (int i = 1; i <= n - 2; ++i) grid[i] = grid[i - 1] + step;
    // Set directly because the accumulated steps may round past the last level, and
    // SplineInterpolate stops at a query beyond its last knot.
    grid[n - 1] = top;
}

void SolveTridiagonal(const double* a, const double* b, const double* c, const double* r, int n, double* solution) {
    std::vector<double> cp(static_cast<std::size_t>(n)), rp(static_cast<std::size_t>(n));
    cp[0] = c[0] / b[0];
    rp[0] = r[0] / b[0];
    for (int i = 1; i < n; ++i) {
        // There is no pivoting, so this must not reach zero. The spline's rows meet that for
        // increasing knots, since each diagonal entry outweighs its neighbours.
        const double denominator = b[i] - a[i] * cp[static_cast<std::size_t>(i - 1)];
        cp[static_cast<std::size_t>(i)] = c[i] / denominator;
        rp[static_cast<std::size_t>(i)] = (r[i] - a[i] * rp[static_cast<std::size_t>(i - 1)]) / denominator;
    }
    solution[n - 1] = rp[static_cast<std::size_t>(n - 1)];
    for (int i = n - 2; i >= 0; --i) {
        solution[i] = rp[static_cast<std::size_t>(i)] - cp[static_cast<std::size_t>(i)] * solution[i + 1];
    }
}

void SplineInterpolate(const double* knotX, const double* knotY, int knotCount, const double* queries, double* out,
                       int queryCount) {
    const int n = knotCount;
    const auto un = static_cast<std::size_t>(n);
    std::vector<double> a(un), b(un), c(un), r(un), k(un), A(un), B(un);
    // Knot spacing is a divisor throughout, so knotX must be strictly increasing, with at least
    // two knots.
    auto h = [&](int i) { return knotX[i] - knotX[i - 1]; };
    auto d = [&](int i) { return knotY[i] - knotY[i - 1]; };

    // The first and last rows set the second derivative to zero at the ends; the rows between make
    // it continuous across each inner knot. The unknowns k are the slopes.
    a[0] = 0.0;
    b[0] = 2.0 / h(1);
    c[0] = 1.0 / h(1);
    r[0] = 3.0 * d(1) / (h(1) * h(1));
    for (int i = 1; i <= n - 2; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        a[ui] = 1.0 / h(i);
        b[ui] = 2.0 * (1.0 / h(i) + 1.0 / h(i + 1));
        c[ui] = 1.0 / h(i + 1);
        r[ui] = 3.0 * (d(i) / (h(i) * h(i)) + d(i + 1) / (h(i + 1) * h(i + 1)));
    }
    a[un - 1] = 1.0 / h(n - 1);
    b[un - 1] = 2.0 / h(n - 1);
    c[un - 1] = 0.0;
    r[un - 1] = 3.0 * d(n - 1) / (h(n - 1) * h(n - 1));
    SolveTridiagonal(a.data(), b.data(), c.data(), r.data(), n, k.data());
    for (int i = 1; i <= n - 1; ++i) {
        const auto ui = static_cast<std::size_t>(i);
        // A and B measure how far the end slopes of interval i depart from its straight chord;
        // both are zero on a straight line.
        A[ui] = k[ui - 1] * h(i) - d(i);
        B[ui] = -k[ui] * h(i) + d(i);
    }

    int s = 0;
    for (int q = 0; q < queryCount; ++q) {
        const double x = queries[q];
        // s never moves back. With knots 0, 10, 20 and queries 5, 15, 8, the 8 lies below the
        // current interval, so s runs off the end and evaluation stops there.
        while (x < knotX[s] || x > knotX[s + 1]) {
            ++s;
            if (s >= n - 1) {
                EngineTrace("Interpolated x[%d]=%f is out of range or NOT in right order!\n", q, x);
                return;
            }
        }
        const auto next = static_cast<std::size_t>(s + 1);
        const double t = (x - knotX[s]) / (knotX[s + 1] - knotX[s]);
        out[q] = (1.0 - t) * knotY[s] + t * knotY[s + 1] + t * (1.0 - t) * ((1.0 - t) * A[next] + t * B[next]);
    }
}

void XYZToxy(double X, double Y, double Z, double* xy) {
    xy[0] = X / (X + Y + Z);
    xy[1] = Y / (X + Y + Z);
}

}  // namespace walltune
