#pragma once
// The whole conversation of a run, in order, on the test's clock: what the
// operator did, every step the run returned, every message and question,
// every frame on the display line and every report to and from a meter.
// Golden transcripts of each kind of run hold what an operator sees and what
// the displays and meters receive, byte for byte.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/run/calibration_run.h"
#include "platform/clock.h"

namespace walltune {
class AppState;
}

namespace testsupport {

class RunTranscript {
public:
    // Times are milliseconds of `clock` since now. Each pair of `masks`
    // replaces a text that differs from one test run to the next (a
    // folder's name) wherever it appears.
    RunTranscript(const walltune::Clock& clock, std::vector<std::pair<std::string, std::string>> masks);

    // Watches the display line and every meter of `s` (the reference, and
    // each of several meters by its place); Detach stops watching.
    void Attach(walltune::AppState& s);
    void Detach(walltune::AppState& s);

    void Operator(const std::string& action);  // "Begin", "Execute", "Escape" ...
    void Step(const walltune::RunStep& step);
    void Message(const std::string& kind, const std::string& text);  // "message", "question"
    void Note(const std::string& text);  // what the test did to the wall meanwhile

    // Every line so far, each ending in a newline.
    std::string Text();

private:
    void Add(const std::string& kind, const std::string& text);
    void Report(const std::string& who, bool outgoing, const std::uint8_t* bytes, std::size_t count);
    void FlushOthers();  // under mutex_
    std::string Stamp() const;
    std::string Masked(std::string text) const;

    const walltune::Clock& clock_;
    walltune::TimePoint start_;
    std::vector<std::pair<std::string, std::string>> masks_;
    std::thread::id owner_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string lastStamp_;  // the time of the last line
    // Reports exchanged on other threads (several meters reading at once),
    // by meter: written out in the meters' order before the next line of
    // the run's own thread, whichever thread finished first.
    std::map<std::string, std::vector<std::string>> others_;
};

// The first line where `actual` and `expected` part, both shown with the
// lines before it; empty when they agree.
std::string FirstDifference(const std::string& actual, const std::string& expected);

// Compares `actual` with the golden file `name` under tests/golden/transcripts;
// with WALLTUNE_REGENERATE_GOLDEN=1 in the environment, writes it there
// instead. Empty when they agree (or it was written), else what differs.
std::string CheckGolden(const std::string& name, const std::string& actual);

}  // namespace testsupport
