#include "calibration_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/state/app_state.h"
#include "app/state/operator_texts.h"
#include "app/run/process_display.h"
#include "app/meters/connections.h"
#include "app/meters/meter_matching.h"
#include "app/store/run_store.h"
#include "app/run/run_step.h"
#include "app/colour/trim.h"
#include "display_link/display_commands.h"
#include "engine/calculate_correction.h"
#include "meter/meter_commands.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

namespace walltune {
namespace {

using run_steps::After;
using run_steps::Busy;
using run_steps::kWhite;

// The gain that leaves a channel's signal as it is.
constexpr int kNeutralGain = 128;

}  // namespace

int BacklightFor(const AppState& s, int id, double target) {
    const auto i = static_cast<std::size_t>(id - 1);
    const double ymax = s.whiteYFull[i], ymin = s.whiteYLow[i], peak = s.correctedPeakY[i];
    if (target == s.reachablePeakY[i]) return 100;
    if (ymax - ymin == 0.0 || peak == 0.0) return 100;
    const double v = std::floor(99.0 * (ymax * target / peak - ymin) / (ymax - ymin) + 0.5);
    if (!std::isfinite(v)) return 100;
    return static_cast<int>(std::clamp(v, 0.0, 100.0));
}

double WallReachablePeak(const AppState& s) {
    double peak = s.reachablePeakY[0];
    for (int id = 2; id <= s.monitorCount; ++id) peak = std::min(peak, s.reachablePeakY[static_cast<std::size_t>(id - 1)]);
    return peak;
}

double BacklightTarget(const AppState& s) { return s.luminanceIndex != 0 ? s.targetLuminance : WallReachablePeak(s); }

CalibrationRun::CalibrationRun(AppState& state, OperatorMessages& messages)
    : s_(state), messages_(messages), line_(state), journal_(state, messages) {}

CalibrationRun::~CalibrationRun() { Stop(); }

void CalibrationRun::Replan() {
    RunChoices c;
    c.monitorCount = s_.monitorCount;
    c.meters = std::max<int>(1, static_cast<int>(s_.meters.size()));
    c.handsFree = s_.handsFreeEnabled == 1;
    c.oneVisit = s_.oneVisitEnabled == 1;
    c.outcome = s_.verifyEnabled == 1;
    c.trim = s_.trimEnabled == 1;
    if (s_.luminanceIndex != 0) c.fixedLuminance = s_.targetLuminance;
    else c.lastRunPeak = visitTarget_;
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (ProgressOf(id).measured) c.measured.push_back(id);
    }
    plan_ = MakePlan(c);
}

CalibrationRun::BegunFor CalibrationRun::Now() const {
    return {Wall(), CurrentTargets(s_), CurrentEngineSettings(s_)};
}

WallIdentity CalibrationRun::Wall() const { return {s_.wallName, s_.hMonitors, s_.vMonitors, s_.modelIndex}; }

bool CalibrationRun::GoesOnWhenReopened() const {
    // A failed transmission ends the run too: a fresh one offers to send the
    // measured wall again.
    const bool ended = RunOver() || (allMeasured_ && !failed_.empty());
    return begunFor_ && !ended && *begunFor_ == Now();
}

RunStep CalibrationRun::Reopened() {
    // Whatever was under way was stopped as the page went (the display given
    // back): the run stands where it was, its progress and record kept. The
    // meters may have been connected again meanwhile, and the time away is
    // no part of the pace.
    phase_ = Phase::kIdle;
    Replan();
    const TimePoint now = ClockNow();
    for (Pace* pace : {&displayPace_, &transmitPace_, &backlightPace_, &outcomePace_, &lanePace_}) {
        if (pace->Started()) pace->Start(now);
    }
    RunStep step;
    step.status = (visitTargetText_.empty() || allMeasured_ ? "" : visitTargetText_ + "\n") + CurrentPrompt();
    step.refreshList = true;
    step.executeEnabled = s_.commConnected == 1 && s_.meterConnected == 1;
    return step;
}

RunStep CalibrationRun::Begin() {
    begunFor_ = Now();
    displayId_ = 1;
    allMeasured_ = false;
    outcomeId_ = 1;
    phase_ = Phase::kIdle;
    progress_.assign(kMaxMonitors, DisplayProgress{});
    lanesDone_ = 0;
    Replan();
    RunStep step;
    step.status = CurrentPrompt();
    step.refreshList = true;
    step.executeEnabled = s_.commConnected == 1 && s_.meterConnected == 1;
    if (!*step.executeEnabled) return step;  // an interrupted run waits until it can go on
    if (const std::optional<std::string> refusal = ClaimWall()) {
        // Another WallTune's run: neither offered here nor abandoned.
        offerOwed_ = true;
        step.status = *refusal;
        return step;
    }
    return OfferInterrupted(step).value_or(step);
}

std::optional<std::string> CalibrationRun::ClaimWall() {
    if (claim_.Take(RunDatabasePath(), Wall()) != WallClaim::Outcome::kTaken) return std::nullopt;
    return ClaimedWallText(s_.wallName, claim_.Holder());
}

void CalibrationRun::RunCompleted() {
    // Held while writes to the run are still owed: nobody else may take it up.
    if (journal_.Completed()) claim_.Release();
}

bool CalibrationRun::RunOver() const {
    return allMeasured_ && transmitted_ && (s_.verifyEnabled != 1 || outcomeId_ < 1);
}

