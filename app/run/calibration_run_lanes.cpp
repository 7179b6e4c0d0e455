// Several meters: the next displays, one for each meter, signal at once; each
// meter is given the display whose signal its readings follow; the patterns
// then run once for all of them, every meter reading each pattern at the
// same time, and each display goes through the engine and into the runs
// database as it would alone.

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/state/app_state.h"
#include "app/run/calibration_run.h"
#include "app/meters/meter_matching.h"
#include "app/state/operator_texts.h"
#include "app/run/process_display.h"
#include "app/run/run_step.h"
#include "app/store/run_store.h"
#include "display_link/display_commands.h"
#include "engine/calculate_correction.h"
#include "meter/meter_commands.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

namespace walltune {

using run_steps::After;
using run_steps::Busy;
using run_steps::kWhite;

namespace {

// The longest slot the lanes' code goes to for displays that fade slowly.
constexpr double kLongestLaneSlotS = 4.0;
// Whole codes signalled with no meter found before the slots are lengthened.
constexpr int kCodesBeforeLonger = 4;

double SecondsSince(Pace::Clock::time_point from, Pace::Clock::time_point at) {
    // Production seconds: the displays and the meters are scaled with everything else.
    return std::chrono::duration<double>(at - from).count() / TimingScale();
}

}  // namespace

MeterLink& CalibrationRun::LinkOf(std::size_t meter) {
    return meter < s_.meters.size() ? s_.meters[meter].link : s_.unlistedMeter;
}

bool CalibrationRun::OwedToLane(int id) const {
    return laneOutcome_ ? !ProgressOf(id).outcomeRead : !ProgressOf(id).measured;
}

int CalibrationRun::FirstOfNextLane() const {
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (OwedToLane(id)) return id;
    }
    return 0;
}

int CalibrationRun::FirstNotMeasured(int besides) const {
    for (int id = 1; id <= s_.monitorCount; ++id) {
        if (!ProgressOf(id).measured && id != besides) return id;
    }
    return 0;
}

std::string CalibrationRun::LoadMatches() {
    RunStore store;
    if (!store.Open(RunDatabasePath())) return MatchStoreProblem(store.LastError());
    const std::string refusal = UnmatchedMetersRefusal(s_, store);
    if (!refusal.empty()) return refusal;
    const std::string& reference = s_.meters[static_cast<std::size_t>(s_.referenceMeter)].serial;
    // Taken only whole: a meter left without its match would read uncorrected.
    std::vector<std::optional<MeterMatrix>> matches(s_.meters.size());
    for (std::size_t k = 0; k < s_.meters.size(); ++k) {
        if (static_cast<int>(k) == s_.referenceMeter) continue;
        const std::optional<MeterMatch> match = store.LatestMeterMatch(s_.meters[k].serial, reference);
        if (!match) return UnmatchedMeterText(s_.meters[k].serial);
        matches[k] = match->matrix;
    }
    matches_ = std::move(matches);
    meterDown_.assign(s_.meters.size(), false);
    return {};
}

