#pragma once
// The verification report of a stored run: its settings, every display's
// white before and after the trim against the target, the wall's figures,
// and two wall maps. Written as one self-contained HTML file (inline CSS and
// SVG, no scripts, nothing fetched), or as JSON for scripts.

#include <optional>
#include <string>
#include <vector>

#include "app/store/run_store.h"
#include "app/colour/verification.h"

namespace walltune {

// The order in which IDs fill the wall, from the top left: row by row, row
// by row turning at each end, or column by column.
enum class WallLayout { kRow, kSerpentine, kColumn };
std::optional<WallLayout> WallLayoutFromName(const std::string& name);

struct WallPosition {
    int column = 0;  // 0 = left
    int row = 0;     // 0 = top
};
WallPosition PositionOf(int id, int hMonitors, int vMonitors, WallLayout layout);

struct ReportOptions {
    WallLayout layout = WallLayout::kRow;
    Tolerances tolerances;
};

struct ReportWhite {
    double Y = 0.0, x = 0.0, y = 0.0;
    WhiteCheck check;
};

struct ReportDisplay {
    int id = 0;
    WallPosition position;
    // What it holds from the run; none when the run never sent it one (an
    // interrupted run).
    std::optional<int> backlight;
    std::optional<std::array<int, 3>> gains;
    std::optional<ReportWhite> before;  // the outcome reading before the trim
    std::optional<ReportWhite> after;   // the final reading
    int trimRounds = 0;
    bool limited = false;  // the trim met the end of the gains' or backlight's range
    // Its reachable peak lies below the fixed target luminance: only its
    // colour is judged.
    bool outOfReach = false;
    bool pass = false;
    std::string meter;  // the meter that measured it, when the run had several
};

struct ReportData {
    RunHeader header;
    ReportOptions options;
    double targetLuminance = 0.0;  // what the backlights aimed at
    std::vector<ReportDisplay> displays;
    WallFigures figures;  // over the final whites
    std::vector<std::vector<WarmUpPoint>> warmUps;  // the wall's warm-ups before and during the run
};

ReportData BuildReport(const RunHeader& header, const std::vector<StoredDisplay>& displays, const ReportOptions& options,
                       std::vector<std::vector<WarmUpPoint>> warmUps = {});
std::string ReportHtml(const ReportData& report);
std::string ReportJson(const ReportData& report);

inline constexpr const char* kReportName = "CalibrationReport.html";

// Reads run `runId` from the runs database and writes its report to
// `path`. False with `problem` set when the run cannot be read or the file
// cannot be written.
bool WriteRunReport(std::int64_t runId, const std::string& path, const ReportOptions& options, std::string* problem);
// The same from `store`, open already (the runs database, or a run's record
// kept in memory).
bool WriteRunReport(RunStore& store, std::int64_t runId, const std::string& path, const ReportOptions& options,
                    std::string* problem);

}  // namespace walltune
