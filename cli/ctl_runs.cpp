// walltune-ctl runs: the calibration runs kept in the runs database.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/option_tables.h"
#include "app/report.h"
#include "app/run_store.h"
#include "cli_common.h"
#include "ctl_commands.h"
#include "platform/number_text.h"

namespace walltune::cli {
namespace {

const char* kRunsUsage =
    "usage: walltune-ctl runs                              every run, newest first\n"
    "       walltune-ctl runs show ID [--json]             one run and its displays\n"
    "       walltune-ctl runs export ID --display N        that display's readings as CSV\n"
    "  The runs database: $WALLTUNE_DATA_DIR/walltune.db, else\n"
    "  $XDG_DATA_HOME/walltune/walltune.db (~/.local/share/walltune/walltune.db).\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "walltune-ctl runs: %s\n%s", problem.c_str(), kRunsUsage);
    return kExitUsage;
}

std::string Number(double v) { return FormatText("%.17g", v); }

std::string TargetsText(const RunHeader& h) {
    const RunTargets& t = h.targets;
    const std::string luminance =
        t.luminanceIndex == 0 ? std::string(kAutomaticLuminance) : FormatText("%d cd/m2", t.targetLuminance);
    return FormatText("%s, %s (%.4f, %.4f), %s",
                      kGammaNames[static_cast<std::size_t>(t.gammaIndex % kGammaCount)], t.colorTempName.c_str(),
                      t.targetX, t.targetY, luminance.c_str());
}

std::string ModelText(const RunHeader& h) {
    const char* group = kModelGroups[h.modelGroup < kModelGroupCount ? h.modelGroup : 0].name;
    return h.modelName.empty() ? std::string(group) : std::string(group) + " (" + h.modelName + ")";
}

int List(RunStore& store) {
    const auto runs = store.Runs();
    if (runs.empty()) {
        std::printf("no runs kept in %s\n", RunDatabasePath().c_str());
        return kExitOk;
    }
    for (const RunHeader& h : runs) {
        std::printf("%lld  %s  %dx%d  %s  %s  %d of %d measured  %s\n", static_cast<long long>(h.id), h.started.c_str(),
                    h.hMonitors, h.vMonitors, ModelText(h).c_str(), TargetsText(h).c_str(), h.displaysMeasured,
                    h.hMonitors * h.vMonitors, RunEndName(h.end));
    }
    return kExitOk;
}

std::string ShowJson(const RunHeader& h, const std::vector<StoredDisplay>& displays) {
    const RunTargets& t = h.targets;
    std::string out = "{\"id\":" + std::to_string(h.id) + ",\"started\":" + JsonString(h.started) +
                      ",\"ended\":" + (h.ended.empty() ? std::string("null") : JsonString(h.ended)) +
                      ",\"end\":" + JsonString(RunEndName(h.end)) + ",\"wall\":[" + std::to_string(h.hMonitors) + "," +
                      std::to_string(h.vMonitors) + "],\"model_group\":" + std::to_string(h.modelGroup) +
                      ",\"model_name\":" + JsonString(h.modelName) + ",\"targets\":{\"gamma_index\":" +
                      std::to_string(t.gammaIndex) + ",\"gamma\":" + Number(t.targetGamma) +
                      ",\"color_temp\":" + JsonString(t.colorTempName) + ",\"color_temp_code\":" +
                      std::to_string(t.colorTempCode) + ",\"white\":[" + Number(t.targetX) + "," + Number(t.targetY) +
                      "],\"luminance\":" + (t.luminanceIndex == 0 ? std::string("null") : std::to_string(t.targetLuminance)) +
                      "},\"displays\":[";
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const StoredDisplay& d = displays[i];
        auto triple = [](const std::array<int, 3>& v) {
            return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "]";
        };
        out += (i ? "," : "") + std::string("{\"id\":") + std::to_string(d.id) + ",\"measured\":" + JsonString(d.measured) +
               ",\"gains\":" + triple(d.gains) + ",\"offsets\":" + triple(d.offsets) +
               ",\"predicted_luminance\":" + Number(d.predictedPeak) + ",\"reachable_luminance\":" +
               Number(d.reachablePeak) + ",\"white_y_full\":" + Number(d.whiteYFull) +
               ",\"white_y_low\":" + Number(d.whiteYLow) + ",\"transmitted\":" +
               (d.transmitted ? (*d.transmitted ? "true" : "false") : "null") +
               ",\"gains_sent\":" + (d.gainsSent ? triple(*d.gainsSent) : "null") +
               ",\"backlight_sent\":" + (d.backlightSent ? std::to_string(*d.backlightSent) : "null") + ",\"trims\":[";
        for (std::size_t k = 0; k < d.trimRounds.size(); ++k) {
            const StoredTrimRound& t = d.trimRounds[k];
            out += (k ? "," : "") + std::string("{\"round\":") + std::to_string(t.round) + ",\"backlight\":" +
                   std::to_string(t.backlight) + ",\"gains\":" + triple(t.gains) + ",\"Y\":" + Number(t.Y) +
                   ",\"x\":" + Number(t.x) + ",\"y\":" + Number(t.y) + ",\"limited\":" + (t.limited ? "true" : "false") + "}";
        }
        out += "],\"outcome\":";
        if (d.outcome) {
            out += "{\"Y\":" + Number((*d.outcome)[0]) + ",\"x\":" + Number((*d.outcome)[1]) + ",\"y\":" +
                   Number((*d.outcome)[2]) + ",\"taken\":" + JsonString(d.outcomeTaken) + "}";
        } else {
            out += "null";
        }
        out += "}";
    }
    return out + "]}";
}

