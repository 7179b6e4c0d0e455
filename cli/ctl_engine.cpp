// walltune-ctl engine: one display's saved readings through the engine.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/option_tables.h"
#include "cli_common.h"
#include "ctl_commands.h"
#include "engine/calculate_correction.h"
#include "engine/engine_trace.h"
#include "engine/target_curve.h"
#include "platform/number_text.h"

namespace walltune::cli {
namespace {

const char* kEngineFooter =
    "FILE: CSV, an optional header line, then 101 rows X,Y,Z in the order the\n"
    "Calibration page takes them: red ramp, green ramp, blue ramp (33 levels\n"
    "each), white at backlight 100, white at backlight 1.\n"
    "--run ID --display N: that display's readings in the runs database, with\n"
    "the run's tone curve, white point and model group unless given.\n";


int Usage(const std::string& problem) {
    std::fprintf(stderr, "walltune-ctl engine: %s\nRun with --help for more information.\n", problem.c_str());
    return kExitUsage;
}

struct EngineRequest {
    std::string readingsPath;
    std::string gamma, white;
    int model = 0;
    bool json = false;
    std::optional<long> runId, displayId;
    bool modelGiven = false;
};

std::string IntList(const int* values, int count, const char* separator) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? separator : "") + std::to_string(values[i]);
    return out;
}

}  // namespace