std::optional<RunStep> CalibrationRun::GuardWall() {
    if (RunOver() || (claim_.Held() && !offerOwed_)) return std::nullopt;
    // Nothing starts on a wall another WallTune is calibrating.
    if (const std::optional<std::string> refusal = ClaimWall()) {
        RunStep refused;
        refused.message = *refusal;
        refused.status = *refusal;
        return refused;
    }
    if (!offerOwed_ || phase_ != Phase::kIdle) return std::nullopt;
    // The wall is free now: its interrupted run is offered as at the page's opening.
    RunStep fresh;
    fresh.status = CurrentPrompt();
    fresh.executeEnabled = true;
    return OfferInterrupted(fresh);
}

std::optional<RunStep> CalibrationRun::OfferInterrupted(const RunStep& fresh) {
    offerOwed_ = false;
    RunStep step = fresh;
    const std::optional<ResumeOffer> offer = journal_.FindInterrupted();
    if (!offer) return std::nullopt;
    if (!messages_.AskYesNo(offer->question)) {
        journal_.Abandon(*offer);
        return std::nullopt;
    }
    if (const std::optional<StoredRun> taken = journal_.Resume(*offer)) TakeUp(*taken);
    const int first = FirstNotMeasured();
    Replan();
    if (first == 0) {
        allMeasured_ = true;
        RunStep transmit = StartTransmission();
        transmit.refreshList = true;
        return transmit;
    }
    displayId_ = first;
    step.status = (visitTargetText_.empty() ? "" : visitTargetText_ + "\n") + CurrentPrompt();
    return step;
}

void CalibrationRun::TakeUp(const StoredRun& taken) {
    const RunTargets now = CurrentTargets(s_);
    const bool newTargets = !(taken.header.targets == now);
    const bool again = EngineTargetsDiffer(taken.header.targets, now);
    std::size_t restored = 0;
    for (const StoredDisplay& d : taken.displays) {
        if (again) {
            // New targets: the stored readings go through the engine again.
            if (ProcessDisplayMeasurements(s_, d.id, ReadingsOf(d)) != kEngineDone) break;
            StoredDisplay redone = DisplayResultsOf(s_, d.id);
            redone.measured = d.measured;
            redone.readings = d.readings;
            redone.meter = d.meter;
            journal_.DisplayProcessed(redone);
        } else {
            RestoreDisplayResults(s_, d);
            RestorePrimaries(s_, d);
        }
        ++restored;
        ProgressOf(d.id).measured = true;
    }
    // Stored results all follow the run's targets: only when every display
    // went through the engine again do the new targets become the run's.
    if (newTargets && (!again || restored == taken.displays.size())) journal_.TargetsChanged(now);
    RestoreVisits(taken, again, newTargets);
}

void CalibrationRun::Stop() {
    // Whatever the page leaves behind, the display is given back.
    switch (phase_) {
    case Phase::kSignalling: EndSignal(); break;
    case Phase::kLaneSignalling:
    case Phase::kMeasuring:
    case Phase::kRestoring:
    case Phase::kOutcome: AbandonLane(); break;
    case Phase::kWarmUp: break;  // the readings so far are kept
    case Phase::kOutcomeStart: GiveBackOutcome(outcomeId_); break;
    default: break;
    }
    phase_ = Phase::kIdle;
}

std::string CalibrationRun::Prompt(int id, bool outcome) const { return outcome ? OutcomePrompt(id) : CalibrationPrompt(id); }

std::string CalibrationRun::CurrentPrompt() const {
    if (visitOutcome_) return OutcomePrompt(outcomeId_);
    // With several meters the displays signal a lane at a time: no one
    // display is asked for.
    if (!allMeasured_) return InLanes() ? kLanePrompt : CalibrationPrompt(displayId_);
    if (transmitted_ && (s_.verifyEnabled != 1 || outcomeId_ < 1)) return CompletedStatus();
    return InLanes() ? std::string("(Outcome Measures) ") + kLanePrompt : OutcomePrompt(std::max(outcomeId_, 1));
}

RunStep CalibrationRun::Execute() {
    const bool wasRefused = offerOwed_;
    if (std::optional<RunStep> guarded = GuardWall()) return *guarded;
    RunStep step = ExecuteStep();
    // The refusal on the status line gives way.
    if (wasRefused && !step.status) step.status = CurrentPrompt();
    return step;
}

