#pragma once
// What a call into a run returns for its page to do, and small builders of
// such steps for the run's source files.

#include <cstdint>
#include <optional>
#include <string>

namespace walltune {

// What the page does once a call into the run returns: the pattern window
// first; then the Execute button, the status text, the result table and the
// message, or with messageFirst the message before the rest; then the wait.
struct RunStep {
    enum class Pattern {
        kKeep,   // leave the pattern window as it is
        kShow,   // show `colour` full screen (opening the window when it is not up)
        kClose,  // close the pattern window
    };
    enum class Next {
        kOperator,  // nothing more until the operator clicks Execute
        kTimer,     // Advance() after waitMs; the operator may leave the page meanwhile
        kPause,     // Advance() after waitMs in which no operator input is taken
        kExecute,   // the page clicks Execute itself (a wall of one display)
    };

    Pattern pattern = Pattern::kKeep;
    std::uint32_t colour = 0;  // 0x00BBGGRR
    std::optional<std::string> status;
    std::optional<std::string> message;  // for the operator
    bool messageFirst = false;           // the message before the status and the button change
    bool refreshList = false;
    std::optional<bool> executeEnabled;
    Next next = Next::kOperator;
    int waitMs = 0;     // production milliseconds
    bool busy = false;  // the wait and the next Advance() run under the wait cursor, page disabled
};

}  // namespace walltune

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
