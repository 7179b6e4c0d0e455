#include "result_log.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/state/app_state.h"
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
    // Only a file that exists, and only at its end: every save appends,
    // whoever else saves to the same log at the same time.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    // Saves of other WallTune windows wait for this one, so that a failed
    // save can take back what it wrote without touching theirs.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }  // a file system without locks: the save goes on, appending all the same
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    bool ok = done == text.size() && (::fsync(fd) == 0 || errno == EINVAL);  // EINVAL: nothing to sync
    // A report cut off by a full disk would stay torn at the log's end; it
    // is cut off only while nothing else was appended after it.
    struct stat after {};
    if (!ok && done > 0 && sized && S_ISREG(before.st_mode) && ::fstat(fd, &after) == 0 &&
        after.st_size == before.st_size + static_cast<off_t>(done)) {
        if (::ftruncate(fd, before.st_size) != 0) ok = false;
    }
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool AppendToLog(const std::string& path, const std::string& text) {
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made < 0 && errno != EEXIST) return false;
    if (made >= 0) ::close(made);
    if (AppendToExistingFile(path, text)) return true;
    if (made >= 0) ::unlink(path.c_str());
    return false;
}

}  // namespace walltune
