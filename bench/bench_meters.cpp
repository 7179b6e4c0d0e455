// The measuring time of a whole virtual wall with one meter and with several
// measuring in lanes: from Execute until every display's readings are in,
// the virtual operator's walks to the signalled displays included. Runs at a
// fraction of the production timing (the waits, the meters' time per reading,
// the displays and the operator all scaled alike) and reports the time at the
// production timing. The serial line answers at once: its share of a
// display's measurement is a few commands.
//
//   bench_meters [--wall 15x15] [--meters 1,2,4] [--scale 0.02] [--operator-ms 1500]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/state/app_state.h"
#include "app/run/calibration_run.h"
#include "app/meters/connections.h"
#include "app/store/run_store.h"
#include "engine/engine_trace.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int columns = 15, rows = 15;
    std::vector<int> meters{1, 2, 4};
    double scale = 0.02;
    int operatorMs = 1500;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--wall") == 0) {
            std::sscanf(argv[i + 1], "%dx%d", &o.columns, &o.rows);
        } else if (std::strcmp(argv[i], "--meters") == 0) {
            o.meters.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');) o.meters.push_back(std::atoi(n.c_str()));
        } else if (std::strcmp(argv[i], "--scale") == 0) {
            o.scale = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--operator-ms") == 0) {
            o.operatorMs = std::atoi(argv[i + 1]);
        }
    }
    return o;
}

// Production seconds to measure the whole wall with `count` meters; a
// negative figure when the run stopped.
double MeasureWall(const Options& o, int count) {
    const std::string dir = "/tmp/walltune-bench-meters-" + std::to_string(::getpid()) + "-" + std::to_string(count);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("WALLTUNE_DATA_DIR", (dir + "/data").c_str(), 1);
    walltune::sim::VirtualWall wall(o.columns, o.rows, 0, 1, std::nullopt);
    wall.SetMeterCount(count);
    std::string error;
    if (!wall.Start(dir + "/meter.sock", &error)) {
        std::fprintf(stderr, "bench_meters: no virtual wall: %s\n", error.c_str());
        return -1.0;
    }
    ::setenv("WALLTUNE_COM1", wall.SerialPath().c_str(), 1);
    ::setenv("WALLTUNE_METER_SOCKET", wall.SocketPaths().c_str(), 1);
    walltune::sim::OperatorPlan plan;
    plan.moveMs = o.operatorMs;
    wall.SetOperator(plan);

    walltune::StderrMessages messages;
    auto state = std::make_unique<walltune::AppState>();
    walltune::AppState& s = *state;
    walltune::SetWallSize(s, o.columns, o.rows);
    if (walltune::ConnectDisplayLink(s, 0, messages) != 1 || walltune::ConnectMeter(s, messages) != 1) return -1.0;
    if (static_cast<int>(s.meters.size()) != count) return -1.0;
    {
        // The time does not depend on the matches: each meter kept as it reads.
        walltune::RunStore store;
        if (!store.Open(walltune::RunDatabasePath())) return -1.0;
        for (std::size_t k = 1; k < s.meters.size(); ++k) {
            store.SaveMeterMatch({s.meters[k].serial, s.meters[0].serial, walltune::kIdentityMatrix, 0.0, walltune::StoreTimestamp(), 1});
        }
    }
    s.handsFreeEnabled = 1;
    s.verifyEnabled = 0;
    s.trimEnabled = 0;
    walltune::CalibrationRun run(s, messages);
    run.Begin();
    const Clock::time_point start = Clock::now();
    walltune::RunStep step = run.Execute();
    int retries = 0;
    while (!run.Where().allMeasured) {
        if (step.pattern == walltune::RunStep::Pattern::kShow) {
            wall.SetScreenColour({static_cast<int>(step.colour & 0xFF), static_cast<int>(step.colour >> 8 & 0xFF),
                                  static_cast<int>(step.colour >> 16 & 0xFF)});
        }
        if (step.message) std::fprintf(stderr, "bench_meters: %s\n", step.message->c_str());
        if (step.next == walltune::RunStep::Next::kOperator) {
            // The operator clicks Execute again after a failure (a line
            // answering late at this fraction of its time-outs), a few times.
            if (++retries > 5 || !step.message) return -1.0;
            step = run.Execute();
            continue;
        }
        if (step.waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(walltune::ScaledMs(step.waitMs)));
        step = step.next == walltune::RunStep::Next::kExecute ? run.Execute() : run.Advance();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / o.scale;
    run.Stop();
    wall.Stop();
    std::filesystem::remove_all(dir);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    walltune::ScopedTimingScale timing(o.scale);
    walltune::SetEngineTraceSink([](const std::string&) {});
    std::vector<double> times;
    for (int count : o.meters) {
        const double t = MeasureWall(o, count);
        if (t < 0.0) {
            std::fprintf(stderr, "bench_meters: the wall with %d meters was not measured\n", count);
            return 1;
        }
        times.push_back(t);
        std::printf("%d meter%s  %6.1f min at the production timing (%.1f s a display)", count, count == 1 ? " " : "s",
                    t / 60.0, t / (o.columns * o.rows));
        if (times.size() > 1 && o.meters.front() == 1) std::printf("  %.2f of one meter's time", t / times.front());
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("wall %dx%d, the operator %.1f s from one display to the next, run at %.3f of the production timing\n",
                o.columns, o.rows, o.operatorMs / 1000.0, o.scale);
    // Goals: two meters at most 0.55 of one meter's time, four at most 0.30.
    bool met = true;
    for (std::size_t k = 1; k < times.size() && o.meters.front() == 1; ++k) {
        const int count = o.meters[k];
        const double goal = count == 2 ? 0.55 : count == 4 ? 0.30 : 1.0;
        met = met && times[k] / times.front() <= goal;
    }
    return met ? 0 : 1;
}