void ShowText(const RunHeader& h, const std::vector<StoredDisplay>& displays) {
    std::printf("run %lld: %s, started %s%s%s\n", static_cast<long long>(h.id), RunEndName(h.end), h.started.c_str(),
                h.ended.empty() ? "" : ", ended ", h.ended.c_str());
    std::printf("wall %dx%d, %s\n", h.hMonitors, h.vMonitors, ModelText(h).c_str());
    std::printf("targets: %s\n", TargetsText(h).c_str());
    for (const StoredDisplay& d : displays) {
        std::string line = FormatText("monitor %d: measured %s, gains %d %d %d, predicted %.2f cd/m2", d.id,
                                      d.measured.c_str(), d.gains[0], d.gains[1], d.gains[2], d.predictedPeak);
        if (d.transmitted) line += *d.transmitted ? ", transmitted" : ", transmission failed";
        if (d.backlightSent) line += FormatText(", backlight %d", *d.backlightSent);
        if (d.outcome) line += FormatText(", outcome %.2f %.4f %.4f", (*d.outcome)[0], (*d.outcome)[1], (*d.outcome)[2]);
        std::printf("%s\n", line.c_str());
    }
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

std::optional<RunReadings> LoadRunReadings(long runId, long displayId, std::string* problem) {
    RunStore store;
    if (!OpenRunsDatabase(store, problem)) return std::nullopt;
    const auto header = store.Run(runId);
    if (!header) {
        *problem = "run " + std::to_string(runId) + " does not exist";
        return std::nullopt;
    }
    for (StoredDisplay& d : store.Displays(runId)) {
        if (d.id == displayId) return RunReadings{*header, std::move(d)};
    }
    *problem = "run " + std::to_string(runId) + " has no readings of monitor " + std::to_string(displayId);
    return std::nullopt;
}

bool OpenRunsDatabase(RunStore& store, std::string* problem) {
    const std::string path = RunDatabasePath();
    if (!std::filesystem::exists(path)) {
        *problem = "no runs kept in " + path;
        return false;
    }
    if (!store.Open(path)) {
        *problem = store.LastError();
        return false;
    }
    return true;
}

int RunReport(const std::vector<std::string>& argv, GlobalOptions options) {
    static const char* kReportUsage =
        "usage: walltune-ctl report RUN --out FILE [--layout row|serpentine|column]\n"
        "                           [--max-de X] [--max-lum-dev P] [--json]\n"
        "  The verification report of a stored run as one HTML file; --json also\n"
        "  prints its figures. Tolerances: dE2000 <= 1.0 and luminance within 2 %.\n";
    auto usage = [](const std::string& problem) {
        std::fprintf(stderr, "walltune-ctl report: %s\n%s", problem.c_str(), kReportUsage);
        return kExitUsage;
    };
    std::optional<long> run;
    std::string out;
    bool json = false;
    ReportOptions reportOptions;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        const std::string* v = i + 1 < argv.size() ? &argv[i + 1] : nullptr;
        if (a == "--out") {
            if (!v) return usage("--out needs a file");
            out = *v;
            ++i;
        } else if (a == "--layout") {
            const auto layout = v ? WallLayoutFromName(*v) : std::nullopt;
            if (!layout) return usage("--layout takes row, serpentine or column");
            reportOptions.layout = *layout;
            ++i;
        } else if (a == "--max-de") {
            const auto x = v ? ParseDouble(*v) : std::nullopt;
            if (!x || *x <= 0) return usage("--max-de takes a positive number");
            reportOptions.tolerances.maxDeltaE = *x;
            ++i;
        } else if (a == "--max-lum-dev") {
            const auto p = v ? ParseDouble(*v) : std::nullopt;
            if (!p || *p <= 0 || *p >= 100) return usage("--max-lum-dev takes a percentage above 0 and below 100");
            reportOptions.tolerances.maxLuminanceDeviation = *p / 100.0;
            ++i;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kReportUsage, stdout);
            return kExitOk;
        } else if (TakeGlobalOption(a, options)) {
            continue;
        } else if (!run && !a.empty() && a[0] != '-') {
            run = ParseInt(a);
            if (!run || *run < 1) return usage("a run ID is a positive number, not " + a);
        } else {
            return usage("unexpected argument " + a);
        }
    }
    if (!run) return usage("which run?");
    if (out.empty()) return usage("--out FILE is required");
    RunStore store;
    std::string problem;
    if (!OpenRunsDatabase(store, &problem)) return usage(problem);
    const auto header = store.Run(*run);
    if (!header) return usage("run " + std::to_string(*run) + " does not exist");
    const ReportData data = BuildReport(*header, store.Displays(*run), reportOptions);
    if (!WriteTextFile(out, ReportHtml(data))) return Fail(kExitFailed, out + " cannot be written");
    if (json) std::printf("%s\n", ReportJson(data).c_str());
    return kExitOk;
}

