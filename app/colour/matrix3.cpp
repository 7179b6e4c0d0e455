/*
 * Plain 3 x 3 arithmetic, indexed row first and then column. PrimaryMatrix lays out measured
 * primaries so that Times with channel amounts gives XYZ, and Invert gives the way back from XYZ
 * to amounts.
 */
#include "matrix3.h"

#include <cmath>

namespace walltune {

Matrix3x3 PrimaryMatrix(const std::array<Tristimulus3, 3>& p) {
    Matrix3x3 m{};
    for (std::size_t r = 0; r < 3; ++r) {
        // The indices swap: each primary is one array in p but one column in m.
        for (std::size_t c = 0; c < 3; ++c) m[r][c] = p[c][r];
    }
    return m;
}

double Determinant(const Matrix3x3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Only a determinant of exactly 0 or a non-finite one is refused, so callers that fear a nearly
// singular matrix test for it first, as MatchMatrix does. On refusal *out is untouched. It must
// not be m itself, whose entries are still read after the first results are written.
bool Invert(const Matrix3x3& m, Matrix3x3* out) {
    const double det = Determinant(m);
    if (!std::isfinite(det) || det == 0.0) return false;
    Matrix3x3& r = *out;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return true;
}

Tristimulus3 Times(const Matrix3x3& m, const Tristimulus3& v) {
    Tristimulus3 out{};
    for (std::size_t r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

// The order matters: applied to a vector, the product acts as b first and then a.
Matrix3x3 Times(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 out{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    }
    return out;
}

}  // namespace walltune
