#pragma once
// Several meters reading at once: every meter of a lane reads in its own
// thread and the step goes on when the slowest is in. A matched meter's
// reading is taken into the reference meter's terms through its match; the
// reading as the meter gave it is kept beside it.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/colour/meter_match.h"
#include "app/store/run_store.h"

namespace walltune {

struct MeterLink;

// One meter's reading of a step of the lane.
struct LaneReading {
    bool ok = false;
    Tristimulus3 raw{};  // as the meter gave it
    std::array<float, 3> Yxy{};  // the same, Y, x, y as it came
    std::chrono::steady_clock::time_point start{}, end{};
    std::string messages;  // what the meter's commands had for the operator
};

// Reads every link at once, one thread per link. Each link is read by one
// thread only; the call returns when every reading is in.
std::vector<LaneReading> ReadMetersAtOnce(const std::vector<MeterLink*>& links);

}  // namespace walltune
