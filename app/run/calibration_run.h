#pragma once
// The calibration run of the wall, display by display: the 101 patterns of a
// display and where each reading goes, the restore of the display, the engine
// run, the transmission of every display's tables and settings, the common
// luminance (backlights) and the outcome pass.
//
// The run owns the order of the steps; the page owns the widgets, the timers
// and the pattern window. After each call the run says what to show and how
// long to wait before calling Advance().

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/store/display_progress.h"
#include "app/store/display_readings.h"
#include "app/state/measure_sequence.h"
#include "app/sensing/lane_signal.h"
#include "app/meters/follower_placement.h"
#include "app/meters/meter_lanes.h"
#include "app/record/run_journal.h"
#include "app/run/line_queue.h"
#include "app/run/run_plan.h"
#include "app/state/run_progress.h"
#include "app/run/run_step.h"
#include "app/run/run_texts.h"
#include "app/sensing/sensor_watch.h"
#include "app/colour/trim.h"
#include "app/colour/verification.h"
#include "app/store/wall_claim.h"
#include "app/sensing/warm_up.h"

namespace walltune {

class AppState;
class OperatorMessages;

// The backlight that brings display `id` to `target` cd/m², from its white
// at backlight 100 and 1 and its predicted peak. 100 for its own reachable
// peak, and when its figures leave nothing to scale by.
int BacklightFor(const AppState& s, int id, double target);
// The luminance the backlights aim at: the fixed target, or with AUTOMATIC
// the smallest reachable peak of the wall.
double BacklightTarget(const AppState& s);
// The smallest reachable peak of the wall (what AUTOMATIC aims at).
double WallReachablePeak(const AppState& s);

class CalibrationRun {
public:
    CalibrationRun(AppState& state, OperatorMessages& messages);

    // The page opens on the run: Begin() the first time, Reopened() after.
    RunStep Opened() { return Begun() ? Reopened() : Begin(); }
    // The page opens: a fresh run from display 1, or, when the operator says
    // so, the interrupted run of this wall where it stopped.
    RunStep Begin();
    // The run outlives its page (the main window keeps it): the page opens
    // again on it. It goes on where it stands while it is under way for the
    // same wall and targets; once it is over, or when the wall, its model
    // group or the targets changed meanwhile (or its transmission failed), a
    // fresh run takes its place.
    bool Begun() const { return begunFor_.has_value(); }
    bool GoesOnWhenReopened() const;
    // The page opened again on the run going on: what it asks for now.
    RunStep Reopened();
    // The operator clicked Execute.
    RunStep Execute();
    // The next Execute measures display `id` first (a run that has not
    // begun): one display of a wall measured on its own, as the benchmarks do.
    void StartFrom(int id) { displayId_ = id; }
    // The wait of the last step is over.
    RunStep Advance();
    // The operator pressed Esc on the pattern window. A display's measurement
    // stops: the display is restored, its readings so far are dropped, and
    // the same display is prompted again. An outcome measurement records
    // nothing and prompts for its display again. Otherwise nothing happens.
    RunStep Escape();
    // "Outcome Measures" was unticked. Once the wall is transmitted the run
    // is complete as it stands (a display signalling for its outcome reading
    // stops); ticked again, Execute starts the outcome pass after all.
    RunStep OutcomeDeclined();
    // "One Visit" was ticked or unticked: the status line says what the
    // backlights will aim at, or that there is nothing to aim at.
    RunStep OneVisitChosen();
    // "Warm Up": the wall shows full white and the meter is read every few
    // seconds wherever the sensor is, until Execute (which then goes on as
    // ever) or Esc. Each warm-up is kept with the run.
    RunStep WarmUp();
    // Nothing under way that a warm-up would break, and the run not over.
    bool CanWarmUp() const;
    bool WarmingUp() const { return phase_ == Phase::kWarmUp; }
    // The readings of the warm-up under way, or of the last one.
    const std::vector<WarmUpPoint>& WarmUpCurve() const { return warmUp_; }
    const WarmUpTuning& WarmUpSettings() const { return warmTuning_; }
    // The page stops what is under way (it closes): a display being
    // measured or signalling gets its settings back; nothing more is sent.
    void Stop();
    ~CalibrationRun();
    CalibrationRun(const CalibrationRun&) = delete;
    CalibrationRun& operator=(const CalibrationRun&) = delete;