int Engine(const EngineRequest& request) {
    std::string readingsPath = request.readingsPath;
    double gamma = 2.2;
    double white[2] = {0.285, 0.293};
    int model = request.model;
    const bool json = request.json;
    const std::optional<long> runId = request.runId, displayId = request.displayId;
    const bool gammaGiven = !request.gamma.empty(), whiteGiven = !request.white.empty(), modelGiven = request.modelGiven;
    if (gammaGiven) {
        const std::string& v = request.gamma;
        if (v == "s-curve") gamma = kSCurveTargetValue;
        else if (v == "dicom") gamma = kDicomTargetValue;
        else if (auto g = ParseDouble(v); g && *g > 0.0) gamma = *g;
        else return Usage("--gamma takes 2.2, 2.4, s-curve, dicom or a positive number, not " + Quoted(v));
    }
    if (whiteGiven) {
        const std::string& v = request.white;
        const std::size_t comma = v.find(',');
        auto x = comma != std::string::npos ? ParseDouble(v.substr(0, comma)) : std::nullopt;
        auto y = comma != std::string::npos ? ParseDouble(v.substr(comma + 1)) : std::nullopt;
        if (!x || !y || *x <= 0 || *y <= 0 || *x + *y >= 1) return Usage("--white takes X,Y chromaticity, for example 0.313,0.329");
        white[0] = *x;
        white[1] = *y;
    }
    if (readingsPath.empty() == !runId.has_value()) return Usage("give --readings FILE or --run ID --display N");
    if (runId.has_value() != displayId.has_value()) return Usage("--run and --display go together");

    double rows[kReadingRows][3];
    std::string problem;
    if (runId) {
        int code = kExitOk;
        const auto stored = LoadRunReadings(*runId, *displayId, &problem, &code);
        if (!stored) return code == kExitUsage ? Usage(problem) : Fail(code, problem);
        for (int r = 0; r < kReadingRows; ++r) {
            const StoredReading& reading = stored->display.readings[static_cast<std::size_t>(r)];
            rows[r][0] = reading.X;
            rows[r][1] = reading.Y;
            rows[r][2] = reading.Z;
        }
        const RunTargets& t = stored->header.targets;
        if (!gammaGiven) gamma = t.targetGamma;
        if (!whiteGiven) {
            white[0] = t.targetX;
            white[1] = t.targetY;
        }
        if (!modelGiven) model = stored->header.modelGroup;
    } else {
        const std::optional<std::string> text = ReadInputFile(readingsPath, &problem);
        if (!text || !ParseReadings(*text, readingsPath, rows, &problem)) return Usage(problem);
    }

    double ramp[3][3][kGrayLevelCount];
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < kGrayLevelCount; ++i) {
            for (int k = 0; k < 3; ++k) ramp[c][k][i] = rows[c * kGrayLevelCount + i][k];
        }
    }
    RampReadings ramps{};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) ramps.channel[c][k] = ramp[c][k];
    }
    const EngineParams params{1, &gamma, 1, white, 257, 12, kGrayLevelCount, 128, 128, kGrayLevels.data(),
                              16, 10, 20, model};
    const int n = 4096;
    std::vector<int> lut(3 * 257);
    int gains[3], offsets[3];
    double peak[1];
    SetEngineTraceSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    const auto started = std::chrono::steady_clock::now();
    // The white at backlight 1 feeds the backlight formula: judged like the rest.
    const int result = LowWhiteUsable(rows[100][0], rows[100][1], rows[100][2])
                           ? CalculateCorrection(params, rows[99][0], rows[99][1], rows[99][2], ramps, lut.data(), gains,
                                                 offsets, peak)
                           : kEngineUnusableReadings;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    SetEngineTraceSink({});
    if (result == kEngineNoMemory) return Fail(kExitFailed, "the engine could not get its work memory");
    if (result != kEngineDone) return Fail(kExitFailed, readingsPath + ": unusable readings (not finite, a channel that never rises above black, or a white without luminance)");
    for (int& entry : lut) entry = ReduceTableEntry(entry, n);

    const double whiteYFull = rows[99][1], whiteYLow = rows[100][1];
    if (json) {
        // Doubles print so that they read back to the same value; NaN and
        // infinities as null.
        auto number = [](double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); };
        nlohmann::ordered_json out;
        out["tables"] = {{"r", std::vector<int>(lut.begin(), lut.begin() + 257)},
                         {"g", std::vector<int>(lut.begin() + 257, lut.begin() + 514)},
                         {"b", std::vector<int>(lut.begin() + 514, lut.end())}};
        out["gains"] = std::vector<int>(gains, gains + 3);
        out["offsets"] = std::vector<int>(offsets, offsets + 3);
        out["predicted_luminance"] = number(peak[0]);
        out["white_y_full"] = number(whiteYFull);
        out["white_y_low"] = number(whiteYLow);
        out["seconds"] = number(seconds);
        std::printf("%s\n", out.dump().c_str());
    } else {
        std::printf("table R: %s\n", IntList(lut.data(), 257, " ").c_str());
        std::printf("table G: %s\n", IntList(lut.data() + 257, 257, " ").c_str());
        std::printf("table B: %s\n", IntList(lut.data() + 514, 257, " ").c_str());
        std::printf("gains: %s\n", IntList(gains, 3, " ").c_str());
        std::printf("offsets: %s\n", IntList(offsets, 3, " ").c_str());
        std::fputs(FormatText("predicted white luminance: %.2f cd/m2\n"
                              "white Y at backlight 100: %.2f cd/m2\n"
                              "white Y at backlight 1: %.2f cd/m2\n"
                              "engine time: %.3f s\n",
                              peak[0], whiteYFull, whiteYLow, seconds)
                       .c_str(),
                   stdout);
    }
    return kExitOk;
}

void AddEngineCommand(CLI::App& app, Context& context) {
    auto request = std::make_shared<EngineRequest>();
    CLI::App* sub = app.add_subcommand("engine", "one display's saved readings through the calibration engine");
    sub->footer(kEngineFooter);
    sub->add_option("--readings", request->readingsPath, "101 readings as CSV");
    sub->add_option("--run", request->runId, "a stored run")->check(CLI::PositiveNumber);
    sub->add_option("--display", request->displayId, "a display of that run")->check(CLI::PositiveNumber);
    sub->add_option("--gamma", request->gamma, "2.2, 2.4, s-curve, dicom or a value (default 2.2, or the run's)");
    sub->add_option("--white", request->white, "target chromaticity X,Y (default 0.285,0.293, or the run's)");
    sub->add_option("--model", request->model, "gain conversion of the model group")
        ->check(CLI::IsMember({0, 1}))
        ->each([request](const std::string&) { request->modelGiven = true; });
    sub->add_flag("--json", request->json, "one JSON object on standard output");
    // The engine exchanges nothing with a device: --trace has nothing to show.
    sub->callback([request, &context] { context.exitCode = Engine(*request); });
}

}  // namespace walltune::cli
