// walltune-ctl survey: every display of the wall, the IDs past it and the
// meter, checked before a run; nothing on any display is changed.

#include <cstdio>
#include <memory>
#include <string>

#include "app/state/app_state.h"
#include "app/state/option_tables.h"
#include "app/run/wall_survey.h"
#include "cli_common.h"
#include "ctl_commands.h"
#include "display_link/display_link.h"
#include "meter/meter_commands.h"
#include "platform/number_text.h"

namespace walltune::cli {
namespace {

struct SurveyRequest {
    std::string port;
    std::string wall;
    int model = 0;
    bool json = false;
};

std::string Cell(const std::optional<int>& value) { return value ? std::to_string(*value) : "-"; }

std::string Row(const DisplaySurvey& row) {
    const std::string gains = row.gains ? FormatText("%d %d %d", (*row.gains)[0], (*row.gains)[1], (*row.gains)[2]) : "-";
    return FormatText("%4d  %-12s %-12s %9s  %s\n", row.id, SurveyStatusText(row.status),
                      row.model.empty() ? "-" : row.model.c_str(), Cell(row.backlight).c_str(), gains.c_str());
}

FloatJson RowJson(const DisplaySurvey& row) {
    FloatJson j{{"id", row.id}, {"status", SurveyStatusText(row.status)}};
    j["model"] = row.model.empty() ? FloatJson() : FloatJson(row.model);
    j["backlight"] = row.backlight ? FloatJson(*row.backlight) : FloatJson();
    j["gains"] = row.gains ? FloatJson(*row.gains) : FloatJson();
    return j;
}

FloatJson MeterJson(const MeterSurvey& m) {
    if (!m.ready) return {{"ready", false}, {"problem", m.problem}};
    return {{"ready", true}, {"Y", m.Y}, {"x", m.x}, {"y", m.y}};
}

int Survey(const SurveyRequest& request, const GlobalOptions& options) {
    const std::size_t cross = request.wall.find_first_of("xX");
    const std::optional<long> h = cross == std::string::npos ? std::nullopt : ParseInt(request.wall.substr(0, cross));
    const std::optional<long> v = cross == std::string::npos ? std::nullopt : ParseInt(request.wall.substr(cross + 1));
    if (!h || !v || *h < 1 || *h > kMaxWallSide || *v < 1 || *v > kMaxWallSide) {
        std::fprintf(stderr, "walltune-ctl survey: --wall takes HxV, 1-%d each, not %s\n", kMaxWallSide,
                     Quoted(request.wall).c_str());
        return kExitUsage;
    }
    DisplayLinkState link;
    if (const int opened = OpenPort(link, request.port, options); opened != kExitOk) return opened;
    MeterLink meter;
    if (options.trace) meter.meterTrace = PrintTrace;

    WallSurveyRun run(link, meter, static_cast<int>(*h * *v), request.model);
    if (!request.json) std::printf("  ID  status       model        backlight  gains\n");
    std::size_t shownDisplays = 0, shownBeyond = 0;  // rows printed so far
    while (run.Step()) {
        if (request.json) continue;
        const WallSurvey& s = run.Survey();
        for (; shownDisplays < s.displays.size(); ++shownDisplays) std::fputs(Row(s.displays[shownDisplays]).c_str(), stdout);
        for (; shownBeyond < s.beyond.size(); ++shownBeyond) {
            if (shownBeyond == 0) std::printf("past the wall:\n");
            std::fputs(Row(s.beyond[shownBeyond]).c_str(), stdout);
        }
        std::fflush(stdout);
    }
    Disconnect(link);
    ReleaseColorMeter(meter);

    const WallSurvey& s = run.Survey();
    const bool ready = WallReady(s);
    if (request.json) {
        FloatJson displays = FloatJson::array(), beyond = FloatJson::array();
        for (const DisplaySurvey& row : s.displays) displays.push_back(RowJson(row));
        for (const DisplaySurvey& row : s.beyond) beyond.push_back(RowJson(row));
        const FloatJson out{{"wall", FormatText("%ldx%ld", *h, *v)}, {"model_group", request.model},
                            {"ready", ready},         {"summary", SurveySummary(s)},
                            {"displays", displays},   {"beyond", beyond},
                            {"meter", MeterJson(*s.meter)}};
        std::printf("%s\n", out.dump(-1, ' ', false, FloatJson::error_handler_t::replace).c_str());
    } else {
        std::printf("%s\n%s\n", MeterLine(s).c_str(), SurveySummary(s).c_str());
    }
    if (!s.lineProblem.empty()) return Fail(kExitFailed, "the serial line failed " + s.lineProblem);
    return ready ? kExitOk : kExitFailed;
}

}  // namespace

void AddSurveyCommand(CLI::App& app, Context& context) {
    auto request = std::make_shared<SurveyRequest>();
    CLI::App* sub = app.add_subcommand(
        "survey", "checks the wall before a run: every display's model, backlight and gains, the two IDs past the "
                  "wall, and one reading of the meter; changes nothing. Exit 0 when every display is ready and "
                  "nothing answers past the wall, else 1");
    sub->add_option("--port", request->port, "the serial port: a device path, COMk, or a serial device server as tcp://HOST:PORT or rfc2217://HOST:PORT")->required();
    sub->add_option("--wall", request->wall, "the wall's size HxV, 1-15 each")->required();
    std::string groups = "the model group:";
    for (int k = 0; k < kModelGroupCount; ++k) groups += FormatText(" %d %s", k, kModelGroups[static_cast<std::size_t>(k)].name);
    sub->add_option("--model", request->model, groups)->check(CLI::Range(0, kModelGroupCount - 1));
    sub->add_flag("--json", request->json, "one JSON object on standard output");
    sub->callback([request, &context] { context.exitCode = Survey(*request, context.options); });
}

}  // namespace walltune::cli