    // Uploads display `id`'s three tables; when they went through, turns
    // its correction and local dimming on and sets its tone curve, and when
    // it then takes adjust mode, its colour temperature and gains, and files
    // the gains in its record. True when the tables went through and adjust
    // mode was taken.
    bool TransmitDisplay(int id);
    // Every display in turn; the IDs that failed go to `failed`. True when
    // every display succeeded.
    bool TransmitResults(std::vector<int>* failed);
    // Sends display `id` the backlight for `target` and records it.
    void ApplyBacklight(int id, double target);

    // The plan of the run as the operator's choices stand (made again at
    // each Execute and when a choice changes).
    const RunPlan& Plan() const { return plan_; }

    // Where the run stands and the time left, as of now. Not while a call
    // into the run is under way.
    walltune::Progress Progress() const;

    // Where the measurement stands: the display measured now or asked for
    // next (with several meters, the first of its lane), how many of its
    // patterns are read, whether every display is measured, and the display
    // of the outcome pass now or next (0 once none is left).
    struct Position {
        int display = 0;
        int patternsRead = 0;
        bool allMeasured = false;
        int outcomeDisplay = 0;
    };
    Position Where() const { return {displayId_, patternsRead_, allMeasured_, outcomeId_}; }

    // The display signalling itself, or 0.
    int SignallingDisplay() const { return phase_ == Phase::kSignalling ? signal_.Display() : 0; }
    // With several meters: the displays of the lane signalling or being
    // measured, and the meter (serial number) on each display found so far.
    const std::vector<int>& LaneDisplays() const { return laneDisplays_; }
    std::vector<std::pair<int, std::string>> LaneMeters() const;
    bool LaneSignalling() const { return phase_ == Phase::kLaneSignalling; }
    // A display, or a lane, signals for its outcome reading.
    bool SignallingForOutcome() const {
        return (phase_ == Phase::kSignalling && signalOutcome_) || (phase_ == Phase::kLaneSignalling && laneOutcome_);
    }

    // Display `id`'s outcome white against the target, as the report judges
    // it; none before its outcome is in.
    struct Verdict {
        double deltaE = 0.0;
        WhiteResult result = WhiteResult::kFail;
    };
    std::optional<Verdict> VerdictOf(int id) const;

    // The stored run this run completed, for its report.
    std::optional<std::int64_t> CompletedRun() const { return journal_.CompletedRun(); }
    // The report of the run this run completed, written to `path`: from
    // the runs database, or from memory when the database lacks some of it.
    bool WriteReport(const std::string& path, std::string* problem) { return journal_.WriteReport(path, problem); }

private:
    enum class Phase {
        kIdle, kWarmUp, kSignalling, kLaneSignalling, kMeasuring, kRestoring, kProcessing, kVisitUpload, kTransmitting,
        kBacklights, kOutcomeStart, kOutcome
    };

    // The outcome pass's trim of one display: the round, what it holds
    // now, whether trim settings reached it since the run's record of it,
    // and the best round so far.
    struct OutcomeTrim {
        int round = 0;
        TrimSettings sent;
        bool touched = false;
        std::optional<StoredTrimRound> best;
        double firstDeltaE = 0.0;  // the reading before the first round, against the target white
        bool dimmingOff = false;  // local dimming went off for the reading and is not back on yet
    };
    // Display `id` cannot reach what the backlights aim at: its trim trims
    // only its colour.
    bool OutOfReach(int id) const;

    // What the operator is asked for now, with nothing under way.
    std::string CurrentPrompt() const;
    // This process holds the wall for the run, or the text that says who
    // does. A claim that cannot be made at all keeps nobody out.
    std::optional<std::string> ClaimWall();
    // The interrupted run of this wall offered to the operator: the step
    // that continues it, or nothing when there is none or it was declined.
    std::optional<RunStep> OfferInterrupted(const RunStep& fresh);
    // The stored run is complete; the wall is free for another WallTune
    // once every write of the run went through.
    void RunCompleted();
    // The run is complete and nothing more is asked for.
    bool RunOver() const;
    // Before anything starts on the wall: the step that refuses it (another
    // WallTune holds it) or that offers its interrupted run (it was held when
    // the page opened); nothing when the run may go on.
    std::optional<RunStep> GuardWall();
    // Execute, the wall held.
    RunStep ExecuteStep();

