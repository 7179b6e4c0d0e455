#pragma once
// Fixed option tables shared by the pages, the display commands and the engine.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display_link/model_names.h"

namespace walltune {

// Tone curves, list order = gammaIndex.
inline constexpr int kGammaCount = 3;
inline constexpr std::array<const char*, kGammaCount> kGammaNames = {
    "1. Gamma 2.2", "2. Gamma 2.4", "3. S-Curve"};
// Value handed to the engine; 255.0 marks the S-curve.
inline constexpr std::array<double, kGammaCount> kGammaValues = {2.2, 2.4, 255.0};
// Table selector sent with the correction tables, by tone-curve index
// (the fourth byte is never selected).
inline constexpr std::array<std::uint8_t, 4> kGammaTableCodes = {2, 3, 1, 0};

// Colour temperatures, copied into colorTempNames / colorTempCodes.
inline constexpr int kStdColorTempCount = 4;
inline constexpr int kCustomColorTempIndex = 3;
inline constexpr std::array<const char*, kStdColorTempCount> kStdColorTempNames = {
    "COOL", "NORMAL", "WARM", "CUSTOM"};
inline constexpr std::array<int, kStdColorTempCount> kStdColorTempCodes = {3, 4, 6, 0};
inline constexpr double defaultCustomX = 0.285;
inline constexpr double defaultCustomY = 0.293;
inline constexpr std::array<double, kStdColorTempCount> kStdColorTempX = {0.267, 0.285, 0.313, defaultCustomX};
inline constexpr std::array<double, kStdColorTempCount> kStdColorTempY = {0.267, 0.293, 0.329, defaultCustomY};

// Display model groups, list order = modelIndex.
struct ModelGroup {
    const char* name;
    int luminanceMax;   // cd/m²
    int luminanceStep;  // cd/m²
};
inline constexpr int kModelGroupCount = 2;
inline constexpr std::array<ModelGroup, kModelGroupCount> kModelGroups = {{
    {"KX410/420/430", 500, 10},
    {"RM7701/7702", 700, 20},
}};

// The model group of each name of kModelNames, in the same order.
inline constexpr std::array<int, kModelNames.size() - 1> kModelNameGroups = {0, 0, 0, 1, 1};
// The model group of a name a display reports; -1 for a name not supported.
int ModelGroupOfName(const std::string& name);

// Code values of the red, green and blue ramps: 0, 12, 20, ..., 252, 255.
inline constexpr int kGrayLevelCount = 33;
inline constexpr std::array<double, kGrayLevelCount> kGrayLevels = [] {
    std::array<double, kGrayLevelCount> levels{};
    levels[0] = 0.0;
    for (int k = 0; k <= 30; ++k) levels[k + 1] = 12.0 + 8.0 * k;
    levels[32] = 255.0;
    return levels;
}();

// Luminance list: entry 0 "AUTOMATIC", entry k >= 1 the value
// kLuminanceFloor + (k - 1) * step, up to the largest value not above max.
inline constexpr int kLuminanceFloor = 200;
inline constexpr const char* kAutomaticLuminance = "AUTOMATIC";

// "%d (cd/m²)" in UTF-8.
std::string LuminanceEntryText(int value);
// The whole list, "AUTOMATIC" first.
std::vector<std::string> LuminanceEntries(int luminanceMax, int luminanceStep);
// The value entry `index` (>= 1) stands for.
int LuminanceForIndex(int index, int luminanceStep);

}  // namespace walltune
