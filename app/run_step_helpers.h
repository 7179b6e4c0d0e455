#pragma once
// Small builders of the run's steps, shared by the run's source files.

#include <cstdint>

#include "app/calibration_run.h"

namespace walltune::run_steps {

inline constexpr std::uint32_t kWhite = 0x00FFFFFF;

inline RunStep After(int waitMs, RunStep::Next next = RunStep::Next::kTimer) {
    RunStep step;
    step.next = next;
    step.waitMs = waitMs;
    return step;
}

// The next call comes after `waitMs` (at once for 0), under the wait cursor
// with the page disabled.
inline RunStep Busy(int waitMs = 0) {
    RunStep step = After(waitMs, RunStep::Next::kPause);
    step.busy = true;
    return step;
}

}  // namespace walltune::run_steps