RunStep CalibrationRun::ExecuteStep() {
    if (phase_ == Phase::kLaneSignalling) return LaneExecute();
    // Execute ends a warm-up and goes on as ever.
    const bool warming = phase_ == Phase::kWarmUp;
    if (warming) phase_ = Phase::kIdle;
    // Execute while a display signals measures it at once, without the check.
    const bool atOnce = phase_ == Phase::kSignalling;
    const bool outcome = atOnce && signalOutcome_;
    const int signalled = signal_.Display();
    const int settleMs = atOnce ? signal_.SettleMs() : 0;
    if (atOnce && !EndSignal()) return AskAgain(signalled, outcome, kMonitorFailure);
    phase_ = Phase::kIdle;
    RunStep step;
    if (atOnce || warming) {
        // Should it stop here, the white of the signal or the warm-up goes.
        step.pattern = RunStep::Pattern::kClose;
        step.status = CurrentPrompt();
    }
    if (allMeasured_ && s_.verifyEnabled != 1 && transmitted_) {
        // No outcome pass wanted: the calibration is complete, meter or not.
        RunStep declined = OutcomeDeclined();
        if (declined.message) return declined;
        step.status = "Calibration Completed";
        step.refreshList = true;
        step.executeEnabled = false;
        return step;
    }
    s_.meterConnected = 0;
    if (ConnectMetersAgain(s_, messages_) != 1) return step;
    s_.meterConnected = 1;
    if (s_.oneVisitEnabled == 1) ChooseVisitTarget();
    Replan();
    // Matches are the lanes'; with one meter the reference reads as it is.
    if (!InLanes()) matches_.clear();
    // Execute while a display signals measured it at once; otherwise the plan
    // says how the sensor is found.
    const bool handsFree = plan_.placement == Placement::kFollower && !atOnce;
    if (InLanes()) {
        // Several meters count only when each is matched to the reference.
        const std::string refusal = LoadMatches();
        if (!refusal.empty()) {
            step.message = refusal;
            return step;
        }
    }
    if (IsSupportedModel(line_.Now(), displayId_) != 1) {
        step.message = MonitorFailureText(s_, displayId_);
        return step;
    }
    if (allMeasured_ || visitOutcome_) {
        if (s_.verifyEnabled != 1) return visitOutcome_ ? OutcomeDeclined() : step;
        if (outcomeId_ < 1) return step;  // nothing left to read
        if (!outcomePace_.Started()) outcomePace_.Start(ClockNow());
        if (InLanes() && !visitOutcome_) {
            laneOutcome_ = true;
            RunStep lane = StartLane();
            if (!lane.message) lane.waitMs += settleMs;
            return lane;
        }
        if (handsFree) return StartSignal(outcomeId_, true);
        phase_ = Phase::kOutcomeStart;
        RunStep start = After(CalibrationTiming::kOutcomeStartMs + settleMs);
        start.status = step.status;
        return start;
    }
    std::string note;
    if (s_.oneVisitEnabled == 1) {
        if (!ChooseVisitTarget()) {
            step.message = kOneVisitNeedsTarget;
            step.status = CalibrationPrompt(displayId_);
            return step;
        }
        note = visitTargetText_;
    }
    // Finished displays keep their row while the run visits the others.
    if (!AnyVisited()) s_.calResults.fill(CalResult{});
    if (!displayPace_.Started()) displayPace_.Start(ClockNow());
    if (InLanes()) {
        laneOutcome_ = false;
        RunStep lane = StartLane(note);
        if (!lane.message) lane.waitMs += settleMs;
        return lane;
    }
    if (handsFree) return StartSignal(displayId_, false, note);
    SeatOneMeter(displayId_);
    RunStep measure = BeginMeasurement();
    if (atOnce || warming) measure.status = step.status;
    if (!measure.message) measure.waitMs += settleMs;
    return measure;
}

RunStep CalibrationRun::OutcomeDeclined() {
    RunStep step;
    if (phase_ == Phase::kWarmUp) {
        // The warm-up goes on unless the box completes the run or a visit.
        if (!visitOutcome_ && !(allMeasured_ && transmitted_)) return run_steps::After(0);
        phase_ = Phase::kIdle;
        step.pattern = RunStep::Pattern::kClose;
        step.status = CurrentPrompt();
        step.executeEnabled = true;
    }
    if (visitOutcome_) {
        // The display's visit ends without its outcome reading, holding
        // what the run sent it.
        const int id = outcomeId_;
        if (phase_ == Phase::kSignalling && !EndSignal()) return AskAgain(id, true, kMonitorFailure);
        if (phase_ != Phase::kIdle && phase_ != Phase::kSignalling) return step;
        phase_ = Phase::kIdle;
        if (!PayOwedBacklight(0)) return AskAgain(id, true, kMonitorFailure);
        if (!GiveBackOutcome(id)) return AskAgain(id, true, kMonitorFailure);
        RunStep next = VisitDone();
        if (next.pattern == RunStep::Pattern::kKeep) next.pattern = RunStep::Pattern::kClose;
        return next;
    }
    if (!allMeasured_ || !transmitted_ || outcomeId_ < 1) return step;
    if (phase_ == Phase::kSignalling) {
        const int id = signal_.Display();
        if (!EndSignal()) return AskAgain(id, true, kMonitorFailure);
        phase_ = Phase::kIdle;
        step.pattern = RunStep::Pattern::kClose;
        step.status = OutcomePrompt(outcomeId_);
    }
    if (phase_ == Phase::kLaneSignalling) {
        AbandonLane();  // a display that does not take its backlight back is paid below
        phase_ = Phase::kIdle;
        step.pattern = RunStep::Pattern::kClose;
        step.status = OutcomePrompt(outcomeId_);
    }
    if (phase_ != Phase::kIdle) return step;
    // Complete only with every display holding what the run says it does.
    if (!PayOwedBacklight(0)) return AskAgain(outcomeId_, true, kMonitorFailure);
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (!GiveBackOutcome(id)) return AskAgain(id, true, kMonitorFailure);  // a lane may have left several
    }
    RunCompleted();
    return step;
}

// --- A display signals itself until the sensor is found on it ---

RunStep CalibrationRun::StartSignal(int id, bool outcome, const std::string& note) {
    signalOutcome_ = outcome;
    // A display that did not take its own backlight back at the end of an
    // earlier signal still holds a signal level: what it is owed stands.
    PayOwedBacklight(id);
    const auto mine = std::find_if(owed_.begin(), owed_.end(), [id](const auto& o) { return o.first == id; });
    const bool owed = mine != owed_.end();
    std::uint8_t backlight = owed ? mine->second : 0;
    // Without its backlight it could not be given back: it does not signal.
    if (!owed && GetBacklight(line_.Now(), id, &backlight) != 1) return AskAgain(id, outcome, MonitorFailureText(s_, id));
    if (owed) owed_.erase(mine);
    signal_ = FollowerPlacement(id, backlight, owed);
    signalNote_ = note;
    phase_ = Phase::kSignalling;
    RunStep step = After(0);
    step.pattern = RunStep::Pattern::kShow;  // the whole wall lit: the signal stands out
    step.colour = kWhite;
    step.status = SignalLine(SensorPlace::kUnknown, false);
    step.executeEnabled = true;
    return step;
}