    // --- One visit per display ---
    // What the backlights aim at when displays are finished in one visit:
    // the fixed target, or with AUTOMATIC the smallest reachable peak of the
    // last completed run of this wall; false when there is none. Chosen once
    // a run.
    bool ChooseVisitTarget();
    // The displays just processed (one, or a lane's) get their tables,
    // settings and backlight, then are read for their outcome.
    RunStep VisitUpload();
    // The display's visit is over: the next display, or after the last the
    // displays not finished in their visit.
    RunStep VisitDone();
    // A display is finished in its visit now (One Visit ticked and a target).
    bool VisitsNow();
    // The first display from `from` on whose outcome was not read, or 0.
    int NextWithoutOutcome(int from) const;
    bool AnyVisited() const;
    // Displays measured so far: the one on its visit's outcome counts.
    int MeasuredSoFar() const {
        return static_cast<int>(std::count_if(progress_.begin(), progress_.begin() + s_.monitorCount,
                                              [](const DisplayProgress& p) { return p.measured; }));
    }
    // An interrupted run taken up again: its displays back in the state
    // (through the engine again when the tone curve or white point changed
    // since), their progress, and those that hold what it sent them.
    void TakeUp(const StoredRun& taken);
    // The displays that hold what the run sent them (none when it went
    // through the engine again, or, wall at once, its targets changed).
    void RestoreVisits(const StoredRun& taken, bool reprocessed, bool newTargets);

    // --- Several meters: lanes ---
    // One meter of a lane: the display whose signal it follows, its match to
    // the reference, and the readings it takes there.
    struct LaneSeat {
        std::size_t meter = 0;  // in s_.meters
        LaneDecoder decoder;
        int display = 0;  // 0: not found on a display of the lane yet
        DisplayReadings readings;
    };
    // Several meters are connected: the displays are measured in lanes.
    bool InLanes() const { return plan_.placement == Placement::kLaneCode; }
    // Reads every meter's match to the reference for the lanes; the refusal
    // when a meter has none, or the store cannot be read.
    std::string LoadMatches();
    // The next displays not yet measured (with laneOutcome_, without their
    // outcome reading), one for each meter still answering, signal at once;
    // `note` stands above the status while they do.
    RunStep StartLane(const std::string& note = {});
    // The first display a lane would take now, or 0.
    int FirstOfNextLane() const;
    bool OwedToLane(int id) const;
    RunStep LaneSignalTick();
    // The lane's signal ends: every display back at its own backlight.
    // False when one did not take it (it is owed it).
    bool EndLaneSignal();
    // Execute while the lane signals: the displays found so far are measured.
    RunStep LaneExecute();
    // The signal is over: only the meters found on a display stay, in the
    // order of their displays; false when a display still owed its
    // backlight did not take it.
    bool KeepFoundSeats();
    // The lane's displays are processed (`refused`: why the engine filed
    // nothing for some): the next lane, or the transmission.
    RunStep LaneProcessed(const std::vector<std::string>& refused);
    // The next lane to measure (`notes` above its signal), or once every
    // display is in, the transmission.
    RunStep NextLane(const std::string& notes);
    // A lane's visit ends: the lanes go on measuring.
    void EndLaneVisit();
    // A display of the lane is let go (restored, asked for again) with `why`.
    void DropLaneSeat(std::size_t seat, const std::string& why);
    // Whatever lane is under way stops, every display given back; nothing
    // of it is kept.
    void AbandonLane();
    // The lane of the outcome pass is done: the next one, or the run is complete.
    RunStep LaneOutcomeDone();
    std::string LaneSignalLine() const;
    std::string LaneMeasuringLine() const;
    MeterLink& LinkOf(std::size_t meter);
    walltune::Progress LaneRunProgress() const;
    // No lane under way.
    void ClearLane();
    // The first display not measured yet (but `besides`), or 0.
    int FirstNotMeasured(int besides = 0) const;

    // --- Warm-up ---
    RunStep WarmUpTick();
    walltune::Progress WarmUpProgress() const;

