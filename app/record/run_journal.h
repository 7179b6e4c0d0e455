#pragma once
// The calibration run's record in the runs database, kept as the run goes:
// a display's readings and engine results once it is processed, then what
// the transmission, the backlights and the outcome pass did. A write that
// fails (the database locked, the disk full) is kept and tried again, in
// order, with the next one and before the run completes: the operator is
// told once, with the reason, and told again when the store works. Until
// then the run's record is also kept in memory, for its report.
//
// It also finds an interrupted run of the same wall and takes it up again,
// handing the run what it stored, so that the run goes on where it stopped
// without measuring anything twice.

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/display_readings.h"
#include "app/store/run_store.h"

namespace walltune {

class AppState;
class OperatorMessages;

// What an interrupted run taken up again stored: its header and displays.
struct StoredRun {
    RunHeader header;
    std::vector<StoredDisplay> displays;
};

// An interrupted run the operator may continue.
struct ResumeOffer {
    std::int64_t run = 0;
    int measured = 0;     // displays 1 ... measured are in
    std::vector<int> ids; // every display in, in ID order (several meters leave gaps)
    bool allMeasured = false;
    std::string question; // for the operator, Yes / No
};

// When a display was last measured, for the question: "on 2026/12/06 14:02",
// or when that is more than a day before `now`, "9 days ago, on ...".
std::string MeasuredWhen(const std::string& stored, std::time_t now);

// The smallest reachable peak of a completed run and the local day it ended on.
struct LastRunPeak {
    double luminance = 0.0;
    std::string day;  // "2026-12-14"
};

// The names of the walls in the runs database, the newest run's first;
// none when it cannot be read.
std::vector<std::string> StoredWallNames();

// The targets and engine settings of the state as a run keeps them.
RunTargets CurrentTargets(const AppState& s);
RunEngineSettings CurrentEngineSettings(const AppState& s);
// The engine's targets (the tone curve and the white point) differ: stored
// results made for `a` do not hold for `b`.
bool EngineTargetsDiffer(const RunTargets& a, const RunTargets& b);
// Display `id`'s engine results in the state, with no readings.
StoredDisplay DisplayResultsOf(const AppState& s, int id);
// The display of `readings` as it is stored once the engine filed it: its
// results in the state, its readings and meter, measured now.
StoredDisplay ProcessedDisplay(const AppState& s, const DisplayReadings& readings);
// Files stored engine results as the engine run would have.
void RestoreDisplayResults(AppState& s, const StoredDisplay& d);
// The display's primaries from its stored ramps.
void RestorePrimaries(AppState& s, const StoredDisplay& d);

// What the operator is told when the store fails and when it works again.
std::string SaveFailureText(const std::string& reason);
inline constexpr const char* kSavedAgainText =
    "Measurements are saved again: every reading taken meanwhile is now stored.";
std::string CompletedUnsavedText(const std::string& reason);

class RunJournal {
public:
    RunJournal(AppState& state, OperatorMessages& messages);
    // The writes still owed are tried once more.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The newest run of this wall size and model group, when it did not end
    // and has displays measured.
    std::optional<ResumeOffer> FindInterrupted();
    // The smallest reachable peak of the last completed run of this wall
    // (its name, size and model group).
    std::optional<LastRunPeak> LastCompletedPeak();
    // The operator starts over: that run is marked abandoned.
    void Abandon(const ResumeOffer& offer);
    // Continues that run: what it stored of it, its header and the offer's
    // displays in ID order; none when it cannot be read.
    std::optional<StoredRun> Resume(const ResumeOffer& offer);

    // A display's measurement starts (a run begins with the first one).
    void StartDisplay();
    // The engine filed display `d.id`: its readings and results, committed.
    // A display of a run taken up again, through the engine once more for
    // new targets, is filed the same way.
    void DisplayProcessed(const StoredDisplay& d);
    // The run's targets are now `targets`: every display stored follows them.
    void TargetsChanged(const RunTargets& targets);
    void Transmitted(int id, bool ok, const std::array<int, 3>& gains);
    // Display `id`'s backlight went out: with its gains, what it now holds.
    void BacklightSent(int id, const FinalSettings& holds);
    // The final outcome white of display `id`; `trimmed` when the trim's
    // rounds (stored as they came) led to it; what the display holds after it.
    void OutcomeRead(int id, float Y, float x, float y, bool trimmed, const FinalSettings& holds, const ReadBy& by = {});
    void TrimRound(int id, const StoredTrimRound& round);
    // The run is over: nothing left to continue. False (the operator told)
    // when the store could not take the run by now.
    bool Completed();
    // Every write of the run reached the database.
    bool AllStored() const { return pending_.empty() && !warmUpsOwed_; }
    // Writes the run's report to `path`, from the database, or from memory
    // while the database lacks some of the run.
    bool WriteReport(const std::string& path, std::string* problem);
    // The backlights aim at `luminance` from the first display finished in
    // one visit on.
    void VisitTarget(double luminance);
    // A warm-up starts, and one of its readings. Kept with the run, written
    // as they come once the run is in the database.
    void WarmUpStarted();
    void WarmUpReading(const WarmUpPoint& point);

    std::optional<std::int64_t> RunId() const { return run_; }
    // The run this journal completed last, for its report.
    std::optional<std::int64_t> CompletedRun() const { return completed_; }

private:
    // One write of the run, to the store given, for its run there.
    using Write = std::function<bool(RunStore&, std::int64_t run)>;
    // Writes `write` to the run in memory at once and to the database in
    // its turn, after every write still owed.
    void Keep(Write write);
    // Every write owed, in order, until one fails; false when one did.
    bool Flush();
    // A write to the database failed with `reason`: told once.
    bool Failing(const std::string& reason);
    // Writes the warm-up readings not yet in the run.
    bool FlushWarmUps();
    // The same for the run in memory.
    void MirrorWarmUps();

    AppState& s_;
    OperatorMessages& messages_;
    RunStore store_;
    RunStore memory_;  // the same record in memory, whatever the disk does
    std::optional<RunHeader> header_;  // the run begun, stored or not
    std::optional<std::int64_t> run_;  // in the database
    std::optional<std::int64_t> memoryRun_;
    std::deque<Write> pending_;
    bool warned_ = false;  // told of a failure, not yet of the store working again
    bool warmUpsOwed_ = false;
    bool quiet_ = false;   // closing: nothing more is shown
    bool endOfRun_ = false;
    std::optional<std::int64_t> completed_;
    std::vector<std::vector<WarmUpPoint>> warmUps_;  // this page's, in order
    std::vector<std::size_t> warmUpsWritten_;
    std::vector<int> warmUpNumbers_;  // in the run, given with a warm-up's first reading written; 0 before
    std::vector<int> memoryWarmUpNumbers_;  // the same in memory
    std::vector<std::size_t> memoryWarmUpsWritten_;
    bool unsavedTold_ = false;
};

}  // namespace walltune
