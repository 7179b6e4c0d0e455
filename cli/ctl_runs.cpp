// walltune-ctl runs: the calibration runs kept in the runs database.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/record/cgats.h"
#include "app/state/option_tables.h"
#include "app/record/report.h"
#include "app/store/run_store.h"
#include "cli_common.h"
#include "ctl_commands.h"
#include "platform/number_text.h"

namespace walltune::cli {
namespace {

const char* kRunsFooter =
    "The runs database: $WALLTUNE_DATA_DIR/walltune.db, else\n"
    "$XDG_DATA_HOME/walltune/walltune.db (~/.local/share/walltune/walltune.db).\n";

// The usage line of a subcommand whose positionals CLI11 cannot name
// ("runs [OPTIONS] [show ID | export ID]"); the rest of the help as ever.
class UsageLine : public CLI::Formatter {
public:
    explicit UsageLine(std::string words) : words_(std::move(words)) {}
    std::string make_usage(const CLI::App*, std::string name) const override {
        return get_label("Usage") + ": " + name + " " + words_ + "\n";
    }

private:
    std::string words_;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "walltune-ctl runs: %s\nRun with --help for more information.\n", problem.c_str());
    return kExitUsage;
}

std::string TargetsText(const RunHeader& h) {
    const RunTargets& t = h.targets;
    const std::string luminance =
        t.luminanceIndex == 0 ? std::string(kAutomaticLuminance) : FormatText("%d cd/m2", t.targetLuminance);
    return FormatText("%s, %s (%.4f, %.4f), %s",
                      kGammaNames[static_cast<std::size_t>(t.gammaIndex % kGammaCount)], Printable(t.colorTempName).c_str(),
                      t.targetX, t.targetY, luminance.c_str());
}

std::string ModelText(const RunHeader& h) {
    const char* group = kModelGroups[h.modelGroup < kModelGroupCount ? h.modelGroup : 0].name;
    return h.modelName.empty() ? std::string(group) : std::string(group) + " (" + Printable(h.modelName) + ")";
}

// The wall's size, and its name in quotes when it has one.
std::string WallText(const RunHeader& h) {
    std::string text = FormatText("%dx%d", h.hMonitors, h.vMonitors);
    if (h.wallName.empty()) return text;
    return text + " \"" + Printable(h.wallName, true) + "\"";
}

int List(RunStore& store) {
    const auto runs = store.Runs();
    if (runs.empty()) {
        std::printf("no runs kept in %s\n", RunDatabasePath().c_str());
        return kExitOk;
    }
    for (const RunHeader& h : runs) {
        std::printf("%lld  %s  %s  %s  %s  %d of %d measured  %s\n", static_cast<long long>(h.id), Printable(h.started).c_str(),
                    WallText(h).c_str(), ModelText(h).c_str(), TargetsText(h).c_str(), h.displaysMeasured,
                    h.hMonitors * h.vMonitors, RunEndName(h.end));
    }
    return kExitOk;
}

std::string ShowJson(const RunHeader& h, const std::vector<StoredDisplay>& displays,
                     const std::vector<std::vector<WarmUpPoint>>& warmUps) {
    using Json = nlohmann::ordered_json;
    auto orNull = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    const RunTargets& t = h.targets;
    Json run{{"id", h.id},
             {"started", h.started},
             {"ended", h.ended.empty() ? Json(nullptr) : Json(h.ended)},
             {"end", RunEndName(h.end)},
             {"wall", {h.hMonitors, h.vMonitors}},
             {"wall_name", h.wallName},
             {"model_group", h.modelGroup},
             {"model_name", h.modelName},
             {"targets",
              {{"gamma_index", t.gammaIndex},
               {"gamma", t.targetGamma},
               {"color_temp", t.colorTempName},
               {"color_temp_code", t.colorTempCode},
               {"white", {t.targetX, t.targetY}},
               {"luminance", t.luminanceIndex == 0 ? Json(nullptr) : Json(t.targetLuminance)}}},
             {"visit_target", h.visitTarget ? Json(*h.visitTarget) : Json(nullptr)},
             {"warm_ups", Json::array()},
             {"displays", Json::array()}};
    for (const auto& warmUp : warmUps) {
        Json points = Json::array();
        for (const WarmUpPoint& p : warmUp) points.push_back({{"seconds", p.seconds}, {"Y", p.Y}, {"taken", p.taken}});
        run["warm_ups"].push_back(points);
    }
    for (const StoredDisplay& d : displays) {
        Json trims = Json::array();
        for (const StoredTrimRound& r : d.trimRounds) {
            trims.push_back({{"round", r.round}, {"backlight", r.backlight}, {"gains", r.gains}, {"Y", r.Y},
                             {"x", r.x}, {"y", r.y}, {"limited", r.limited}});
        }
        Json outcome = nullptr;
        if (d.outcome) {
            outcome = {{"Y", (*d.outcome)[0]}, {"x", (*d.outcome)[1]}, {"y", (*d.outcome)[2]}, {"taken", d.outcomeTaken}};
        }
        run["displays"].push_back({{"id", d.id},
                                   {"measured", d.measured},
                                   {"gains", d.gains},
                                   {"offsets", d.offsets},
                                   {"predicted_luminance", d.predictedPeak},
                                   {"reachable_luminance", d.reachablePeak},
                                   {"white_y_full", d.whiteYFull},
                                   {"white_y_low", d.whiteYLow},
                                   {"transmitted", orNull(d.transmitted)},
                                   {"gains_sent", orNull(d.gainsSent)},
                                   {"backlight_sent", orNull(d.backlightSent)},
                                   {"trims", trims},
                                   {"final", d.finalSettings ? Json{{"backlight", d.finalSettings->backlight},
                                                                    {"gains", d.finalSettings->gains}}
                                                             : Json(nullptr)},
                                   {"outcome", outcome},
                                   {"meter", d.meter.empty() ? Json(nullptr) : Json(d.meter)}});
    }
    // Doubles print so that they read back to the same value; texts as
    // ASCII, so that none acts on the terminal.
    return run.dump(-1, ' ', true, Json::error_handler_t::replace);
}

void ShowText(const RunHeader& h, const std::vector<StoredDisplay>& displays,
              const std::vector<std::vector<WarmUpPoint>>& warmUps) {
    std::printf("run %lld: %s, started %s%s%s\n", static_cast<long long>(h.id), RunEndName(h.end), Printable(h.started).c_str(),
                h.ended.empty() ? "" : ", ended ", Printable(h.ended).c_str());
    std::printf("wall %s, %s\n", WallText(h).c_str(), ModelText(h).c_str());
    std::printf("targets: %s\n", TargetsText(h).c_str());
    if (h.visitTarget) std::fputs(FormatText("one visit per display, backlights aimed at %.1f cd/m2\n", *h.visitTarget).c_str(), stdout);
    for (const auto& warmUp : warmUps) {
        if (warmUp.empty()) continue;
        std::fputs(FormatText("warm-up: %zu readings over %.1f min, from %.1f to %.1f cd/m2\n", warmUp.size(),
                              warmUp.back().seconds / 60.0, warmUp.front().Y, warmUp.back().Y)
                       .c_str(),
                   stdout);
    }
    for (const StoredDisplay& d : displays) {
        // What the transmission sent, then what the display ends with after
        // the trim, each named as such.
        std::string line = FormatText("monitor %d: measured %s, engine gains %d %d %d, predicted %.2f cd/m2", d.id,
                                      Printable(d.measured).c_str(), d.gains[0], d.gains[1], d.gains[2], d.predictedPeak);
        if (!d.meter.empty()) line += ", meter " + Printable(d.meter);
        if (d.transmitted) line += *d.transmitted ? ", transmitted" : ", transmission failed";
        if (d.backlightSent) line += FormatText(", backlight sent %d", *d.backlightSent);
        if (d.finalSettings) {
            const FinalSettings& f = *d.finalSettings;
            line += FormatText(", final backlight %d gains %d %d %d", f.backlight, f.gains[0], f.gains[1], f.gains[2]);
        }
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

std::optional<RunReadings> LoadRunReadings(long runId, long displayId, std::string* problem, int* exitCode) {
    RunStore store;
    *exitCode = OpenRunsDatabase(store, problem);
    if (*exitCode != kExitOk) return std::nullopt;
    *exitCode = kExitUsage;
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

int OpenRunsDatabase(RunStore& store, std::string* problem) {
    // Read only: a reader never makes the database, sets up its schema or
    // changes its journal.
    const std::string path = RunDatabasePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        *problem = "no runs database at " + path + ": nothing has been calibrated yet";
        return kExitUsage;  // no run exists
    }
    if (!store.OpenReadOnly(path)) {
        *problem = store.LastError();
        return kExitFailed;
    }
    return kExitOk;
}

struct ReportRequest {
    std::string run, out, layout = "row";
    // Numbers as text: CLI11 would read them in the operator's locale.
    std::string maxDeltaE = "1.0";
    std::string maxLuminanceDeviation = "2";  // %
    bool json = false;
    bool exitZero = false;  // exit 0 whether or not the run is within its tolerances
};

int Report(const ReportRequest& request) {
    auto usage = [](const std::string& problem) {
        std::fprintf(stderr, "walltune-ctl report: %s\nRun with --help for more information.\n", problem.c_str());
        return kExitUsage;
    };
    const std::optional<long> run = ParseInt(request.run);
    if (!run || *run < 1) return usage("a run ID is a positive number, not " + request.run);
    ReportOptions reportOptions;
    const auto layout = WallLayoutFromName(request.layout);
    if (!layout) return usage("--layout takes row, serpentine or column");
    reportOptions.layout = *layout;
    const std::optional<double> maxDeltaE = ParseDouble(request.maxDeltaE);
    if (!maxDeltaE || !(*maxDeltaE > 0)) return usage("--max-de takes a positive number");
    reportOptions.tolerances.maxDeltaE = *maxDeltaE;
    const std::optional<double> maxDeviation = ParseDouble(request.maxLuminanceDeviation);
    if (!maxDeviation || !(*maxDeviation > 0 && *maxDeviation < 100)) {
        return usage("--max-lum-dev takes a percentage above 0 and below 100");
    }
    reportOptions.tolerances.maxLuminanceDeviation = *maxDeviation / 100.0;
    const std::string& out = request.out;
    const bool json = request.json;
    if (out.empty()) return usage("--out FILE is required");
    RunStore store;
    std::string problem;
    if (const int code = OpenRunsDatabase(store, &problem); code != kExitOk) {
        return code == kExitUsage ? usage(problem) : Fail(code, problem);
    }
    const auto header = store.Run(*run);
    if (!header) return usage("run " + std::to_string(*run) + " does not exist");
    const ReportData data = BuildReport(*header, store.Displays(*run), reportOptions, store.WarmUps(*run));
    if (!WriteTextFile(out, ReportHtml(data))) return Fail(kExitFailed, out + " cannot be written");
    // The file and the verdict; beside JSON on standard error, so that
    // standard output stays one JSON object.
    const int displays = static_cast<int>(data.displays.size());
    const bool pass = displays > 0 && data.figures.passing == displays;
    std::fprintf(json ? stderr : stdout, "wrote %s: %d of %d %s within tolerance\n", Printable(out).c_str(),
                 data.figures.passing, displays, displays == 1 ? "monitor" : "monitors");
    if (json) std::printf("%s\n", ReportJson(data).c_str());
    return pass || request.exitZero ? kExitOk : kExitFailed;
}

struct RunsRequest {
    std::vector<std::string> words;  // show ID | export ID
    bool json = false;
    std::optional<long> display;
    bool cgats = false, outcome = false;  // export: as CGATS.17, with the outcome whites
    std::string out;                      // export: the file to write; empty: standard output
};

namespace {

// The export's text to standard output, or to `out` when one is named.
int Emit(const std::string& text, const std::string& out) {
    if (out.empty()) {
        std::fputs(text.c_str(), stdout);
        return kExitOk;
    }
    if (!WriteTextFile(out, text)) return Fail(kExitFailed, out + " cannot be written");
    return kExitOk;
}

// runs export ID --cgats: one display's readings, or every display's.
int ExportCgats(long runId, const std::optional<long>& display, bool outcome, const std::string& out) {
    std::string problem;
    CgatsOptions options;
    options.outcome = outcome;
    if (display) {
        int code = kExitOk;
        const auto readings = LoadRunReadings(runId, *display, &problem, &code);
        if (!readings) return code == kExitUsage ? Usage(problem) : Fail(code, problem);
        options.display = readings->display.id;
        return Emit(CgatsText(readings->header, {readings->display}, options), out);
    }
    RunStore store;
    if (const int code = OpenRunsDatabase(store, &problem); code != kExitOk) {
        return code == kExitUsage ? Usage(problem) : Fail(code, problem);
    }
    const auto header = store.Run(runId);
    if (!header) return Usage("run " + std::to_string(runId) + " does not exist");
    const auto displays = store.Displays(runId);
    if (displays.empty()) return Usage("run " + std::to_string(runId) + " has no readings yet");
    return Emit(CgatsText(*header, displays, options), out);
}

}  // namespace

int Runs(const RunsRequest& request) {
    const std::vector<std::string>& words = request.words;
    const bool json = request.json;
    const std::optional<long> display = request.display;
    if (words.empty()) {
        if (json || display) return Usage("--json and --display go with show and export");
        if (request.cgats || request.outcome || !request.out.empty()) return Usage("--cgats, --outcome and --out go with export");
        RunStore store;
        std::string problem;
        const int code = OpenRunsDatabase(store, &problem);
        if (code == kExitUsage) {  // nothing kept yet: not a failure
            std::printf("%s\n", problem.c_str());
            return kExitOk;
        }
        if (code != kExitOk) return Fail(code, problem);
        return List(store);
    }
    const std::string& what = words[0];
    if (what != "show" && what != "export") {
        const std::vector<std::string> known = {"show", "export"};
        return Usage(NearestWord(what, known).empty() ? "expected show ID or export ID, not " + Quoted(what, '\'')
                                                      : UnknownWordText("command", what, known));
    }
    if (words.size() != 2) return Usage("expected show ID or export ID");
    const std::optional<long> id = ParseInt(words[1]);
    if (!id || *id < 1) return Usage("a run ID is a positive number, not " + words[1]);
    std::string problem;
    if (what == "export") {
        if (request.outcome && !request.cgats) return Usage("--outcome goes with --cgats");
        if (request.cgats) return ExportCgats(*id, display, request.outcome, request.out);
        if (!display) return Usage("export needs --display N");
        int code = kExitOk;
        const auto readings = LoadRunReadings(*id, *display, &problem, &code);
        if (!readings) return code == kExitUsage ? Usage(problem) : Fail(code, problem);
        std::string csv = "X,Y,Z\n";
        for (const StoredReading& r : readings->display.readings) csv += FormatText("%.9g,%.9g,%.9g\n", r.X, r.Y, r.Z);
        return Emit(csv, request.out);
    }
    if (display) return Usage("--display goes with export");
    if (request.cgats || request.outcome || !request.out.empty()) return Usage("--cgats, --outcome and --out go with export");
    RunStore store;
    if (const int code = OpenRunsDatabase(store, &problem); code != kExitOk) {
        return code == kExitUsage ? Usage(problem) : Fail(code, problem);
    }
    const auto header = store.Run(*id);
    if (!header) return Usage("run " + std::to_string(*id) + " does not exist");
    const auto displays = store.Displays(*id);
    const auto warmUps = store.WarmUps(*id);
    if (json) std::printf("%s\n", ShowJson(*header, displays, warmUps).c_str());
    else ShowText(*header, displays, warmUps);
    return kExitOk;
}

void AddRunsCommand(CLI::App& app, Context& context) {
    auto request = std::make_shared<RunsRequest>();
    CLI::App* sub = app.add_subcommand("runs", "the calibration runs kept in the runs database");
    sub->footer(std::string("  runs                          every run, newest first\n"
                            "  runs show ID [--json]         one run and its displays\n"
                            "  runs export ID --display N    that display's readings as CSV\n"
                            "  runs export ID --cgats [--display N] [--outcome]\n"
                            "                                the readings as CGATS.17: that display's, or every\n"
                            "                                display's (a DISPLAY_ID field); --outcome adds the\n"
                            "                                outcome whites after the trim\n"
                            "  runs export ... --out FILE    write FILE instead of standard output\n") +
                kRunsFooter);
    sub->add_option("what", request->words, "show ID | export ID")->expected(0, 2);
    sub->formatter(std::make_shared<UsageLine>("[OPTIONS] [show ID | export ID]"));
    sub->add_flag("--json", request->json, "show: one JSON object");
    sub->add_option("--display", request->display, "export: the monitor ID")->check(CLI::PositiveNumber);
    sub->add_flag("--cgats", request->cgats, "export: as a CGATS.17 file (every display without --display)");
    sub->add_flag("--outcome", request->outcome, "export --cgats: also each display's outcome white after the trim");
    sub->add_option("--out", request->out, "export: the file to write instead of standard output");
    sub->callback([request, &context] { context.exitCode = Runs(*request); });

    auto report = std::make_shared<ReportRequest>();
    CLI::App* rep = app.add_subcommand("report", "the verification report of a stored run (HTML)");
    rep->footer(std::string("Prints the file written and how many monitors are within the tolerances.\n"
                            "Exit codes: 0 written and every monitor within the tolerances, 1 a monitor is not\n"
                            "(0 with --exit-zero) or the file cannot be written or the runs database read,\n"
                            "2 usage error (no such run, a bad option).\n") +
                kRunsFooter);
    rep->add_option("run", report->run, "the run")->required();
    rep->add_option("--out", report->out, "the HTML file to write");
    rep->add_option("--layout", report->layout, "the order IDs fill the wall from the top left: row, serpentine or column");
    rep->add_option("--max-de", report->maxDeltaE, "pass when dE2000 is at most this (default 1.0)");
    rep->add_option("--max-lum-dev", report->maxLuminanceDeviation, "pass when the luminance is within this many % (default 2)");
    rep->add_flag("--json", report->json,
                  "print the figures as JSON on standard output (the line naming the file goes to standard error)");
    rep->add_flag("--exit-zero", report->exitZero, "exit 0 even when monitors are outside the tolerances");
    rep->callback([report, &context] { context.exitCode = Report(*report); });
}

}  // namespace walltune::cli
