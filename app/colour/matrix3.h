#pragma once
// 3 x 3 matrices of tristimulus values: three primaries as columns, the
// determinant, the inverse and products.

#include <array>

#include "app/colour/verification.h"

namespace walltune {

using Matrix3x3 = std::array<std::array<double, 3>, 3>;

// Columns: the primaries' X, Y, Z.
Matrix3x3 PrimaryMatrix(const std::array<Tristimulus3, 3>& primaries);
double Determinant(const Matrix3x3& m);
// Adjugate over the determinant; false when the determinant is 0 or not finite.
bool Invert(const Matrix3x3& m, Matrix3x3* out);
Tristimulus3 Times(const Matrix3x3& m, const Tristimulus3& v);
Matrix3x3 Times(const Matrix3x3& a, const Matrix3x3& b);

}  // namespace walltune
