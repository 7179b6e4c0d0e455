#include "result_log.h"

#include <cstdio>
#include <string_view>

#include "app_state.h"
#include "platform/number_text.h"

namespace walltune {
namespace {

constexpr std::string_view kEol = "\r\n";
const std::string kEquals(128, '=');
const std::string kDashes(128, '-');

constexpr const char* kLongHeading =
    "    ID    |    Backlight   |     R Gain     |     G Gain     |     B Gain     |    Luminance      |      x       |      y     ";
constexpr const char* kShortHeading =
    "    ID    |    Backlight   |     R Gain     |     G Gain     |     B Gain     ";

void Line(std::string& out, std::string_view text) {
    out += text;
    out += kEol;
}

}  // namespace

std::string ResultLogRow(const AppState& s, int id, bool withMeasured) {
    const CalResult& r = s.calResults[static_cast<std::size_t>(id - 1)];
    if (withMeasured) {
        return FormatText("   %.3d    |      %.3d       |      %.3d       |      %.3d       |      %.3d       |     %07.2f       |    %.4f    |    %.4f    ",
                      id, r.backlight, r.rGain, r.gGain, r.bGain, static_cast<double>(r.luminance),
                      static_cast<double>(r.x), static_cast<double>(r.y));
    }
    return FormatText("   %.3d    |      %.3d       |      %.3d       |      %.3d       |      %.3d       ", id,
                  r.backlight, r.rGain, r.gGain, r.bGain);
}

std::string FormatResultReport(const AppState& s, bool withMeasured, const std::tm& when) {
    std::string out;
    const std::string date = FormatText("%4d/%.2d/%.2d  %.2d:%.2d:%.2d", when.tm_year + 1900, when.tm_mon + 1,
                                    when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    Line(out, kEquals);
    Line(out, date + "  WALL TUNING RESULT");
    Line(out, kEquals);
    Line(out, std::string("Model Name\t\t: ") + kModelGroups[s.modelIndex < kModelGroupCount ? s.modelIndex : 0].name);
    Line(out, FormatText("Monitors\t\t: %d", s.monitorCount));
    Line(out, std::string("Target Gamma\t\t: ") + kGammaNames[static_cast<std::size_t>((s.gammaIndex & 0xFF) % kGammaCount)]);
    Line(out, "Target Color Temp.\t: " + s.colorTempNames[s.colorTempIndex]);
    Line(out, FormatText("Target CIE xy\t\t: (x, y) = (%.4f, %.4f)", s.targetXY[0], s.targetXY[1]));
    if (s.luminanceIndex != 0) Line(out, FormatText("Target Luminance\t: %d nit", s.targetLuminance));
    else Line(out, FormatText("Target Luminance\t: %s", kAutomaticLuminance));
    Line(out, kDashes);
    Line(out, withMeasured ? kLongHeading : kShortHeading);
    Line(out, kDashes);
    for (int id = 1; id <= s.monitorCount; ++id) Line(out, ResultLogRow(s, id, withMeasured));
    Line(out, kDashes);
    Line(out, "");
    return out;
}

bool AppendToExistingFile(const std::string& path, const std::string& text) {
    // "r+" refuses a file that does not exist; then write at its end.
    std::FILE* f = std::fopen(path.c_str(), "rb+");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace walltune
