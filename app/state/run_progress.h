#pragma once
// Progress and time left of the long steps, as the pages show them under
// their status line: a bar (value of maximum) and one line of text. Time
// left comes from the fixed waits of a sequence and the pace measured so
// far; without a pace yet, the line gives no time.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace walltune {

struct Progress {
    int value = 0;
    int maximum = 0;  // 0: nothing to show
    std::string text;
};

// A duration for the operator: "45 s", "3 min 20 s", "2 h 05 min".
std::string DurationText(double ms);
// ", about 40 s left" (`lead`, the duration, `what`), or nothing without a figure.
std::string Left(std::optional<double> ms, const char* lead = ", about ", const char* what = " left");

// The milliseconds per unit of a step that has done `done` units since
// `start`; nothing before the first unit.
class Pace {
public:
    using Clock = std::chrono::steady_clock;
    void Start(Clock::time_point at) {
        start_ = at;
        done_ = 0;
        started_ = true;
    }
    void Done(Clock::time_point at) {
        ++done_;
        last_ = at;
    }
    bool Started() const { return started_; }
    int Count() const { return done_; }
    std::optional<double> MsPerUnit() const;

private:
    Clock::time_point start_{}, last_{};
    int done_ = 0;
    bool started_ = false;
};

// The meter's own time per good reading so far; nothing before the first.
class ReadingPace {
public:
    void Add(Pace::Clock::duration took) {
        totalMs_ += std::chrono::duration<double, std::milli>(took).count();
        ++count_;
    }
    std::optional<double> MsPerReading() const {
        if (count_ == 0) return std::nullopt;
        return totalMs_ / count_;
    }

private:
    double totalMs_ = 0.0;
    int count_ = 0;
};

// "Monitor ID 7: pattern 12 of 101, about 23 s left": `readingsDone` of the
// 101 readings are in; each reading has taken `msPerReading` (meter time,
// without the waits); `sinceLastMs` has passed since the last one.
Progress MeasuringProgress(int id, int readingsDone, double waitScale, std::optional<double> msPerReading,
                           double sinceLastMs);
// "3 of 9 monitors measured; about 2 min 10 s left for the wall": a display
// has taken `msPerDisplay` with the operator's moves; the backlights' fixed
// pauses come on top.
Progress WallProgress(int measured, int count, double waitScale, std::optional<double> msPerDisplay);
// "Lane 2 of 3: 3 of 9 monitors measured; about 4 min left for the wall":
// displays measured `lane` (from 1) in lanes of `meters`, a lane having
// taken `msPerLane` with the operator's moves.
Progress LaneProgress(int lane, int measured, int count, int meters, double waitScale, std::optional<double> msPerLane);
// "Transmitting: monitor 3 of 9, about 40 s left" (the backlights' pauses
// included).
Progress TransmissionProgress(int id, int count, double waitScale, std::optional<double> msPerDisplay);
// "Backlights: monitor 3 of 9, about 12 s left".
Progress BacklightProgress(int id, int count, double waitScale, std::optional<double> msPerDisplay);
// "Outcome measures: monitor 3 of 9, about 1 min 10 s left".
Progress OutcomeProgress(int id, int count, std::optional<double> msPerDisplay);
// "4", "1 and 3", "1, 2 and 3".
std::string IdsInWords(const std::vector<int>& ids);
// Several meters: the outcome readings of the displays `reading` (a lane,
// read together) under way, `done` displays read so far: "Outcome measures:
// monitors 1, 2 and 3 of 4", the bar at `done`.
Progress LaneOutcomeProgress(const std::vector<int>& reading, int done, int count, std::optional<double> msPerDisplay);

}  // namespace walltune
