/*
 * Formats a grayscale series as text and appends it through the file handle held in AppState. A
 * series opens the file, writes the header and then its rows, and finishes with EndGrayCsv;
 * writing without an open file fails.
 */
#include "gray_log.h"

#include <cstdio>

#include "app/state/app_state.h"
#include "platform/number_text.h"

namespace walltune {
namespace {

constexpr const char* kEol = "\r\n";

}  // namespace

std::string GrayCsvHeader(const AppState& s, const std::tm& when) {
    std::string out = FormatText("%4d/%.2d/%.2d,  %.2d:%.2d:%.2d", when.tm_year + 1900, when.tm_mon + 1,
                                 when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec) + kEol;
    out += FormatText("Monitors,, %d", s.monitorCount) + kEol;
    // The mask and remainder keep the lookup inside the three names, even for a negative index: -1
    // becomes 255, then 0.
    out += std::string("Target Gamma,, ") + kGammaNames[static_cast<std::size_t>((s.gammaIndex & 0xFF) % kGammaCount)] + kEol;
    out += "Target Color Temp.,, " + s.colorTempNames[s.colorTempIndex] + kEol;
    if (s.luminanceIndex != 0) out += FormatText("Target Luminance,, %d nit", s.targetLuminance) + kEol;
    else out += std::string("Target Luminance,, ") + kAutomaticLuminance + kEol;
    out += kEol;
    out += std::string("Gray,x, y, Y ") + kEol;
    return out;
}

std::string GrayCsvRow(int level, double x, double y, double Y) {
    return FormatText("%d,%.4f,%.4f,%.2f", level, x, y, Y) + kEol;
}

bool OpenGrayCsv(AppState& s, const std::string& path) {
    // Binary mode leaves the CR LF line ends as they are written.
    s.grayCsvFile.reset(std::fopen(path.c_str(), "ab"));
    return s.grayCsvFile != nullptr;
}

bool WriteGrayCsv(AppState& s, const std::string& text) {
    if (!s.grayCsvFile) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), s.grayCsvFile.get()) == text.size();
    // The flush comes first so that it runs even after a short write; a full disk may show up only
    // here.
    return std::fflush(s.grayCsvFile.get()) == 0 && written;
}

void CloseGrayCsv(AppState& s) { s.grayCsvFile.reset(); }

void EndGrayCsv(AppState& s) {
    // After CloseGrayCsv this does nothing, so no stray empty line is added.
    if (!s.grayCsvFile) return;
    WriteGrayCsv(s, kEol);
    s.grayCsvFile.reset();
}

}  // namespace walltune
