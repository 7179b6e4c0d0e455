#include "gray_log.h"

#include <cstdio>

#include "app_state.h"

namespace walltune {
namespace {

constexpr const char* kEol = "\r\n";

std::string Line(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer) + kEol;
}

}  // namespace

std::string GrayCsvHeader(const AppState& s, const std::tm& when) {
    std::string out = Line("%4d/%.2d/%.2d,  %.2d:%.2d:%.2d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                           when.tm_hour, when.tm_min, when.tm_sec);
    out += Line("Monitors,, %d", s.monitorCount);
    out += Line("Target Gamma,, %s", kGammaNames[static_cast<std::size_t>((s.gammaIndex & 0xFF) % kGammaCount)]);
    out += Line("Target Color Temp.,, %s", s.colorTempNames[s.colorTempIndex].c_str());
    if (s.luminanceIndex != 0) out += Line("Target Luminance,, %d nit", s.targetLuminance);
    else out += Line("Target Luminance,, %s", kAutomaticLuminance);
    out += kEol;
    out += Line("Gray,x, y, Y ");
    return out;
}

std::string GrayCsvRow(int level, double x, double y, double Y) { return Line("%d,%.4f,%.4f,%.2f", level, x, y, Y); }

bool OpenGrayCsv(AppState& s, const std::string& path) {
    s.grayCsvFile.reset(std::fopen(path.c_str(), "ab"));
    return s.grayCsvFile != nullptr;
}

bool WriteGrayCsv(AppState& s, const std::string& text) {
    if (!s.grayCsvFile) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), s.grayCsvFile.get()) == text.size();
    return std::fflush(s.grayCsvFile.get()) == 0 && written;
}

void CloseGrayCsv(AppState& s) { s.grayCsvFile.reset(); }

void EndGrayCsv(AppState& s) {
    if (!s.grayCsvFile) return;
    WriteGrayCsv(s, kEol);
    s.grayCsvFile.reset();
}

}  // namespace walltune