    // --- The stages of the displays the meters sit on (one meter: a lane of one) ---
    // With several meters a failure costs only the display it struck.
    bool DropsSeats() const { return plan_.failureCostsOnlyItsSeat; }  // with several meters
    // The plan made again from the choices as they stand now.
    void Replan();
    // One meter, the reference, on display `id`.
    void SeatOneMeter(int id);
    std::optional<MeterMatrix> MatchOf(std::size_t meter) const;
    std::string MeterSerial(std::size_t meter) const;
    std::vector<MeterLink*> SeatLinks();
    // What the status line says while the seats are read; with one meter,
    // nothing (the step before said it).
    std::optional<std::string> SeatsLine() const;
    // The seats' displays start their patterns (correction, backlight and
    // local dimming set for them).
    RunStep BeginMeasurement();
    RunStep MeasurementTick();
    // One meter: a reading failed; the display is given back.
    RunStep MeterFailedWhileMeasuring();
    // The readings of the display being measured cannot be filed.
    RunStep SensorMoved(SensorFault fault);
    void RestoreSeatDisplays();
    void DropReadings();
    // The engine on each seat's readings; why it filed nothing for some.
    std::vector<std::string> ProcessSeats();
    // The outcome pass: every seat's display shows white at what the run
    // sent it, every meter reads its own display at once, and each display
    // is trimmed in its own rounds.
    RunStep BeginOutcome();
    RunStep OutcomeTick();
    // Every seat's white in the reference's terms: one reading, or with the
    // trim the mean of kTrimReadings; with several meters the seats whose
    // meter failed are let go, with one meter nothing (the run stops).
    std::optional<std::vector<StoredTrimRound>> ReadWhites();
    // Display `id` starts to signal itself (the outcome pass's when
    // `outcome`); `note` stands above the status while it does.
    RunStep StartSignal(int id, bool outcome, const std::string& note = {});
    // The same for the next display of the hands-free run, after the check
    // of its model that Execute would have made.
    RunStep SignalNext(int id, bool outcome);
    RunStep SignalTick();
    // The signal stops: the display's backlight as it was. False when the
    // display did not take it (kept, and sent again before the next signal).
    bool EndSignal();
    // A display still owed its own backlight (but `except`) is sent it;
    // false when it did not take it.
    bool PayOwedBacklight(int except);
    // The status while the display signals: the note, then the finding.
    std::string SignalLine(SensorPlace place, bool named) const;
    // Display `id` is asked for again by a click, with `message` first.
    RunStep AskAgain(int id, bool outcome, const std::string& message);
    // The signal ended by a failure: the display asked for again.
    RunStep SignalFailed(const std::string& message);
    std::string Prompt(int id, bool outcome) const;
    RunStep RestoreDisplay();
    RunStep ProcessDisplay();
    RunStep TransmitNext();
    RunStep BacklightNext();
    RunStep Finish();
    RunStep OutcomeStart();
    // Display `id` set up for its patterns: correction and local dimming
    // off, backlight 100, and the state the engine's gains are reckoned
    // from (the run's colour temperature, neutral gains). What it held
    // before is read first, to be given back. False when it did not take it.
    bool ReadyForPatterns(int id);
    // Display `id` back from its patterns: backlight 100, correction and
    // local dimming on, and the gains it held before them.
    void RestoreMeasuredDisplay(int id);
    RunStep StartTransmission();
    // One meter: the display's outcome is filed; the next display.
    RunStep OutcomeDone();
    // Display `id`'s outcome is in: its record, what it holds, the journal.
    void FileOutcome(int id, const StoredTrimRound& reading);
    // The run's complete once the outcome pass has nothing left.
    RunStep Completed();
    // "Calibration Completed", with the outcome pass how many displays
    // came within the tolerances: "Calibration Completed: 3 of 4 monitors
    // within tolerance".
    std::string CompletedStatus() const;
    std::optional<std::string> GiveBackEveryOutcome();
    // A reading of the trim's round: the best so far kept, and the settings
    // of another round when one is due.
    std::optional<TrimSettings> NextTrimRound(int id, const StoredTrimRound& reading);
    // The trim of display `id` starts from what the run sent it.
    OutcomeTrim StartTrim(int id) const;
    // The trim's settings to display `id`; false when a command failed.
    bool SendTrim(int id, const TrimSettings& settings);
    OutcomeTrim& TrimOf(int id) { return trims_[static_cast<std::size_t>(id - 1)]; }
    // The outcome reading of the display stops with `message`: the display
    // goes back to its transmitted settings and is asked for again.
    RunStep OutcomeFailed(const std::string& message);
    // The display back to what the run left on it after a trim round; false
    // when it did not take it (tried again before its next outcome reading).
    bool UndoTrim(int id);
    // The display back from its outcome reading: what the run sent it, local
    // dimming on; false when it did not take it all (tried again later).
    bool GiveBackOutcome(int id);
    // Local dimming off for display `id`'s outcome reading.
    void DimmingOffForOutcome(int id);

