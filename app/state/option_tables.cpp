/*
 * Builds the luminance list and maps names and list positions back to values, working from the
 * constant tables in the header.
 */
#include "option_tables.h"

#include <cstdio>

namespace walltune {

int ModelGroupOfName(const std::string& name) {
    for (std::size_t k = 0; k < kModelNameGroups.size(); ++k) {
        if (name == kModelNames[k]) return kModelNameGroups[k];
    }
    return -1;
}

std::string LuminanceEntryText(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d (cd/m\u00B2)", value);
    return text;
}

std::vector<std::string> LuminanceEntries(int luminanceMax, int luminanceStep) {
    std::vector<std::string> entries{kAutomaticLuminance};
    if (luminanceStep <= 0) return entries;
    // Maximum 500 with step 10 gives 200 to 500, 31 values after "AUTOMATIC".
    for (int v = kLuminanceFloor; v <= luminanceMax; v += luminanceStep) {
        entries.push_back(LuminanceEntryText(v));
    }
    return entries;
}

int LuminanceForIndex(int index, int luminanceStep) {
    // Index 1 gives 200; index 0 is "AUTOMATIC" and has no value here.
    return kLuminanceFloor + (index - 1) * luminanceStep;
}

}  // namespace walltune
