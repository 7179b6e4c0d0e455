// The warm-up: full white on the wall, a reading every few seconds wherever
// the sensor is, and the drift of those readings.

#include "calibration_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/state/app_state.h"
#include "app/state/operator_texts.h"
#include "app/meters/connections.h"
#include "app/run/run_step.h"
#include "meter/meter_commands.h"
#include "platform/timing.h"

namespace walltune {

using run_steps::After;
using run_steps::kWhite;

// A running warm-up may be started again and a signalling display may be interrupted, since WarmUp
// handles both; any other stage than idle refuses.
bool CalibrationRun::CanWarmUp() const {
    if (phase_ == Phase::kSignalling || phase_ == Phase::kWarmUp) return true;
    // Over once complete or after a failed transmission: nothing to warm up for.
    const bool over = allMeasured_ && (!failed_.empty() || (transmitted_ && (s_.verifyEnabled != 1 || outcomeId_ < 1)));
    return phase_ == Phase::kIdle && !over;
}

RunStep CalibrationRun::WarmUp() {
    RunStep step;
    if (!CanWarmUp()) return step;
    if (std::optional<RunStep> guarded = GuardWall()) return *guarded;
    // The display and the kind of signal are noted before EndSignal, so a failure there can ask
    // again for the same one.
    if (phase_ == Phase::kSignalling) {
        const int id = signal_.Display();
        const bool outcome = signalOutcome_;
        if (!EndSignal()) return AskAgain(id, outcome, kMonitorFailure);
    }
    phase_ = Phase::kIdle;
    step.pattern = RunStep::Pattern::kClose;
    step.status = CurrentPrompt();
    // The flag is down while the meters reconnect, so a failed attempt returns with the run idle,
    // no meter marked connected and the old readings untouched.
    s_.meterConnected = 0;
    if (ConnectMetersAgain(s_, messages_) != 1) return step;
    s_.meterConnected = 1;
    Replan();
    // Readings and start time are reset together: each point's seconds count from warmStart_, and
    // the pace counts the points.
    warmUp_.clear();
    warmStart_ = ClockNow();
    journal_.WarmUpStarted();
    phase_ = Phase::kWarmUp;
    RunStep start = After(0);
    start.pattern = RunStep::Pattern::kShow;
    start.colour = kWhite;
    start.status = WarmingText(warmTuning_);
    start.executeEnabled = true;
    return start;
}

RunStep CalibrationRun::WarmUpTick() {
    // Production seconds, as everywhere the timing profile scales.
    const auto seconds = [this] {
        return std::chrono::duration<double>(ClockNow() - warmStart_).count() / TimingScale();
    };
    // Taken before the reading, so the time a slow meter needs isn't added to the point.
    const double at = seconds();
    float X = 0, Y = 0, Z = 0;
    if (ReadMeterXYZ(ReferenceLink(s_), messages_, &X, &Y, &Z) != 1) {
        s_.meterConnected = 0;
        phase_ = Phase::kIdle;
        RunStep failed;
        failed.pattern = RunStep::Pattern::kClose;
        failed.message = MeterReadFailureText(ReferenceLink(s_), kCalibrationReadError);
        failed.messageFirst = true;
        failed.status = CurrentPrompt();
        failed.executeEnabled = true;
        return failed;
    }
    const WarmUpPoint point{at, Y, StoreTimestamp()};
    warmUp_.push_back(point);
    journal_.WarmUpReading(point);
    // The readings keep their pace whatever each one took.
    const double next = warmTuning_.intervalS * static_cast<double>(warmUp_.size());
    RunStep step = After(static_cast<int>(std::lround(std::max(0.0, next - seconds()) * 1000.0)));
    step.status = IsWarm(warmUp_, warmTuning_) ? WarmText(warmTuning_) : WarmingText(warmTuning_);
    return step;
}

walltune::Progress CalibrationRun::WarmUpProgress() const {
    // Counted from the first reading, not from the start, and capped at the span: readings from 2
    // s to 700 s with a span of 600 show 600 of 600.
    const double covered = warmUp_.size() < 2 ? 0.0 : warmUp_.back().seconds - warmUp_.front().seconds;
    const int span = static_cast<int>(std::lround(warmTuning_.spanS));
    return {std::min(span, static_cast<int>(std::lround(covered))), span, WarmUpLine(warmUp_, warmTuning_)};
}

}  // namespace walltune
