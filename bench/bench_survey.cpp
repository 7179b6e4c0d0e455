// The wall check of a healthy virtual wall on a line at its real speed, with
// the production timing: every display's model name, backlight and gains,
// the two IDs past the wall, then the meter. Prints the time taken against
// the wire limit: every byte of every request and reply at the baud rate
// (8N1, ten bits a byte), each display's answer delay, and the three read
// time-outs each ID past the wall meets, as nothing answers there.
//
//   bench_survey [--wall 15x15] [--baud 9600] [--reply-ms 10]

#include <cstdio>
#include <memory>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "app/run/wall_survey.h"
#include "bench_line.h"
#include "display_link/display_link.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

int main(int argc, char** argv) {
    using benchline::Clock;
    using benchline::Seconds;
    const benchline::LineOptions options = benchline::ParseLineOptions(argc, argv);
    const auto [columns, rows, baud, replyMs] = options;
    const std::unique_ptr<walltune::sim::VirtualWall> wall = benchline::StartWall(options, "bench_survey");
    if (!wall) return 1;
    ::setenv("WALLTUNE_METER_SOCKET", wall->SocketPath().c_str(), 1);

    walltune::StderrMessages messages;
    auto state = std::make_unique<walltune::AppState>();
    walltune::AppState& s = *state;
    walltune::SetWallSize(s, columns, rows);
    if (walltune::ConnectDisplayLink(s, 0, messages) != 1) return 1;

    walltune::WallSurveyRun run(s, walltune::ReferenceLink(s), s.monitorCount, s.modelIndex, &s.meterConnected);
    const int count = s.monitorCount;
    const Clock::time_point start = Clock::now();
    while (run.StepsDone() < count + walltune::kProbesPastWall) run.Step();
    const Clock::time_point displays = Clock::now();
    run.Step();  // the meter
    const Clock::time_point done = Clock::now();
    wall->Stop();

    const walltune::WallSurvey& survey = run.Survey();
    const walltune::sim::LineTraffic line = wall->Traffic();
    const double wire = benchline::WireSeconds(line, baud);
    const double answers = line.replies * replyMs / 1000.0;
    const double probes =
        walltune::kProbesPastWall * walltune::kTransferAttempts * walltune::ScaledMs(walltune::kSerialReadTimeoutMs) / 1000.0;
    const double limit = wire + answers + probes;
    const double took = Seconds(displays - start);
    std::printf("wall %dx%d at %d baud, answers after %d ms\n", columns, rows, baud, replyMs);
    std::printf("%s\n%s\n", walltune::SurveySummary(survey).c_str(), walltune::MeterLine(survey).c_str());
    std::printf("displays      %9.1f s  (%d displays and %d IDs past the wall)\n", took, count, walltune::kProbesPastWall);
    std::printf("meter         %9.3f s\n", Seconds(done - displays));
    std::printf("wire limit    %9.1f s  (%lld request bytes, %lld reply bytes: %.1f s; %lld answers: %.1f s; "
                "IDs past the wall %.1f s)\n",
                limit, line.requestBytes, line.replyBytes, wire, line.replies, answers, probes);
    std::printf("ratio         %9.3f\n", limit > 0 ? took / limit : 0.0);
    return walltune::WallReady(survey) ? 0 : 1;
}
