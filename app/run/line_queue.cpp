/*
 * Drains a first-in, first-out deque of jobs; each is popped before it runs, so one may queue
 * another meanwhile.
 */
#include "line_queue.h"

#include <utility>

namespace walltune {

DisplayLinkState& LineQueue::Now() {
    while (SendOne()) {
    }
    return line_;
}

void LineQueue::Later(Job job) { owed_.push_back(std::move(job)); }

bool LineQueue::SendOne() {
    if (owed_.empty()) return false;
    Job job = std::move(owed_.front());
    owed_.pop_front();
    job(line_);
    return true;
}

}  // namespace walltune
