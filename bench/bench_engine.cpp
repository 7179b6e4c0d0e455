// One whole engine run with the default parameters on a synthetic display:
// the engine as it ships, and the same run with the straightforward loops of
// both searches, side by side. Prints the speed-up at the end.

#include <cstdio>
#include <cstring>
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

// Readings of a display as the meter gives them, and two adversaries: one
// reading of the red ramp at a thousand times its value (a reflection, a
// sensor that slipped), and three channels of one colour (every mix ties, so
// nothing can be pruned).
enum class Readings { kNormal, kOutlier, kOneColour };

testsupport::DisplayReadings Measure(Readings kind) {
    testsupport::SyntheticDisplay display;
    display.noise = 0.002;
    display.gamma = {2.3, 2.2, 2.1};
    auto readings = display.Measure();
    if (kind == Readings::kOutlier) {
        for (int k = 0; k < 3; ++k) readings.ramp[0][k][20] *= 1000.0;
    }
    if (kind == Readings::kOneColour) {
        for (int c : {0, 2}) std::memcpy(readings.ramp[c], readings.ramp[1], sizeof readings.ramp[1]);
    }
    return readings;
}

void RunEngine(benchmark::State& state, const walltune::EngineSearches& searches, Readings kind = Readings::kNormal) {
    walltune::SetEngineTraceSink([](const std::string&) {});
    const auto readings = Measure(kind);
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

void BM_EngineStraightforwardOutlier(benchmark::State& state) {
    RunEngine(state, walltune::EngineSearches{testsupport::ReferenceTrackGrayChromaticity,
                                              testsupport::ReferenceSearchGainPositions},
              Readings::kOutlier);
}
void BM_EngineFastOutlier(benchmark::State& state) { RunEngine(state, walltune::EngineSearches{}, Readings::kOutlier); }
// Every candidate of gray tracking evaluated, vectorised, no boxes: what the
// pruning must never cost more than.
void BM_EngineScanOutlier(benchmark::State& state) {
    RunEngine(state, walltune::EngineSearches{walltune::ScanGrayChromaticity, walltune::SearchGainPositions}, Readings::kOutlier);
}
void BM_EngineFastOneColour(benchmark::State& state) { RunEngine(state, walltune::EngineSearches{}, Readings::kOneColour); }
void BM_EngineScanOneColour(benchmark::State& state) {
    RunEngine(state, walltune::EngineSearches{walltune::ScanGrayChromaticity, walltune::SearchGainPositions}, Readings::kOneColour);
}

BENCHMARK(BM_EngineStraightforward)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EngineFast)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EngineStraightforwardOutlier)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EngineFastOutlier)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EngineScanOutlier)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EngineFastOneColour)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_EngineScanOneColour)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
    auto seconds = [&](const char* name) {
        for (const auto& [run, s] : reporter.seconds) {
            if (run.rfind(name, 0) == 0 && run.size() > std::strlen(name) && run[std::strlen(name)] == '/') return s;
        }
        return 0.0;
    };
    const double plain = seconds("BM_EngineStraightforward"), fast = seconds("BM_EngineFast");
    if (plain > 0 && fast > 0) {
        std::printf("\nengine run, default parameters: straightforward %.3f s, fast %.3f s, speed-up %.1fx, %u threads\n",
                    plain, fast, plain / fast, std::thread::hardware_concurrency());
    }
    const double outlier = seconds("BM_EngineFastOutlier"), scan = seconds("BM_EngineScanOutlier");
    if (outlier > 0 && scan > 0) {
        std::printf("one outlier reading: fast %.3f s, every candidate scanned %.3f s, ratio %.2f\n", outlier, scan,
                    outlier / scan);
    }
    const double tied = seconds("BM_EngineFastOneColour"), tiedScan = seconds("BM_EngineScanOneColour");
    if (tied > 0 && tiedScan > 0) {
        std::printf("three channels of one colour: fast %.3f s, every candidate scanned %.3f s, ratio %.2f\n", tied,
                    tiedScan, tied / tiedScan);
    }
    benchmark::Shutdown();
    return 0;
}