bool CalibrationRun::PayOwedBacklight(int except) {
    for (std::size_t k = owed_.size(); k-- > 0;) {
        if (owed_[k].first == except) continue;
        if (AdjustBacklight(line_.Now(), owed_[k].first, owed_[k].second) != 1) return false;
        owed_.erase(owed_.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return true;
}

std::string CalibrationRun::SignalLine(SensorPlace place, bool named) const {
    return (signalNote_.empty() ? "" : signalNote_ + "\n") + SignalStatus(signal_.Display(), place, named, signalOutcome_);
}

RunStep CalibrationRun::SignalNext(int id, bool outcome) {
    if (!outcome && IsSupportedModel(line_.Now(), id) != 1) return AskAgain(id, false, MonitorFailureText(s_, id));
    return StartSignal(id, outcome);
}

bool CalibrationRun::EndSignal() {
    const int id = signal_.Display();
    if (id == 0) return true;
    const bool restored = signal_.End(line_.Now());
    const std::uint8_t backlight = signal_.Backlight();
    signal_ = FollowerPlacement();
    if (!restored) owed_.push_back({id, backlight});  // tried again before the next signal
    return restored;
}

RunStep CalibrationRun::AskAgain(int id, bool outcome, const std::string& message) {
    phase_ = Phase::kIdle;
    RunStep step;
    step.pattern = RunStep::Pattern::kClose;
    step.message = message;
    step.messageFirst = true;
    step.status = Prompt(id, outcome);
    step.executeEnabled = true;
    return step;
}

RunStep CalibrationRun::SignalFailed(const std::string& message) {
    const int id = signal_.Display();
    EndSignal();
    return AskAgain(id, signalOutcome_, message);
}

RunStep CalibrationRun::SignalTick() {
    const int id = signal_.Display();
    const std::optional<SensorPlace> read = signal_.Read(ReferenceLink(s_), messages_);
    if (!read) {
        s_.meterConnected = 0;
        return SignalFailed(RunReadFailureText(ReferenceLink(s_)));
    }
    const SensorPlace place = *read;
    if (place == SensorPlace::kOnDisplay) {
        const bool outcome = signalOutcome_;
        const int settleMs = signal_.SettleMs();
        if (!EndSignal()) return AskAgain(id, outcome, kMonitorFailure);
        phase_ = Phase::kIdle;
        SeatOneMeter(id);
        RunStep step = outcome ? BeginOutcome() : BeginMeasurement();
        step.status = step.message ? Prompt(id, outcome) : SensorFoundStatus(id, outcome);
        if (step.message) step.executeEnabled = true;
        // The display first gets back to its own backlight, at its own pace.
        if (!step.message) step.waitMs += settleMs;
        return step;
    }
    if (!signal_.SendDue(line_.Now())) return SignalFailed(kMonitorFailure);
    RunStep step = After(0);
    step.status = SignalLine(place, signal_.LongWithoutFollowing());
    return step;
}

RunStep CalibrationRun::Advance() {
    // A job handed to the line for later goes out in the wait just over.
    line_.SendOne();
    switch (phase_) {
    case Phase::kWarmUp: return WarmUpTick();
    case Phase::kSignalling: return SignalTick();
    case Phase::kMeasuring: return MeasurementTick();
    case Phase::kRestoring: return RestoreDisplay();
    case Phase::kProcessing: return ProcessDisplay();
    case Phase::kVisitUpload: return VisitUpload();
    case Phase::kTransmitting: return TransmitNext();
    case Phase::kBacklights: return BacklightNext();
    case Phase::kOutcomeStart: return OutcomeStart();
    case Phase::kOutcome: return OutcomeTick();
    case Phase::kLaneSignalling: return LaneSignalTick();
    case Phase::kIdle: break;
    }
    return {};
}

RunStep CalibrationRun::Escape() {
    RunStep step;
    switch (phase_) {
    case Phase::kWarmUp:
        phase_ = Phase::kIdle;
        step.status = CurrentPrompt();
        break;
    case Phase::kSignalling:
        step.status = Prompt(signal_.Display(), signalOutcome_);
        EndSignal();
        break;
    case Phase::kLaneSignalling:
    case Phase::kMeasuring:
    case Phase::kOutcome: {
        // Readings taken so far may already come from a hidden pattern.
        const bool outcome = phase_ == Phase::kOutcome;
        const int id = seats_.empty() ? 0 : seats_.front().display;
        AbandonLane();
        if (InLanes()) step.status = Prompt(FirstOfNextLane(), laneOutcome_);
        else step.status = outcome ? OutcomePrompt(outcomeId_) : CalibrationPrompt(id);
        break;
    }
    case Phase::kOutcomeStart:
        GiveBackOutcome(outcomeId_);
        step.status = OutcomePrompt(outcomeId_);
        break;
    default: return step;  // no measurement under way
    }
    phase_ = Phase::kIdle;
    step.pattern = RunStep::Pattern::kClose;
    step.executeEnabled = true;
    return step;
}

bool CalibrationRun::ReadyForPatterns(int id) {
    std::optional<std::array<int, 3>>& held = held_[static_cast<std::size_t>(id - 1)];
    if (!held) {
        // Read once a run: after a display's patterns it holds these again.
        std::uint8_t r = 0, g = 0, b = 0, ro = 0, go = 0, bo = 0;
        if (GetRGBGain(line_.Now(), id, &r, &g, &b, &ro, &go, &bo) != 1) return false;
        held = std::array<int, 3>{r, g, b};
    }
    if (SetCorrectionActive(line_.Now(), id, 0) != 1) return false;
    AdjustBacklight(line_.Now(), id, 100);
    SetLocalDimming(line_.Now(), id, 0);
    // The engine's gains are absolute: they hold only for readings taken at
    // the run's colour temperature and neutral gains, whatever an earlier
    // calibration left on the display.
    bool neutral = SetAdjustMode(line_.Now(), id, 1) == 1;
    neutral = neutral && SetColorTemperature(line_.Now(), id, s_.colorTempCodes[s_.colorTempIndex]) == 1;
    neutral = neutral && SetRGBGain(line_.Now(), id, kNeutralGain, kNeutralGain, kNeutralGain) == 1;
    SetAdjustMode(line_.Now(), id, 0);
    if (!neutral) RestoreMeasuredDisplay(id);
    return neutral;
}

void CalibrationRun::RestoreMeasuredDisplay(int id) {
    AdjustBacklight(line_.Now(), id, 100);
    SetCorrectionActive(line_.Now(), id, 1);
    SetLocalDimming(line_.Now(), id, 1);
    if (const std::optional<std::array<int, 3>>& held = held_[static_cast<std::size_t>(id - 1)]) {
        SetAdjustMode(line_.Now(), id, 1);
        SetRGBGain(line_.Now(), id, (*held)[0], (*held)[1], (*held)[2]);
        SetAdjustMode(line_.Now(), id, 0);
    }
}

RunStep CalibrationRun::RestoreDisplay() {
    const int id = displayId_;
    RestoreSeatDisplays();
    RunStep step = Busy();
    if (const int next = FirstNotMeasured(id)) {
        step.status = CalibrationPrompt(next);
    } else {
        allMeasured_ = true;
        step.status = "Processing";
    }
    // Finished in its visit: the sensor stays where it is.
    if (VisitsNow()) step.status = KeepSensorText({id}, "processing");
    phase_ = Phase::kProcessing;
    return step;
}

RunStep CalibrationRun::ProcessDisplay() {
    const std::vector<std::string> refused = ProcessSeats();
    if (DropsSeats()) return LaneProcessed(refused);
    if (!refused.empty()) {
        ClearLane();
        // Nothing was filed: measure the same display again.
        phase_ = Phase::kIdle;
        allMeasured_ = false;
        RunStep again;
        again.executeEnabled = true;
        again.status = CalibrationPrompt(displayId_);
        again.message = refused.front();
        return again;
    }
    if (VisitsNow()) {
        // Finished while the sensor is on it.
        phase_ = Phase::kVisitUpload;
        RunStep upload = Busy();
        upload.status = KeepSensorText({displayId_}, "transmitting data");
        return upload;
    }
    ClearLane();
    if (!allMeasured_) {
        phase_ = Phase::kIdle;
        // The next display not yet in (a continued run may have some).
        displayId_ = FirstNotMeasured();
        if (displayId_ == 0) {
            allMeasured_ = true;
            return StartTransmission();
        }
        if (s_.handsFreeEnabled == 1) return SignalNext(displayId_, false);
        RunStep next;
        next.executeEnabled = true;
        return next;
    }
    return StartTransmission();
}

RunStep CalibrationRun::StartTransmission() {
    displayId_ = 1;
    transmitted_ = false;
    failed_.clear();
    transmitId_ = 1;
    transmitPace_.Start(ClockNow());
    phase_ = Phase::kTransmitting;
    RunStep transmit = Busy();
    transmit.status = "Transmitting data to monitors.";
    transmit.executeEnabled = false;
    return transmit;
}

RunStep CalibrationRun::TransmitNext() {
    // A display finished in its visit holds its tables already.
    if (!ProgressOf(transmitId_).Finished()) {
        const bool sent = TransmitDisplay(transmitId_);
        if (!sent) failed_.push_back(transmitId_);
        ProgressOf(transmitId_).uploaded = sent;
        journal_.Transmitted(transmitId_, sent, sent_[static_cast<std::size_t>(transmitId_ - 1)].gains);
    }
    transmitPace_.Done(ClockNow());
    if (transmitId_ < s_.monitorCount) {
        ++transmitId_;
        return Busy();
    }
    if (!failed_.empty()) return Finish();  // no backlight step after a failed pass
    // Displays finished in their visit set what the rest aim at.
    backlightTarget_ = visitTargetStored_ ? *visitTarget_ : BacklightTarget(s_);
    // A fixed target some displays cannot reach: they run at full backlight
    // and are named once the backlights are set.
    outOfReachNote_.clear();
    if (s_.luminanceIndex != 0) {
        std::vector<std::pair<int, double>> beyond;
        for (int id = 1; id <= s_.monitorCount; ++id) {
            if (OutOfReach(id)) beyond.push_back({id, s_.reachablePeakY[static_cast<std::size_t>(id - 1)]});
        }
        if (!beyond.empty()) outOfReachNote_ = OutOfReachText(beyond, backlightTarget_, WallReachablePeak(s_));
    }
    transmitId_ = 1;
    backlightPace_.Start(ClockNow());
    phase_ = Phase::kBacklights;
    return BacklightNext();
}

RunStep CalibrationRun::BacklightNext() {
    const bool send = !ProgressOf(transmitId_).Finished();
    if (send) {
        ApplyBacklight(transmitId_, backlightTarget_);
        ProgressOf(transmitId_).backlightSet = true;
        journal_.BacklightSent(transmitId_, sent_[static_cast<std::size_t>(transmitId_ - 1)]);
    }
    if (transmitId_ < s_.monitorCount) {
        ++transmitId_;
        if (!send) return Busy();
        // The pause before the next one counts with it.
        backlightPace_.Done(ClockNow() + std::chrono::milliseconds(ScaledMs(CalibrationTiming::kBacklightPauseMs)));
        return Busy(CalibrationTiming::kBacklightPauseMs);
    }
    return Finish();
}

RunStep CalibrationRun::Finish() {
    phase_ = Phase::kIdle;
    RunStep step;
    if (!failed_.empty()) {
        step.message = TransmitFailureText(failed_);
        step.messageFirst = true;
        step.status = "Calibration Failure";
        step.refreshList = true;  // the displays that were programmed show their gains
        step.executeEnabled = false;
        return step;
    }
    transmitted_ = true;
    const int firstOutcome = NextWithoutOutcome(1);
    if (s_.verifyEnabled == 1 && firstOutcome == 0) {
        // Every display was read in its visit.
        if (!PayOwedBacklight(0)) return AskAgain(outcomeId_, true, kMonitorFailure);
        step.message = GiveBackEveryOutcome();
        outcomeId_ = 0;
        step.status = CompletedStatus();
        step.refreshList = true;
        step.executeEnabled = false;
        RunCompleted();
        return step;
    }
    if (s_.verifyEnabled == 1) {
        outcomeId_ = firstOutcome;
        step.status = OutcomePrompt(firstOutcome);
        step.executeEnabled = true;
        step.refreshList = true;  // the gains and backlights the displays now hold
        if (InLanes()) {
            // The meters go straight on to the first lane of the outcome pass.
            if (!outcomePace_.Started()) outcomePace_.Start(ClockNow());
            laneOutcome_ = true;
            RunStep lane = StartLane(outOfReachNote_);
            lane.refreshList = true;
            return lane;
        }
        if (s_.handsFreeEnabled == 1) {
            if (!outcomePace_.Started()) outcomePace_.Start(ClockNow());
            RunStep signal = StartSignal(firstOutcome, true, outOfReachNote_);
            signal.refreshList = true;
            return signal;
        }
        if (!outOfReachNote_.empty()) step.message = outOfReachNote_;
    } else {
        step.status = "Calibration Completed";
        step.refreshList = true;
        step.executeEnabled = false;
        // Told once: hands-free on the status line, else in a box.
        if (!outOfReachNote_.empty() && s_.handsFreeEnabled == 1) *step.status += "\n" + outOfReachNote_;
        else if (!outOfReachNote_.empty()) step.message = outOfReachNote_;
        RunCompleted();
    }
    // A wall of one display goes on to its outcome reading by itself.
    if (s_.monitorCount == 1) step.next = RunStep::Next::kExecute;
    return step;
}

bool CalibrationRun::TransmitDisplay(int id) {
    const EngineParams& p = s_.engineParams;
    const int selector = kGammaTableCodes[static_cast<std::size_t>((s_.gammaIndex & 0xFF) % kGammaCount)];
    const std::size_t lutBlock = static_cast<std::size_t>(p.curveCount) * 3 * static_cast<std::size_t>(p.lutSize);
    const int* tables = s_.engineLut.data() + static_cast<std::size_t>(id - 1) * lutBlock;
    bool ok = true;
    const char channels[3] = {'R', 'G', 'B'};
    for (int c = 0; c < 3 && ok; ++c) {
        ok = UploadCorrectionTable(line_.Now(), id, selector, channels[c], tables + c * p.lutSize, p.lutSize) == 1;
    }
    if (!ok) return false;
    SetCorrectionActive(line_.Now(), id, 1);
    SetLocalDimming(line_.Now(), id, 1);
    SetGamma(line_.Now(), id, (s_.gammaIndex & 0xFF) + 1);
    if (SetAdjustMode(line_.Now(), id, 1) != 1) return false;
    const std::size_t g = static_cast<std::size_t>(id - 1) * 3 * static_cast<std::size_t>(p.whitePointCount);
    const auto nW = static_cast<std::size_t>(p.whitePointCount);
    const auto r = static_cast<std::uint8_t>(s_.engineGains[g] & 0xFF);
    const auto gr = static_cast<std::uint8_t>(s_.engineGains[g + nW] & 0xFF);
    const auto b = static_cast<std::uint8_t>(s_.engineGains[g + 2 * nW] & 0xFF);
    SetColorTemperature(line_.Now(), id, s_.colorTempCodes[s_.colorTempIndex]);
    SetRGBGain(line_.Now(), id, r, gr, b);
    SetAdjustMode(line_.Now(), id, 0);
    CalResult& record = s_.calResults[static_cast<std::size_t>(id - 1)];
    record.rGain = r;
    record.gGain = gr;
    record.bGain = b;
    sent_[static_cast<std::size_t>(id - 1)].gains = {r, gr, b};
    held_[static_cast<std::size_t>(id - 1)].reset();  // its own now
    return true;
}

bool CalibrationRun::TransmitResults(std::vector<int>* failed) {
    bool everyDisplay = true;
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (TransmitDisplay(id)) continue;
        everyDisplay = false;
        if (failed) failed->push_back(id);
    }
    return everyDisplay;
}

void CalibrationRun::ApplyBacklight(int id, double target) {
    const int v = BacklightFor(s_, id, target);
    SetBacklight(line_.Now(), id, v);
    s_.calResults[static_cast<std::size_t>(id - 1)].backlight = static_cast<std::uint8_t>(v);
    sent_[static_cast<std::size_t>(id - 1)].backlight = v;
}

CalibrationRun::OutcomeTrim CalibrationRun::StartTrim(int id) const {
    // The trim starts from what the run sent the display, whatever the table shows.
    const FinalSettings& holds = sent_[static_cast<std::size_t>(id - 1)];
    OutcomeTrim trim;
    trim.sent = {holds.backlight, holds.gains, false};
    return trim;
}

RunStep CalibrationRun::OutcomeStart() {
    SeatOneMeter(outcomeId_);
    return BeginOutcome();
}

bool CalibrationRun::SendTrim(int id, const TrimSettings& settings) {
    OutcomeTrim& trim = TrimOf(id);
    trim.touched = true;  // even a part of it may have reached the display
    bool sent = SetAdjustMode(line_.Now(), id, 1) == 1;
    sent = sent && SetRGBGain(line_.Now(), id, static_cast<std::uint8_t>(settings.gains[0]),
                              static_cast<std::uint8_t>(settings.gains[1]),
                              static_cast<std::uint8_t>(settings.gains[2])) == 1;
    SetAdjustMode(line_.Now(), id, 0);
    sent = sent && SetBacklight(line_.Now(), id, settings.backlight) == 1;
    if (sent) trim.sent = settings;
    return sent;
}

bool CalibrationRun::UndoTrim(int id) {
    OutcomeTrim& trim = TrimOf(id);
    // The display goes back to what the run last left on it.
    const FinalSettings& holds = sent_[static_cast<std::size_t>(id - 1)];
    trim.round = 0;
    if (!trim.touched) return true;
    if (!SendTrim(id, {holds.backlight, holds.gains, false})) return false;  // tried again before its next reading
    trim.touched = false;
    return true;
}

bool CalibrationRun::GiveBackOutcome(int id) {
    const bool undone = UndoTrim(id);
    OutcomeTrim& trim = TrimOf(id);
    if (trim.dimmingOff && SetLocalDimming(line_.Now(), id, 1) == 1) trim.dimmingOff = false;
    return undone && !trim.dimmingOff;
}

void CalibrationRun::DimmingOffForOutcome(int id) {
    TrimOf(id).dimmingOff = true;  // even a failed command may have reached it
    SetLocalDimming(line_.Now(), id, 0);
}

std::optional<CalibrationRun::Verdict> CalibrationRun::VerdictOf(int id) const {
    const auto i = static_cast<std::size_t>(id - 1);
    if (id < 1 || id > s_.monitorCount || !ProgressOf(id).outcomeRead || !(backlightTarget_ > 0.0)) return std::nullopt;
    const CalResult& r = s_.calResults[i];
    if (!(r.luminance > 0.0f)) return std::nullopt;  // the table was cleared
    const WhiteCheck check = CheckWhite(r.luminance, r.x, r.y, s_.targetXY[0], s_.targetXY[1], backlightTarget_);
    return Verdict{check.deltaE, JudgeWhite(check, OutOfReach(id) && s_.luminanceIndex != 0, Tolerances{})};
}

std::string CalibrationRun::CompletedStatus() const {
    if (s_.verifyEnabled != 1) return "Calibration Completed";
    int within = 0, read = 0;
    for (int id = 1; id <= s_.monitorCount; ++id) {
        const std::optional<Verdict> v = VerdictOf(id);
        if (!v) continue;
        ++read;
        within += v->result == WhiteResult::kPass ? 1 : 0;
    }
    if (read == 0) return "Calibration Completed";
    return FormatText("Calibration Completed: %d of %d monitors within tolerance", within, s_.monitorCount);
}

bool CalibrationRun::OutOfReach(int id) const {
    return s_.reachablePeakY[static_cast<std::size_t>(id - 1)] < backlightTarget_;
}

std::optional<TrimSettings> CalibrationRun::NextTrimRound(int id, const StoredTrimRound& reading) {
    OutcomeTrim& trim = TrimOf(id);
    const double target = backlightTarget_;
    const bool colourOnly = OutOfReach(id);
    auto check = [&](const StoredTrimRound& r) { return CheckWhite(r.Y, r.x, r.y, s_.targetXY[0], s_.targetXY[1], target); };
    if (reading.round == 0) trim.firstDeltaE = check(reading).deltaE;
    auto rank = [&](const StoredTrimRound& r) { return RankTrimRound(check(r), KeptCeiling(trim.firstDeltaE), colourOnly); };
    if (!trim.best || rank(reading) < rank(*trim.best)) trim.best = reading;
    if (TrimDone(check(reading), colourOnly) || trim.round >= kTrimRounds) return std::nullopt;
    TrimInput in;
    const auto& p = s_.primaryXYZ[static_cast<std::size_t>(id - 1)];
    for (std::size_t c = 0; c < 3; ++c) in.primaries[c] = {p[3 * c], p[3 * c + 1], p[3 * c + 2]};
    in.Y = reading.Y;
    in.x = reading.x;
    in.y = reading.y;
    in.targetX = s_.targetXY[0];
    in.targetY = s_.targetXY[1];
    in.targetLuminance = target;
    in.backlight = trim.sent.backlight;
    in.gains = trim.sent.gains;
    in.modelGroup = s_.modelIndex;
    in.toneExponent = TrimToneExponent(s_.targetGamma, target);
    in.whiteYFull = s_.whiteYFull[static_cast<std::size_t>(id - 1)];
    in.whiteYLow = s_.whiteYLow[static_cast<std::size_t>(id - 1)];
    in.colourOnly = colourOnly;
    const TrimSettings next = NextTrim(in);
    if (next.backlight == trim.sent.backlight && next.gains == trim.sent.gains) return std::nullopt;
    return next;
}

void CalibrationRun::FileOutcome(int id, const StoredTrimRound& reading) {
    CalResult& record = s_.calResults[static_cast<std::size_t>(id - 1)];
    record.backlight = static_cast<std::uint8_t>(reading.backlight);
    record.rGain = static_cast<std::uint8_t>(reading.gains[0]);
    record.gGain = static_cast<std::uint8_t>(reading.gains[1]);
    record.bGain = static_cast<std::uint8_t>(reading.gains[2]);
    record.luminance = reading.Y;
    record.x = reading.x;
    record.y = reading.y;
    const bool dimming = SetLocalDimming(line_.Now(), id, 1) == 1;
    sent_[static_cast<std::size_t>(id - 1)] = {reading.backlight, reading.gains};  // what the trim kept
    ProgressOf(id).outcomeRead = true;
    TrimOf(id) = OutcomeTrim{};
    TrimOf(id).dimmingOff = !dimming;  // tried again before the run completes
    journal_.OutcomeRead(id, reading.Y, reading.x, reading.y, s_.trimEnabled == 1, sent_[static_cast<std::size_t>(id - 1)],
                         reading.by);
    outcomePace_.Done(ClockNow());
}

std::optional<std::string> CalibrationRun::GiveBackEveryOutcome() {
    // A display that did not take back its local dimming or settings after
    // its outcome reading has them tried once more (nothing is sent to the
    // others); those that still refuse are named.
    std::vector<int> refused;
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (!GiveBackOutcome(id)) refused.push_back(id);
    }
    if (refused.empty()) return std::nullopt;
    return std::string(kMonitorFailure) + "\nMonitor ID: " + IdsWithCommas(refused);
}