int RunRuns(const std::vector<std::string>& argv, GlobalOptions options) {
    std::vector<std::string> words;
    bool json = false;
    std::optional<long> display;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--display") {
            display = i + 1 < argv.size() ? ParseInt(argv[++i]) : std::nullopt;
            if (!display || *display < 1) return Usage("--display takes a monitor ID");
        } else if (a == "--help" || a == "-h") {
            std::fputs(kRunsUsage, stdout);
            return kExitOk;
        } else if (TakeGlobalOption(a, options)) {
            continue;  // nothing is exchanged with a device
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unexpected argument " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) {
        if (json || display) return Usage("--json and --display go with show and export");
        RunStore store;
        std::string problem;
        if (!std::filesystem::exists(RunDatabasePath())) return List(store);
        if (!OpenRunsDatabase(store, &problem)) return Fail(kExitFailed, problem);
        return List(store);
    }
    const std::string& what = words[0];
    if ((what != "show" && what != "export") || words.size() != 2) return Usage("expected show ID or export ID");
    const std::optional<long> id = ParseInt(words[1]);
    if (!id || *id < 1) return Usage("a run ID is a positive number, not " + words[1]);
    std::string problem;
    if (what == "export") {
        if (!display) return Usage("export needs --display N");
        const auto readings = LoadRunReadings(*id, *display, &problem);
        if (!readings) return Usage(problem);
        std::printf("X,Y,Z\n");
        for (const StoredReading& r : readings->display.readings) {
            std::fputs(FormatText("%.9g,%.9g,%.9g\n", r.X, r.Y, r.Z).c_str(), stdout);
        }
        return kExitOk;
    }
    if (display) return Usage("--display goes with export");
    RunStore store;
    if (!OpenRunsDatabase(store, &problem)) return Usage(problem);
    const auto header = store.Run(*id);
    if (!header) return Usage("run " + std::to_string(*id) + " does not exist");
    const auto displays = store.Displays(*id);
    if (json) std::printf("%s\n", ShowJson(*header, displays).c_str());
    else ShowText(*header, displays);
    return kExitOk;
}

}  // namespace walltune::cli
