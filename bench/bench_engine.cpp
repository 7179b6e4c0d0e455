// One whole engine run with the default parameters on a synthetic display:
// the engine as it ships, and the same run with the straightforward loops of
// both searches, side by side. Prints the speed-up at the end.

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/calculate_correction.h"
#include "engine/engine_searches.h"
#include "engine/engine_trace.h"
#include "tests/support/reference_searches.h"
#include "tests/support/synthetic_display.h"

namespace {

void RunEngine(benchmark::State& state, const walltune::EngineSearches& searches) {
    walltune::SetEngineTraceSink([](const std::string&) {});
    testsupport::SyntheticDisplay display;
    display.noise = 0.002;
    display.gamma = {2.3, 2.2, 2.1};
    const auto readings = display.Measure();
    const double gamma = 2.2, white[2] = {0.285, 0.293};
    const walltune::EngineParams params = testsupport::DefaultParams(&gamma, white);
    std::vector<int> lut(3 * 257);
    int gains[3], offsets[3];
    double peak[1];
    for (auto _ : state) {
        const int result = walltune::CalculateCorrectionWith(searches, params, readings.white[0][0],
                                                             readings.white[1][0], readings.white[2][0],
                                                             readings.Ramps(), lut.data(), gains, offsets, peak);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(lut.data());
    }
    walltune::SetEngineTraceSink({});
}

void BM_EngineStraightforward(benchmark::State& state) {
    RunEngine(state, walltune::EngineSearches{testsupport::ReferenceTrackGrayChromaticity,
                                              testsupport::ReferenceSearchGainPositions});
}
void BM_EngineFast(benchmark::State& state) { RunEngine(state, walltune::EngineSearches{}); }

BENCHMARK(BM_EngineStraightforward)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EngineFast)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Keeps each benchmark's wall time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1000.0;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double plain = 0, fast = 0;
    for (const auto& [name, s] : reporter.seconds) {
        if (name.find("Straightforward") != std::string::npos) plain = s;
        if (name.find("Fast") != std::string::npos) fast = s;
    }
    if (plain > 0 && fast > 0) {
        std::printf("\nengine run, default parameters: straightforward %.3f s, fast %.3f s, speed-up %.1fx, %u threads\n",
                    plain, fast, plain / fast, std::thread::hardware_concurrency());
    }
    benchmark::Shutdown();
    return 0;
}
