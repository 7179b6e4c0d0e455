// One visit per display: a display is measured, processed, uploaded, given
// its backlight and read for its outcome while the sensor is on it.

#include "calibration_run.h"

#include "app/state/app_state.h"
#include "app/state/operator_texts.h"
#include "app/state/run_progress.h"
#include "app/run/run_step.h"
#include "platform/number_text.h"

namespace walltune {

using run_steps::Busy;

bool CalibrationRun::ChooseVisitTarget() {
    if (visitTarget_) return true;
    if (s_.luminanceIndex != 0) {
        visitTarget_ = s_.targetLuminance;
        visitTargetText_ = FormatText("Target luminance %d cd/m\xC2\xB2", s_.targetLuminance);
        return true;
    }
    const std::optional<LastRunPeak> last = journal_.LastCompletedPeak();
    if (!last) return false;
    visitTarget_ = last->luminance;
    visitTargetText_ = FormatText("Target luminance %.0f cd/m\xC2\xB2, from the run of %s", last->luminance, last->day.c_str());
    return true;
}

bool CalibrationRun::VisitsNow() { return s_.oneVisitEnabled == 1 && ChooseVisitTarget(); }

RunStep CalibrationRun::OneVisitChosen() {
    RunStep step;
    // Chosen now whatever is under way: the next display processed is
    // finished in its visit.
    const bool target = s_.oneVisitEnabled == 1 && ChooseVisitTarget();
    Replan();
    if (phase_ != Phase::kIdle || allMeasured_ || visitOutcome_) return step;
    if (s_.oneVisitEnabled != 1) {
        step.status = CurrentPrompt();
        return step;
    }
    step.status = (target ? visitTargetText_ : std::string(kOneVisitNeedsTarget)) + "\n" + CurrentPrompt();
    return step;
}

RunStep CalibrationRun::VisitUpload() {
    std::vector<int> failed;
    for (std::size_t k = seats_.size(); k-- > 0;) {
        const int id = seats_[k].display;
        const bool sent = TransmitDisplay(id);
        journal_.Transmitted(id, sent, sent_[static_cast<std::size_t>(id - 1)].gains);
        ProgressOf(id).uploaded = sent;
        if (sent) continue;
        // Tried again with the displays not finished in their visit.
        failed.insert(failed.begin(), id);
        seats_.erase(seats_.begin() + static_cast<std::ptrdiff_t>(k));
    }
    std::optional<std::string> failure;
    if (!failed.empty()) failure = TransmitFailureText(failed);
    if (seats_.empty()) {
        RunStep next = DropsSeats() ? NextLane(laneNote_) : VisitDone();
        next.message = failure;
        next.messageFirst = true;
        return next;
    }
    if (!visitTargetStored_) {
        journal_.VisitTarget(*visitTarget_);
        visitTargetStored_ = true;
    }
    backlightTarget_ = *visitTarget_;
    laneDisplays_.clear();
    for (const LaneSeat& seat : seats_) {
        const int id = seat.display;
        ApplyBacklight(id, backlightTarget_);
        journal_.BacklightSent(id, sent_[static_cast<std::size_t>(id - 1)]);
        ProgressOf(id).backlightSet = true;
        laneDisplays_.push_back(id);
    }
    RunStep outcome;
    if (s_.verifyEnabled != 1) {
        outcome = DropsSeats() ? NextLane(laneNote_) : VisitDone();
    } else {
        // Their outcome while the sensors are still there (with one meter,
        // found there again first when hands-free: nothing is filed on
        // trust; the meters of a lane have just read their displays' every
        // pattern and were asked to stay).
        visitOutcome_ = true;
        if (!outcomePace_.Started()) outcomePace_.Start(ClockNow());
        phase_ = Phase::kIdle;
        if (DropsSeats()) {
            laneOutcome_ = true;
            const std::string notes = laneNote_;
            outcome = BeginOutcome();
            laneNote_ = notes;  // shown above the lane's outcome, and passed on to the next lane
            if (!outcome.message) outcome.status = LaneMeasuringLine();
        } else {
            const int id = seats_.front().display;
            outcomeId_ = id;
            outcome = s_.handsFreeEnabled == 1 ? StartSignal(id, true) : OutcomeStart();
            if (s_.handsFreeEnabled != 1 && !outcome.message) outcome.status = "(Outcome Measures) " + KeepSensorText({id}, "measuring");
        }
    }
    if (failure) {
        outcome.message = failure;
        outcome.messageFirst = true;
    }
    outcome.refreshList = true;
    return outcome;
}

RunStep CalibrationRun::VisitDone() {
    ClearLane();
    visitOutcome_ = false;
    phase_ = Phase::kIdle;
    if (allMeasured_) return StartTransmission();  // only what is left
    displayId_ = FirstNotMeasured();  // a run taken up again may have gaps
    if (s_.handsFreeEnabled == 1) return SignalNext(displayId_, false);
    RunStep next;
    next.pattern = RunStep::Pattern::kClose;
    next.status = CalibrationPrompt(displayId_);
    next.executeEnabled = true;
    return next;
}

int CalibrationRun::NextWithoutOutcome(int from) const {
    for (int id = std::max(from, 1); id <= s_.monitorCount; ++id) {
        if (!ProgressOf(id).outcomeRead) return id;
    }
    return 0;
}

bool CalibrationRun::AnyVisited() const {
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (ProgressOf(id).Finished()) return true;
    }
    return false;
}

void CalibrationRun::RestoreVisits(const StoredRun& taken, bool reprocessed, bool newTargets) {
    const RunHeader* header = &taken.header;
    const bool visits = header->visitTarget.has_value();
    if (visits) {
        visitTarget_ = *header->visitTarget;
        visitTargetStored_ = true;
        visitTargetText_ = FormatText("Target luminance %.0f cd/m\xC2\xB2", *visitTarget_);
        s_.oneVisitEnabled = 1;
    }
    // New targets since: what the displays hold is no longer the run's
    // (wall at once, a new luminance too: every display is sent again).
    if (reprocessed || (!visits && newTargets)) return;
    for (const StoredDisplay& d : taken.displays) {
        if (d.id < 1 || d.id > s_.monitorCount || !ProgressOf(d.id).measured) continue;
        const DisplayProgress resumed = ResumedProgress(d, visits);
        if (!resumed.Finished()) continue;
        ProgressOf(d.id) = resumed;
        const auto i = static_cast<std::size_t>(d.id - 1);
        sent_[i] = *d.finalSettings;
        CalResult& row = s_.calResults[i];
        row.backlight = static_cast<std::uint8_t>(d.finalSettings->backlight);
        row.rGain = static_cast<std::uint8_t>(d.finalSettings->gains[0]);
        row.gGain = static_cast<std::uint8_t>(d.finalSettings->gains[1]);
        row.bGain = static_cast<std::uint8_t>(d.finalSettings->gains[2]);
        if (d.outcome) {
            row.luminance = (*d.outcome)[0];
            row.x = (*d.outcome)[1];
            row.y = (*d.outcome)[2];
        }
    }
}

}  // namespace walltune