RunStep CalibrationRun::Completed() {
    RunStep step;
    step.message = GiveBackEveryOutcome();
    outcomeId_ = 0;
    RunCompleted();
    step.pattern = RunStep::Pattern::kClose;
    step.refreshList = true;
    step.status = CompletedStatus();
    return step;
}

RunStep CalibrationRun::OutcomeDone() {
    phase_ = Phase::kIdle;
    ClearLane();
    if (visitOutcome_) {
        RunStep next = VisitDone();
        next.refreshList = true;
        if (next.pattern == RunStep::Pattern::kKeep) next.pattern = RunStep::Pattern::kClose;
        return next;
    }
    const int next = NextWithoutOutcome(outcomeId_ + 1);
    if (next == 0) return Completed();
    outcomeId_ = next;
    if (s_.handsFreeEnabled == 1) {
        RunStep signal = SignalNext(outcomeId_, true);
        signal.refreshList = true;
        return signal;
    }
    RunStep step;
    step.pattern = RunStep::Pattern::kClose;
    step.refreshList = true;
    step.status = OutcomePrompt(outcomeId_);
    step.executeEnabled = true;
    return step;
}

Progress CalibrationRun::Progress() const {
    const int count = s_.monitorCount;
    const double scale = TimingScale();
    switch (phase_) {
    case Phase::kWarmUp: return WarmUpProgress();
    case Phase::kLaneSignalling: return LaneRunProgress();
    case Phase::kSignalling:
        if (signalOutcome_ && !visitOutcome_) return OutcomeProgress(outcomeId_, count, outcomePace_.MsPerUnit());
        return WallProgress(MeasuredSoFar(), count, scale, displayPace_.MsPerUnit());
    case Phase::kMeasuring: {
        if (InLanes()) return LaneRunProgress();
        const double since = patternsRead_ == 0 ? 0.0
                                                : std::chrono::duration<double, std::milli>(ClockNow() - lastReadingAt_).count();
        return MeasuringProgress(displayId_, patternsRead_, scale, readingPace_.MsPerReading(), since);
    }
    case Phase::kProcessing:
        if (InLanes()) return LaneRunProgress();
        [[fallthrough]];
    case Phase::kRestoring:
    case Phase::kVisitUpload: return MeasuringProgress(displayId_, kPatternSteps, scale, std::nullopt, 0.0);
    case Phase::kTransmitting: return TransmissionProgress(transmitId_, count, scale, transmitPace_.MsPerUnit());
    case Phase::kBacklights: return BacklightProgress(transmitId_, count, scale, backlightPace_.MsPerUnit());
    case Phase::kOutcome:
        if (InLanes()) return LaneRunProgress();
        [[fallthrough]];
    case Phase::kOutcomeStart:
        if (visitOutcome_) return MeasuringProgress(displayId_, kPatternSteps, scale, std::nullopt, 0.0);
        return OutcomeProgress(outcomeId_, count, outcomePace_.MsPerUnit());
    case Phase::kIdle: break;
    }
    if (!allMeasured_) return WallProgress(MeasuredSoFar(), count, scale, displayPace_.MsPerUnit());
    if (outcomeId_ >= 1 && s_.verifyEnabled == 1 && outcomePace_.Started()) {
        return OutcomeProgress(outcomeId_, count, outcomePace_.MsPerUnit());
    }
    return {count, count, FormatText("%d of %d monitors measured", count, count)};
}

}  // namespace walltune