    AppState& s_;
    OperatorMessages& messages_;
    // Every command the run sends to the displays goes through it.
    LineQueue line_;
    Phase phase_ = Phase::kIdle;
    RunPlan plan_;
    // The wall and targets the run began for.
    struct BegunFor {
        WallIdentity wall;
        RunTargets targets;
        RunEngineSettings engine;
        bool operator==(const BegunFor&) const = default;
    };
    BegunFor Now() const;
    std::optional<BegunFor> begunFor_;
    // How far each display has come.
    std::vector<DisplayProgress> progress_ = std::vector<DisplayProgress>(kMaxMonitors);
    DisplayProgress& ProgressOf(int id) { return progress_[static_cast<std::size_t>(id - 1)]; }
    const DisplayProgress& ProgressOf(int id) const { return progress_[static_cast<std::size_t>(id - 1)]; }
    // The display measured now or asked for next, the display of the outcome
    // pass now or next (0 once none is left), and whether every display is
    // measured.
    int displayId_ = 1;
    int outcomeId_ = 1;
    bool allMeasured_ = false;
    WallClaim claim_;
    // The wall as the Setting page stands now.
    WallIdentity Wall() const;
    bool offerOwed_ = false;  // the page opened while another WallTune held the wall
    int transmitId_ = 0;
    bool transmitted_ = false;  // every display took its tables and settings
    std::vector<int> failed_;
    double backlightTarget_ = 0.0;
    std::string outOfReachNote_;  // the displays the target is out of reach of, once named
    RunJournal journal_;
    // What each display holds from this run: the transmission's gains, the
    // backlight, what a trim kept. The result table may be cleared; this is not.
    std::vector<FinalSettings> sent_ = std::vector<FinalSettings>(kMaxMonitors);
    // The gains each display held before its patterns, until it is sent its own.
    std::vector<std::optional<std::array<int, 3>>> held_ = std::vector<std::optional<std::array<int, 3>>>(kMaxMonitors);
    // The display signalling itself (for the outcome pass or not), with
    // the note above its status line.
    FollowerPlacement signal_;
    bool signalOutcome_ = false;
    std::string signalNote_;
    // The displays still owed their own backlight after a signal (one
    // display's, or a lane's), with it.
    std::vector<std::pair<int, std::uint8_t>> owed_;
    // The outcome pass's trim of each display.
    std::vector<OutcomeTrim> trims_ = std::vector<OutcomeTrim>(kMaxMonitors);
    // One visit per display.
    std::optional<double> visitTarget_;
    std::string visitTargetText_;
    bool visitTargetStored_ = false;
    bool visitOutcome_ = false;  // display displayId_'s visit waits for its outcome reading
    // Lanes: the displays of the lane under way (ID order), their backlights
    // before the signal, the meters' seats, every meter's match and whether
    // it still answers; the displays whose readings are in.
    std::vector<int> laneDisplays_;
    std::vector<std::uint8_t> laneBacklights_;
    bool laneSent_ = false;
    std::vector<LaneSeat> seats_;
    std::vector<std::optional<MeterMatrix>> matches_;
    std::vector<bool> meterDown_;
    int laneSlot_ = -1;
    LaneSignalTuning laneTuning_;  // its slots lengthened for displays that fade slowly
    int lanesDone_ = 0;
    bool laneOutcome_ = false;  // the lanes are the outcome pass's
    std::string laneNote_;
    Pace::Clock::time_point laneStart_{};
    Pace lanePace_;
    // How many patterns of the seats' displays are read.
    int patternsRead_ = 0;
    // The warm-up under way or the last one.
    WarmUpTuning warmTuning_;
    std::vector<WarmUpPoint> warmUp_;
    Pace::Clock::time_point warmStart_{};
    // The pace of the run so far, for the time left.
    ReadingPace readingPace_;  // the meter's time for the readings of this page
    Pace::Clock::time_point lastReadingAt_{};
    Pace displayPace_;    // displays measured since this page's first Execute
    Pace transmitPace_;   // displays transmitted
    Pace backlightPace_;  // backlights set, with their pauses
    Pace outcomePace_;    // outcome readings, with the operator's moves
};

}  // namespace walltune