std::vector<std::pair<int, std::string>> CalibrationRun::LaneMeters() const {
    std::vector<std::pair<int, std::string>> found;
    for (const LaneSeat& seat : seats_) {
        if (seat.display != 0 && seat.meter < s_.meters.size()) found.push_back({seat.display, s_.meters[seat.meter].serial});
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string CalibrationRun::LaneSignalLine() const { return LaneSignalText(laneNote_, laneOutcome_, laneDisplays_, LaneMeters()); }

std::string CalibrationRun::LaneMeasuringLine() const { return LaneMeasuringText(laneNote_, laneOutcome_, LaneMeters()); }

RunStep CalibrationRun::StartLane(const std::string& note) {
    laneNote_ = note;
    laneDisplays_.clear();
    laneBacklights_.clear();
    seats_.clear();
    const int first = FirstOfNextLane();
    if (matches_.size() != s_.meters.size() || meterDown_.size() != s_.meters.size()) {
        // An interrupted run taken up again goes on to its outcome pass
        // without an Execute: the matches are read here.
        if (const std::string refusal = LoadMatches(); !refusal.empty()) return AskAgain(first, laneOutcome_, refusal);
    }
    std::vector<std::size_t> up;
    for (std::size_t k = 0; k < s_.meters.size(); ++k) {
        if (!meterDown_[k]) up.push_back(k);
    }
    if (up.empty()) {
        s_.meterConnected = 0;
        RunStep failed = AskAgain(first, laneOutcome_, kMeterUnplugged);
        failed.status = MeasurementFailureStatus();
        return failed;
    }
    for (int id = first; id >= 1 && id <= s_.monitorCount && laneDisplays_.size() < up.size(); ++id) {
        if (OwedToLane(id)) laneDisplays_.push_back(id);
    }
    // A display still owed its backlight gets it before any signal.
    if (!PayOwedBacklight(0)) {
        ClearLane();
        return AskAgain(first, laneOutcome_, kMonitorFailure);
    }
    for (int id : laneDisplays_) {
        std::uint8_t backlight = 0;
        // Without its backlight a display could not be given it back: it does not signal.
        if (IsSupportedModel(line_.Now(), id) != 1 || GetBacklight(line_.Now(), id, &backlight) != 1) {
            ClearLane();
            return AskAgain(id, laneOutcome_, MonitorFailureText(s_, id));
        }
        laneBacklights_.push_back(backlight);
    }
    const int lanes = static_cast<int>(laneDisplays_.size());
    for (std::size_t k : up) seats_.push_back({k, LaneDecoder(lanes, laneTuning_), 0, {}});
    if (laneOutcome_) outcomeId_ = first;
    else displayId_ = first;
    laneSlot_ = -1;
    laneSent_ = false;
    laneStart_ = ClockNow();
    if (!lanePace_.Started()) lanePace_.Start(laneStart_);
    phase_ = Phase::kLaneSignalling;
    RunStep step = After(0);
    step.pattern = RunStep::Pattern::kShow;  // the whole wall lit: the signals stand out
    step.colour = kWhite;
    step.status = LaneSignalLine();
    step.executeEnabled = true;
    return step;
}

bool CalibrationRun::EndLaneSignal() {
    if (!laneSent_) return true;
    laneSent_ = false;
    bool all = true;
    for (std::size_t j = 0; j < laneDisplays_.size(); ++j) {
        if (AdjustBacklight(line_.Now(), laneDisplays_[j], laneBacklights_[j]) == 1) continue;
        owed_.push_back({laneDisplays_[j], laneBacklights_[j]});  // tried again before the next signal
        all = false;
    }
    return all;
}

RunStep CalibrationRun::LaneSignalTick() {
    const int lanes = static_cast<int>(laneDisplays_.size());
    const int slot = LaneSlotAt(SecondsSince(laneStart_, ClockNow()), laneTuning_);
    if (slot != laneSlot_) {
        const SignalTuning& levels = laneTuning_.levels;
        for (int j = 0; j < lanes; ++j) {
            const bool high = LaneLevelHigh(j, lanes, slot);
            if (laneSlot_ >= 0 && high == LaneLevelHigh(j, lanes, laneSlot_)) continue;
            laneSent_ = true;
            const int id = laneDisplays_[static_cast<std::size_t>(j)];
            if (AdjustBacklight(line_.Now(), id, high ? levels.highLevel : levels.lowLevel) != 1) {
                EndLaneSignal();
                ClearLane();
                return AskAgain(id, laneOutcome_, kMonitorFailure);
            }
        }
        laneSlot_ = slot;
    }
    std::vector<MeterLink*> links;
    for (const LaneSeat& seat : seats_) links.push_back(&LinkOf(seat.meter));
    const std::vector<LaneReading> readings = ReadMetersAtOnce(links);
    std::string lost;
    for (std::size_t i = seats_.size(); i-- > 0;) {
        LaneSeat& seat = seats_[i];
        const LaneReading& r = readings[i];
        if (!r.messages.empty()) messages_.ShowMessage(r.messages);
        if (!r.ok) {
            meterDown_[seat.meter] = true;
            lost += (lost.empty() ? "" : "\n") + MeterStoppedText(MeterSerial(seat.meter));
            continue;
        }
        seat.decoder.Reading(SecondsSince(laneStart_, r.start), SecondsSince(laneStart_, r.end), r.raw[1]);

    }
    if (!lost.empty()) {
        // A lane of one display a meter: it starts again with the meters left.
        const bool restored = EndLaneSignal();
        phase_ = Phase::kIdle;
        if (!restored) {
            ClearLane();
            return AskAgain(FirstOfNextLane(), laneOutcome_, kMonitorFailure);
        }
        return StartLane((laneNote_.empty() ? "" : laneNote_ + "\n") + lost);
    }
    // Each meter on the display whose code it reads; a display already held
    // by another meter is not given twice.
    std::vector<int> holder(laneDisplays_.size(), -1);
    for (std::size_t i = 0; i < seats_.size(); ++i) {
        const std::optional<int> lane = seats_[i].decoder.Lane();
        if (lane && seats_[i].display == laneDisplays_[static_cast<std::size_t>(*lane)]) holder[static_cast<std::size_t>(*lane)] = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < seats_.size(); ++i) {
        const std::optional<int> lane = seats_[i].decoder.Lane();
        if (lane && holder[static_cast<std::size_t>(*lane)] < 0) holder[static_cast<std::size_t>(*lane)] = static_cast<int>(i);
    }
    for (LaneSeat& seat : seats_) seat.display = 0;
    int found = 0;
    for (std::size_t j = 0; j < holder.size(); ++j) {
        if (holder[j] < 0) continue;
        seats_[static_cast<std::size_t>(holder[j])].display = laneDisplays_[j];
        ++found;
    }
    // A meter on a blinking display that spells nothing after several whole
    // codes: the displays may fade slower than a slot. The slots are
    // lengthened (for the rest of the run) and the code starts again.
    const bool unread = std::any_of(seats_.begin(), seats_.end(),
                                    [](const LaneSeat& seat) { return seat.display == 0 && seat.decoder.SeesChange(); });
    const int codeSlots = 2 * LaneCodeBits(lanes);
    if (found < lanes && unread && slot >= kLaneStartSlots + kCodesBeforeLonger * codeSlots &&
        laneTuning_.slotS * 2 <= kLongestLaneSlotS) {
        laneTuning_.slotS *= 2;
        for (LaneSeat& seat : seats_) seat.decoder = LaneDecoder(lanes, laneTuning_);
        laneStart_ = ClockNow();
        laneSlot_ = -1;
    }
    if (found < lanes || lanes == 0) {
        RunStep step = After(0);
        step.status = LaneSignalLine();
        return step;
    }
    if (!EndLaneSignal()) {
        ClearLane();
        return AskAgain(FirstOfNextLane(), laneOutcome_, kMonitorFailure);
    }
    RunStep measure = laneOutcome_ ? BeginOutcome() : BeginMeasurement();
    // The displays first get back to their own backlight.
    if (!measure.message) measure.waitMs += static_cast<int>(laneTuning_.slotS * laneTuning_.settleShare * 1000.0);
    return measure;
}

RunStep CalibrationRun::LaneExecute() {
    // The displays found so far are measured; the others wait for the next lane.
    const bool any = std::any_of(seats_.begin(), seats_.end(), [](const LaneSeat& seat) { return seat.display != 0; });
    const bool restored = EndLaneSignal();
    phase_ = Phase::kIdle;
    if (!restored) {
        ClearLane();
        return AskAgain(FirstOfNextLane(), laneOutcome_, kMonitorFailure);
    }
    if (!any) {
        ClearLane();
        return AskAgain(FirstOfNextLane(), laneOutcome_,
                        kNoSensorOnTheLane);
    }
    RunStep measure = laneOutcome_ ? BeginOutcome() : BeginMeasurement();
    if (!measure.message) measure.waitMs += static_cast<int>(laneTuning_.slotS * laneTuning_.settleShare * 1000.0);
    return measure;
}

void CalibrationRun::DropLaneSeat(std::size_t seat, const std::string& why) {
    const int id = seats_[seat].display;
    if (laneOutcome_) {
        GiveBackOutcome(id);  // what it does not take is tried again before its next reading
    } else {
        RestoreMeasuredDisplay(id);
    }
    laneNote_ += (laneNote_.empty() ? "" : "\n") + why;
    seats_.erase(seats_.begin() + static_cast<std::ptrdiff_t>(seat));
    laneDisplays_.erase(std::remove(laneDisplays_.begin(), laneDisplays_.end(), id), laneDisplays_.end());
}

void CalibrationRun::ClearLane() {
    laneDisplays_.clear();
    laneBacklights_.clear();
    seats_.clear();
}

bool CalibrationRun::KeepFoundSeats() {
    seats_.erase(std::remove_if(seats_.begin(), seats_.end(), [](const LaneSeat& seat) { return seat.display == 0; }), seats_.end());
    std::sort(seats_.begin(), seats_.end(), [](const LaneSeat& a, const LaneSeat& b) { return a.display < b.display; });
    laneNote_.clear();
    laneBacklights_.clear();  // given back already
    return PayOwedBacklight(0);
}

void CalibrationRun::EndLaneVisit() {
    visitOutcome_ = false;
    laneOutcome_ = false;
}

void CalibrationRun::AbandonLane() {
    switch (phase_) {
    case Phase::kLaneSignalling: EndLaneSignal(); break;
    case Phase::kMeasuring:
    case Phase::kRestoring:
        RestoreSeatDisplays();
        DropReadings();
        break;
    case Phase::kOutcome:
        for (const LaneSeat& seat : seats_) GiveBackOutcome(seat.display);
        break;
    default: break;
    }
    // A lane's visit broken off: its displays hold their tables, and are
    // read for their outcome with the rest of the wall.
    if (InLanes() && visitOutcome_) EndLaneVisit();
    ClearLane();
}

RunStep CalibrationRun::LaneProcessed(const std::vector<std::string>& refused) {
    std::string notes = laneNote_;
    for (const std::string& why : refused) notes += (notes.empty() ? "" : "\n") + why;
    ++lanesDone_;
    lanePace_.Done(ClockNow());
    if (VisitsNow()) {
        // Finished while the meters are on them: the displays the engine took.
        seats_.erase(std::remove_if(seats_.begin(), seats_.end(),
                                    [this](const LaneSeat& seat) { return !ProgressOf(seat.display).measured; }),
                     seats_.end());
        laneNote_ = notes;
        if (!seats_.empty()) {
            laneDisplays_.clear();
            for (const LaneSeat& seat : seats_) laneDisplays_.push_back(seat.display);
            phase_ = Phase::kVisitUpload;
            RunStep upload = Busy();
            upload.status = KeepSensorText(laneDisplays_, "transmitting data");
            upload.refreshList = true;
            return upload;
        }
    }
    return NextLane(notes);
}

RunStep CalibrationRun::NextLane(const std::string& notes) {
    ClearLane();
    phase_ = Phase::kIdle;
    const int first = FirstNotMeasured();
    if (first == 0) {
        allMeasured_ = true;
        RunStep transmit = StartTransmission();
        transmit.refreshList = true;
        return transmit;
    }
    RunStep next = StartLane(notes);
    next.refreshList = true;
    return next;
}

RunStep CalibrationRun::LaneOutcomeDone() {
    const std::string notes = laneNote_;
    if (visitOutcome_) {
        // The lane's visit is over: the next lane is measured.
        EndLaneVisit();
        return NextLane(notes);
    }
    ClearLane();
    phase_ = Phase::kIdle;
    if (FirstOfNextLane() == 0) return Completed();
    if (s_.verifyEnabled != 1) {
        // Unticked meanwhile: the run is complete as it stands, every display
        // holding what the run sent it.
        RunStep declined = OutcomeDeclined();
        declined.pattern = RunStep::Pattern::kClose;
        declined.refreshList = true;
        if (!declined.message) declined.status = "Calibration Completed";
        return declined;
    }
    RunStep next = StartLane(notes);
    next.refreshList = true;
    return next;
}

walltune::Progress CalibrationRun::LaneRunProgress() const {
    if (laneOutcome_) {
        // The displays of the lane read together, and the bar as each is in.
        int read = 0;
        for (int id = 1; id <= s_.monitorCount; ++id) read += ProgressOf(id).outcomeRead ? 1 : 0;
        std::vector<int> reading;
        for (int id : laneDisplays_) {
            if (!ProgressOf(id).outcomeRead) reading.push_back(id);
        }
        return LaneOutcomeProgress(reading, read, s_.monitorCount, outcomePace_.MsPerUnit());
    }
    int measured = 0;
    for (int id = 1; id <= s_.monitorCount; ++id) measured += ProgressOf(id).measured ? 1 : 0;
    int meters = 0;
    for (bool down : meterDown_) meters += down ? 0 : 1;
    walltune::Progress lane = LaneProgress(lanesDone_ + 1, measured, s_.monitorCount, meters, TimingScale(), lanePace_.MsPerUnit());
    if (phase_ != Phase::kMeasuring || laneDisplays_.empty()) return lane;
    // "Lane 2 of 3: pattern 12 of 101, about 23 s left"
    const double since =
        patternsRead_ == 0 ? 0.0 : std::chrono::duration<double, std::milli>(ClockNow() - lastReadingAt_).count();
    walltune::Progress p = MeasuringProgress(laneDisplays_.front(), patternsRead_, TimingScale(), readingPace_.MsPerReading(), since);
    const std::size_t colon = p.text.find(": ");
    const std::size_t head = lane.text.find(": ");
    if (colon != std::string::npos && head != std::string::npos) p.text = lane.text.substr(0, head) + p.text.substr(colon);
    return p;
}

}  // namespace walltune
