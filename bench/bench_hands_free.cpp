// The time the placement check adds to each display of a hands-free run, on
// a virtual wall at its line's real speed with the production timing, when
// the sensor is already on the display as it starts to signal: from Execute
// to the display's first pattern, against the same display measured at once
// (the clicked run's Execute). The meter takes its real time per reading.
//
//   bench_hands_free [--wall 15x15] [--baud 9600] [--reply-ms 10] [--displays N]
//
// N displays spread over the wall (default 15; 0: every display).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/state/app_state.h"
#include "app/run/calibration_run.h"
#include "app/meters/connections.h"
#include "bench_line.h"
#include "engine/engine_trace.h"
#include "platform/operator_messages.h"

namespace {

void Show(walltune::sim::VirtualWall& wall, const walltune::RunStep& step) {
    if (step.pattern == walltune::RunStep::Pattern::kShow) {
        wall.SetScreenColour({static_cast<int>(step.colour & 0xFF), static_cast<int>(step.colour >> 8 & 0xFF),
                              static_cast<int>(step.colour >> 16 & 0xFF)});
    }
}

}  // namespace

int main(int argc, char** argv) {
    using benchline::Clock;
    using benchline::Seconds;
    const benchline::LineOptions options = benchline::ParseLineOptions(argc, argv);
    int sample = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--displays") == 0) sample = std::atoi(argv[i + 1]);
    }
    const std::unique_ptr<walltune::sim::VirtualWall> wall = benchline::StartWall(options, "bench_hands_free");
    if (!wall) return 1;
    wall->SetFollow(false);
    ::setenv("WALLTUNE_METER_SOCKET", wall->SocketPath().c_str(), 1);
    const std::string data = "/tmp/walltune-bench-runs-" + std::to_string(::getpid());
    ::setenv("WALLTUNE_DATA_DIR", data.c_str(), 1);
    walltune::SetEngineTraceSink([](const std::string&) {});

    walltune::StderrMessages messages;
    auto state = std::make_unique<walltune::AppState>();
    walltune::AppState& s = *state;
    walltune::SetWallSize(s, options.columns, options.rows);
    if (walltune::ConnectDisplayLink(s, 0, messages) != 1 || walltune::ConnectMeter(s, messages) != 1) return 1;
    const int count = s.monitorCount;
    if (sample <= 0 || sample > count) sample = count;

    std::vector<double> added;
    for (int k = 0; k < sample; ++k) {
        const int id = 1 + static_cast<int>(static_cast<long long>(k) * count / sample);
        wall->SetSensor(id);
        // The clicked run: Execute measures at once.
        s.handsFreeEnabled = 0;
        double clicked = 0.0, handsFree = 0.0;
        {
            walltune::CalibrationRun run(s, messages);
            run.StartFrom(id);
            const Clock::time_point start = Clock::now();
            const walltune::RunStep first = run.Execute();
            clicked = Seconds(Clock::now() - start) + first.waitMs / 1000.0;
        }  // the display is given back
        // Hands-free: it signals until the sensor is found on it.
        s.handsFreeEnabled = 1;
        {
            walltune::CalibrationRun run(s, messages);
            run.StartFrom(id);
            const Clock::time_point start = Clock::now();
            walltune::RunStep step = run.Execute();
            Show(*wall, step);
            while (run.SignallingDisplay() != 0 && step.next == walltune::RunStep::Next::kTimer &&
                   Clock::now() - start < std::chrono::seconds(60)) {
                step = run.Advance();
                Show(*wall, step);
            }
            handsFree = Seconds(Clock::now() - start) + step.waitMs / 1000.0;
            if (run.Where().patternsRead != 0 || step.colour != 0) {
                std::fprintf(stderr, "bench_hands_free: monitor %d was not measured after its check\n", id);
                return 1;
            }
        }
        added.push_back(handsFree - clicked);
        std::printf("monitor %3d   Execute to first pattern %6.2f s hands-free, %5.2f s at once: the check adds %5.2f s\n",
                    id, handsFree, clicked, handsFree - clicked);
        std::fflush(stdout);
    }
    wall->Stop();
    double sum = 0.0;
    for (double a : added) sum += a;
    const double worst = *std::max_element(added.begin(), added.end());
    std::printf("wall %dx%d at %d baud, answers after %d ms, %d ms a reading\n", options.columns, options.rows,
                options.baud, options.replyMs, walltune::sim::kMeterIntegrationMs);
    std::printf("the check adds %.2f s a display on average, %.2f s at most (%zu displays; goal: at most 4 s)\n",
                sum / static_cast<double>(added.size()), worst, added.size());
    return worst <= 4.0 ? 0 : 1;
}
