// The stages a display goes through while a meter sits on it, written once
// for the seats of a lane: one meter is a lane of one. The patterns, read by
// every seat's meter at once; the engine run of each display measured; the
// outcome white, read and trimmed display by display. What differs with one
// meter is how a failure ends the stage: with several meters it costs only
// that display (its seat is let go, the others go on), with one the stage
// stops and the display is asked for again.

#include <algorithm>
#include <chrono>

#include "app/state/app_state.h"
#include "app/run/calibration_run.h"
#include "app/state/operator_texts.h"
#include "app/run/process_display.h"
#include "app/run/run_step.h"
#include "app/store/run_store.h"
#include "display_link/display_commands.h"
#include "engine/calculate_correction.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"

namespace walltune {

using run_steps::After;
using run_steps::Busy;
using run_steps::kWhite;

void CalibrationRun::SeatOneMeter(int id) {
    seats_.clear();
    LaneSeat seat{static_cast<std::size_t>(std::max(s_.referenceMeter, 0)), LaneDecoder(1), id, {}};
    seats_.push_back(std::move(seat));
    laneDisplays_ = {id};
}

std::optional<MeterMatrix> CalibrationRun::MatchOf(std::size_t meter) const {
    if (meter >= matches_.size()) return std::nullopt;
    return matches_[meter];
}

std::string CalibrationRun::MeterSerial(std::size_t meter) const {
    return meter < s_.meters.size() ? s_.meters[meter].serial : std::string();
}

std::vector<MeterLink*> CalibrationRun::SeatLinks() {
    std::vector<MeterLink*> links;
    for (const LaneSeat& seat : seats_) links.push_back(&LinkOf(seat.meter));
    return links;
}

std::optional<std::string> CalibrationRun::SeatsLine() const {
    if (!DropsSeats()) return std::nullopt;  // one meter: the stage's caller says it
    return LaneMeasuringLine();
}

// --- The patterns ---

RunStep CalibrationRun::BeginMeasurement() {
    if (!KeepFoundSeats()) {
        if (!DropsSeats()) {
            ClearLane();
            RunStep step;
            step.pattern = RunStep::Pattern::kClose;
            step.message = kMonitorFailure;
            return step;
        }
        ClearLane();
        return AskAgain(FirstOfNextLane(), false, kMonitorFailure);
    }
    for (std::size_t i = seats_.size(); i-- > 0;) {
        LaneSeat& seat = seats_[i];
        const int id = seat.display;
        if (!ReadyForPatterns(id)) {
            if (!DropsSeats()) {
                ClearLane();
                RunStep step;
                step.pattern = RunStep::Pattern::kClose;
                step.message = MonitorFailureText(s_, id);
                return step;
            }
            DropLaneSeat(i, DisplayLostText(id));
            continue;
        }
        seat.readings = DisplayReadings{};
        seat.readings.id = id;
        if (DropsSeats()) seat.readings.meter = MeterSerial(seat.meter);
    }
    laneDisplays_.clear();
    for (const LaneSeat& seat : seats_) laneDisplays_.push_back(seat.display);
    if (seats_.empty()) {
        const std::string why = laneNote_;
        ClearLane();
        return AskAgain(FirstNotMeasured(), false, why);
    }
    patternsRead_ = 0;
    journal_.StartDisplay();
    phase_ = Phase::kMeasuring;
    RunStep step = After(SequenceStep(0).waitMs);
    step.pattern = RunStep::Pattern::kShow;
    step.colour = PatternColour(0);
    step.status = SeatsLine();
    step.executeEnabled = false;
    return step;
}

RunStep CalibrationRun::MeasurementTick() {
    const int step = patternsRead_;
    const Pace::Clock::time_point asked = ClockNow();
    const std::vector<LaneReading> readings = ReadMetersAtOnce(SeatLinks());
    lastReadingAt_ = ClockNow();
    readingPace_.Add(lastReadingAt_ - asked);
    const std::string taken = StoreTimestamp();
    // A meter that fails, or whose readings cannot come from one steady
    // sensor on its display, costs that display: with several meters only
    // that one, the others go on.
    for (std::size_t i = seats_.size(); i-- > 0;) {
        LaneSeat& seat = seats_[i];
        const LaneReading& r = readings[i];
        const int id = seat.display;
        if (!r.messages.empty()) messages_.ShowMessage(r.messages);
        if (!r.ok) {
            if (!DropsSeats()) return MeterFailedWhileMeasuring();
            meterDown_[seat.meter] = true;
            DropLaneSeat(i, MeterLostText(MeterSerial(seat.meter), id));
            continue;
        }
        FileReading(seat.readings, step, r.raw, MatchOf(seat.meter), taken);
        const SensorFault fault = SteadySensor(StepLuminances(seat.readings));
        if (fault == SensorFault::kNone) continue;
        if (!DropsSeats()) return SensorMoved(fault);
        DropLaneSeat(i, SensorFaultText(id, fault));
    }
    if (seats_.empty()) {
        phase_ = Phase::kIdle;
        RunStep again = StartLane(laneNote_);
        if (again.pattern == RunStep::Pattern::kKeep) again.pattern = RunStep::Pattern::kShow;
        return again;
    }
    const int next = patternsRead_ = step + 1;
    if (next >= kPatternSteps) {
        RunStep done = Busy();
        done.pattern = RunStep::Pattern::kClose;
        if (DropsSeats()) {
            RestoreSeatDisplays();
            phase_ = Phase::kProcessing;
            done.status = "Processing";
        } else {
            // One display: given back once its pattern is down.
            phase_ = Phase::kRestoring;
        }
        return done;
    }
    if (SequenceStep(next).backlight != SequenceStep(step).backlight) {
        for (const LaneSeat& seat : seats_) AdjustBacklight(line_.Now(), seat.display, SequenceStep(next).backlight);
    }
    RunStep more = After(SequenceStep(next).waitMs);
    more.pattern = RunStep::Pattern::kShow;
    more.colour = PatternColour(next);
    more.status = SeatsLine();
    return more;
}

RunStep CalibrationRun::MeterFailedWhileMeasuring() {
    // The display gets back what it held; Execute connects the meter again
    // and measures it from its first pattern.
    phase_ = Phase::kIdle;
    s_.meterConnected = 0;
    RestoreSeatDisplays();
    ClearLane();
    RunStep failed;
    failed.pattern = RunStep::Pattern::kClose;
    failed.message = RunReadFailureText(ReferenceLink(s_));
    failed.messageFirst = true;
    failed.status = MeasurementFailureStatus();
    failed.executeEnabled = true;
    return failed;
}

RunStep CalibrationRun::SensorMoved(SensorFault fault) {
    // Nothing of the display is filed or stored; it is asked for again.
    const int id = seats_.front().display;
    RestoreSeatDisplays();
    DropReadings();
    ClearLane();
    phase_ = Phase::kIdle;
    const std::string text = SensorFaultText(id, fault);
    if (s_.handsFreeEnabled == 1) return StartSignal(id, false, text);
    return AskAgain(id, false, text);
}

void CalibrationRun::RestoreSeatDisplays() {
    for (const LaneSeat& seat : seats_) RestoreMeasuredDisplay(seat.display);
}

void CalibrationRun::DropReadings() {
    for (LaneSeat& seat : seats_) seat.readings = DisplayReadings{};
    patternsRead_ = 0;
}

// --- The engine ---

std::vector<std::string> CalibrationRun::ProcessSeats() {
    std::vector<std::string> refused;
    for (const LaneSeat& seat : seats_) {
        const int id = seat.display;
        const int result = ProcessDisplayMeasurements(s_, id, seat.readings);
        if (result != kEngineDone) {
            // Nothing was filed: the display is measured again.
            refused.push_back(EngineRefusalText(result, id));
            continue;
        }
        journal_.DisplayProcessed(ProcessedDisplay(s_, seat.readings));
        ProgressOf(id).measured = true;
        displayPace_.Done(ClockNow());
    }
    return refused;
}

// --- The outcome white ---

RunStep CalibrationRun::BeginOutcome() {
    if (!KeepFoundSeats()) {
        const int id = DropsSeats() ? FirstOfNextLane() : seats_.front().display;
        ClearLane();
        return AskAgain(id, true, kMonitorFailure);
    }
    laneDisplays_.clear();
    for (std::size_t i = seats_.size(); i-- > 0;) {
        const int id = seats_[i].display;
        // A trim round an earlier undo could not take back goes first: the
        // reading is of what the run sent.
        if (!UndoTrim(id)) {
            if (!DropsSeats()) {
                ClearLane();
                return AskAgain(id, true, kMonitorFailure);
            }
            DropLaneSeat(i, DisplayLostText(id));
            continue;
        }
        TrimOf(id) = StartTrim(id);
        DimmingOffForOutcome(id);
    }
    for (const LaneSeat& seat : seats_) laneDisplays_.push_back(seat.display);
    if (seats_.empty()) {
        const std::string why = laneNote_;
        ClearLane();
        return AskAgain(FirstOfNextLane(), true, why);
    }
    phase_ = Phase::kOutcome;
    RunStep step = After(CalibrationTiming::kOutcomeSettleMs, RunStep::Next::kPause);
    step.pattern = RunStep::Pattern::kShow;
    step.colour = kWhite;
    step.status = SeatsLine();
    step.executeEnabled = false;
    return step;
}

std::optional<std::vector<StoredTrimRound>> CalibrationRun::ReadWhites() {
    const int count = s_.trimEnabled == 1 ? kTrimReadings : 1;
    std::vector<Tristimulus3> sum(seats_.size()), rawSum(seats_.size());
    std::vector<std::array<float, 3>> only(seats_.size());
    std::vector<bool> lost(seats_.size(), false);
    for (int n = 0; n < count; ++n) {
        std::vector<std::size_t> reading;
        std::vector<MeterLink*> links;
        for (std::size_t i = 0; i < seats_.size(); ++i) {
            if (lost[i]) continue;
            reading.push_back(i);
            links.push_back(&LinkOf(seats_[i].meter));
        }
        if (links.empty()) break;
        const std::vector<LaneReading> got = ReadMetersAtOnce(links);
        for (std::size_t j = 0; j < got.size(); ++j) {
            const std::size_t i = reading[j];
            if (!got[j].messages.empty()) messages_.ShowMessage(got[j].messages);
            if (!got[j].ok) {
                if (!DropsSeats()) return std::nullopt;
                lost[i] = true;
                continue;
            }
            only[i] = got[j].Yxy;
            // In double from Y, x, y as the meter gave them, for one meter
            // and several alike.
            const Tristimulus3 raw = XYZFromYxy(got[j].Yxy[0], got[j].Yxy[1], got[j].Yxy[2]);
            const std::optional<MeterMatrix> match = MatchOf(seats_[i].meter);
            const Tristimulus3 xyz = match ? Apply(*match, raw) : raw;
            for (std::size_t k = 0; k < 3; ++k) {
                sum[i][k] += xyz[k];
                rawSum[i][k] += raw[k];
            }
        }
    }
    std::vector<StoredTrimRound> whites(seats_.size());
    for (std::size_t i = 0; i < seats_.size(); ++i) {
        const OutcomeTrim& trim = TrimOf(seats_[i].display);
        const std::optional<MeterMatrix> match = MatchOf(seats_[i].meter);
        // One reading of the reference is kept as the meter gave it.
        const std::array<float, 3> white = count == 1 && !match ? only[i] : MeanYxy(sum[i], count);
        whites[i] = {trim.round, trim.sent.backlight, trim.sent.gains, white[0], white[1], white[2], trim.sent.limited, {}};
        // Kept as the meter gave it beside its correction.
        if (DropsSeats()) whites[i].by.meter = MeterSerial(seats_[i].meter);
        if (match) whites[i].by.raw = MeanYxy(rawSum[i], count);
    }
    for (std::size_t i = seats_.size(); i-- > 0;) {
        if (!lost[i]) continue;
        meterDown_[seats_[i].meter] = true;
        const int id = seats_[i].display;
        DropLaneSeat(i, MeterLostText(MeterSerial(seats_[i].meter), id));
        whites.erase(whites.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return whites;
}

RunStep CalibrationRun::OutcomeTick() {
    const std::optional<std::vector<StoredTrimRound>> whites = ReadWhites();
    if (!whites) {
        s_.meterConnected = 0;
        return OutcomeFailed(RunReadFailureText(ReferenceLink(s_)));
    }
    // Each display in its own rounds: the displays done leave the lane, the
    // others get their next settings and are read again together.
    for (std::size_t i = seats_.size(); i-- > 0;) {
        const int id = seats_[i].display;
        const StoredTrimRound& reading = (*whites)[i];
        std::optional<StoredTrimRound> done;
        if (s_.trimEnabled != 1) {
            done = reading;
        } else {
            journal_.TrimRound(id, reading);
            OutcomeTrim& trim = TrimOf(id);
            const std::optional<TrimSettings> next = NextTrimRound(id, reading);
            // Done: the best round stays on the display.
            const TrimSettings keep = next ? *next : TrimSettings{trim.best->backlight, trim.best->gains, trim.best->limited};
            const bool change = keep.backlight != trim.sent.backlight || keep.gains != trim.sent.gains;
            if (change && !SendTrim(id, keep)) {
                if (!DropsSeats()) return OutcomeFailed(kMonitorFailure);
                DropLaneSeat(i, DisplayLostText(id));
                continue;
            }
            if (next) ++trim.round;
            else done = *trim.best;
        }
        if (!done) continue;
        FileOutcome(id, *done);
        seats_.erase(seats_.begin() + static_cast<std::ptrdiff_t>(i));
        laneDisplays_.erase(std::remove(laneDisplays_.begin(), laneDisplays_.end(), id), laneDisplays_.end());
        if (!DropsSeats()) return OutcomeDone();
    }
    if (!seats_.empty()) {
        // Another round: the new settings, a settle, and a reading.
        RunStep step = After(kTrimSettleMs, RunStep::Next::kPause);
        step.status = SeatsLine();
        step.refreshList = DropsSeats();
        return step;
    }
    return LaneOutcomeDone();
}

RunStep CalibrationRun::OutcomeFailed(const std::string& message) {
    // Nothing is recorded; the same display is measured again.
    const int id = seats_.empty() ? outcomeId_ : seats_.front().display;
    for (const LaneSeat& seat : seats_) GiveBackOutcome(seat.display);
    ClearLane();
    phase_ = Phase::kIdle;
    return AskAgain(id, true, message);
}

}  // namespace walltune
