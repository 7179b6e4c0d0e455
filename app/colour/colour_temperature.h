#pragma once
// The correlated colour temperature of a white and its distance from the
// Planckian locus (Duv), as the CIE defines them: the temperature of the
// nearest point of the locus in the CIE 1960 (u, v) diagram. The locus comes
// from Planck's law and the CIE 1931 2° colour-matching functions; the
// nearest point is found in a table of it and refined through the three
// nearest entries with a parabola (Ohno's method, 2014).

#include <optional>
#include <string>

namespace walltune {

struct ColourTemperature {
    double kelvin = 0.0;
    // Signed distance from the locus in (u, v): positive above it (towards
    // green), negative below (towards magenta).
    double duv = 0.0;
};

// The CCT and Duv of chromaticity (x, y); none outside 1,000 to 100,000 K
// or for a point that is no colour.
std::optional<ColourTemperature> ColourTemperatureOf(double x, double y);

// What a white point is, for the operator: "x 0.313, y 0.329, about 6,500 K
// (D65)", the temperature to the nearest 100 K, D65 named where it is
// D65's chromaticity (within 0.001).
std::string WhitePointLine(double x, double y);

}  // namespace walltune
