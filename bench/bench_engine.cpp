// One whole engine run with the default parameters on a synthetic display.

#include <vector>

#include <benchmark/benchmark.h>

#include "calculate_correction.h"
#include "engine_trace.h"
#include "synthetic_display.h"

namespace {

void BM_CalculateCorrection(benchmark::State& state) {
    walltune::SetEngineTraceSink([](const std::string&) {});
    testsupport::SyntheticDisplay display;
    display.noise = 0.002;
    const auto readings = display.Measure();
    const double gamma = 2.2, white[2] = {0.285, 0.293};
    const walltune::EngineParams params = testsupport::DefaultParams(&gamma, white);
    std::vector<int> lut(3 * 257);
    int gains[3], offsets[3];
    double peak[1];
    for (auto _ : state) {
        const int result = walltune::CalculateCorrection(params, readings.white[0][0], readings.white[1][0],
                                                         readings.white[2][0], readings.Ramps(), lut.data(), gains,
                                                         offsets, peak);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(lut.data());
    }
    walltune::SetEngineTraceSink({});
}
BENCHMARK(BM_CalculateCorrection)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
