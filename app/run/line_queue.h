#pragma once
// The run's one way onto the display line. Every command of the run's
// stages goes through it, one at a time, in the order handed in: a command
// sent now goes after every job handed in before it, and a job handed in for
// later goes when the line is next free: the run lets one out at the end of
// each of its waits, so that a display's tables can go while the next one
// is measured (no stage hands any in for later yet).

#include <cstddef>
#include <deque>
#include <functional>

#include "display_link/display_link.h"

namespace walltune {

class LineQueue {
public:
    using Job = std::function<void(DisplayLinkState& line)>;

    explicit LineQueue(DisplayLinkState& line) : line_(line) {}

    // The line for a command sent now, once every job owed went out.
    DisplayLinkState& Now();
    // `job` goes once the line is free, after every job handed in before.
    void Later(Job job);
    // The oldest job owed goes out; false when none was owed.
    bool SendOne();
    std::size_t Owed() const { return owed_.size(); }

private:
    DisplayLinkState& line_;
    std::deque<Job> owed_;
};

}  // namespace walltune
