// The calibration run's transmission and backlights for a whole virtual wall
// on a line at its real speed, with the production timing: every display's
// three tables, settings and gains, then the common luminance, one
// backlight every 1.5 s. Prints the time taken against the wire limit: every
// byte of every request and reply at the baud rate (8N1, ten bits a byte),
// each display's answer delay, and the fixed pauses between backlights.
//
//   bench_transmission [--wall 15x15] [--baud 9600] [--reply-ms 10]

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/state/app_state.h"
#include "app/run/calibration_run.h"
#include "app/meters/connections.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "bench_line.h"

namespace {

using benchline::Clock;
using benchline::Seconds;

// Engine results of a plausible wall: straight tables, gains a little off
// neutral, whites and peaks that differ from display to display.
void FillResults(walltune::AppState& s) {
    const walltune::EngineParams& p = s.engineParams;
    const std::size_t block = static_cast<std::size_t>(p.curveCount) * 3 * static_cast<std::size_t>(p.lutSize);
    const auto nW = static_cast<std::size_t>(p.whitePointCount);
    for (int id = 1; id <= s.monitorCount; ++id) {
        const auto i = static_cast<std::size_t>(id - 1);
        for (std::size_t k = 0; k < block; ++k) {
            s.engineLut[i * block + k] = std::min(255, static_cast<int>(k % static_cast<std::size_t>(p.lutSize)));
        }
        const std::size_t g = i * 3 * nW;
        s.engineGains[g] = 120 + id % 8;
        s.engineGains[g + nW] = 128;
        s.engineGains[g + 2 * nW] = 110 + id % 16;
        s.whiteYFull[i] = 420.0 + id % 13;
        s.whiteYLow[i] = 40.0;
        s.correctedPeakY[i] = 390.0 + id % 11;
        s.reachablePeakY[i] = s.correctedPeakY[i];
    }
}

}  // namespace

int main(int argc, char** argv) {
    const benchline::LineOptions options = benchline::ParseLineOptions(argc, argv);
    const auto [columns, rows, baud, replyMs] = options;
    const std::unique_ptr<walltune::sim::VirtualWall> wall = benchline::StartWall(options, "bench_transmission");
    if (!wall) return 1;

    walltune::StderrMessages messages;
    auto state = std::make_unique<walltune::AppState>();
    walltune::AppState& s = *state;
    walltune::SetWallSize(s, columns, rows);
    walltune::SelectGamma(s, 1);
    walltune::SelectColorTemp(s, 2);
    if (walltune::ConnectDisplayLink(s, 0, messages) != 1) return 1;
    FillResults(s);

    walltune::CalibrationRun run(s, messages);
    const int count = s.monitorCount;
    const Clock::time_point start = Clock::now();
    std::vector<int> failed;
    const bool sent = run.TransmitResults(&failed);
    const Clock::time_point transmitted = Clock::now();
    const double target = walltune::BacklightTarget(s);
    for (int id = 1; id <= count; ++id) {
        run.ApplyBacklight(id, target);
        if (id < count) std::this_thread::sleep_for(std::chrono::milliseconds(walltune::ScaledMs(walltune::CalibrationTiming::kBacklightPauseMs)));
    }
    const Clock::time_point done = Clock::now();
    wall->Stop();

    const walltune::sim::LineTraffic line = wall->Traffic();
    const double wire = benchline::WireSeconds(line, baud);
    const double answers = line.replies * replyMs / 1000.0;
    const double pauses = (count - 1) * walltune::CalibrationTiming::kBacklightPauseMs / 1000.0;
    const double limit = wire + answers + pauses;
    const double took = Seconds(done - start);
    std::printf("wall %dx%d at %d baud, answers after %d ms%s\n", columns, rows, baud, replyMs,
                sent ? "" : " (some displays failed)");
    std::printf("transmission  %9.1f s  (%d displays)\n", Seconds(transmitted - start), count);
    std::printf("backlights    %9.1f s\n", Seconds(done - transmitted));
    std::printf("total         %9.1f s\n", took);
    std::printf("wire limit    %9.1f s  (%lld request bytes, %lld reply bytes: %.1f s; %lld answers: %.1f s; pauses %.1f s)\n",
                limit, line.requestBytes, line.replyBytes, wire, line.replies, answers, pauses);
    std::printf("ratio         %9.3f\n", limit > 0 ? took / limit : 0.0);
    return sent ? 0 : 1;
}
