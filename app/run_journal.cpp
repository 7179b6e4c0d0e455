/*
 * Keeps the current calibration run in the run store, step by step, and copies engine results
 * between the flat arrays of the application state and one StoredDisplay per display. StartDisplay
 * begins a run unless one is set, Reading collects the display's readings in memory, and
 * DisplayProcessed saves them with the engine's results. The later calls update that display's
 * row, so it has to be saved first. After an interruption FindInterrupted builds an offer, which
 * goes to Resume or Abandon. Calls that add to the run do nothing while no run is set or once a
 * write has failed.
 */
#include "run_journal.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "app/app_state.h"
#include "app/calibration_run.h"
#include "app/process_display.h"
#include "engine/calculate_correction.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"

namespace walltune {
namespace {

// The tables lie flat, ordered by display, curve, color channel and entry, so one display takes
// curveCount * 3 * lutSize places. With 1 curve and 256 entries, display 3 starts at 2 * 1 * 3 *
// 256 = 1536. IDs count from 1; an ID of 0 would wrap around in the unsigned arithmetic.
std::size_t LutStart(const AppState& s, int id) {
    const EngineParams& p = s.engineParams;
    return static_cast<std::size_t>(id - 1) * static_cast<std::size_t>(p.curveCount) * 3 *
           static_cast<std::size_t>(p.lutSize);
}

// Gains and offsets share this layout: display, then channel, then white point. With 2 white
// points, display 3 starts at 2 * 3 * 2 = 12 and its channels lie 2 apart.
std::size_t GainStart(const AppState& s, int id) {
    return static_cast<std::size_t>(id - 1) * 3 * static_cast<std::size_t>(s.engineParams.whitePointCount);
}

// "2026/12/15 04:05" in local time, from a stored UTC time.
// A stored time as seconds since the epoch, or nothing.
std::optional<std::time_t> StoredTime(const std::string& stored) {
    std::tm utc{};
    // Reads the six fields up to the seconds and leaves the milliseconds and the Z behind. Fewer
    // than six numbers, as in an empty text, give nothing.
    if (std::sscanf(stored.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec) != 6) {
        return std::nullopt;
    }
    // A tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm takes the fields as UTC; mktime would take them as local time and shift the result by
    // the zone's offset.
    return timegm(&utc);
}

std::string LocalTimeText(const std::string& stored) {
    const std::optional<std::time_t> at = StoredTime(stored);
    // A text that cannot be read as a time is shown just as it was stored.
    if (!at) return stored;
    const std::time_t when = *at;
    std::tm local{};
    localtime_r(&when, &local);
    return FormatText("%4d/%.2d/%.2d %.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min);
}

// The tone curve and the white point are what the engine aims at.
bool EngineTargetsDiffer(const RunTargets& a, const RunTargets& b) {
    // Exact comparison works because SQLite keeps a double unchanged in a REAL column. The
    // luminance is left out: when it alone changed, Resume can take the stored results as they
    // are.
    return a.targetGamma != b.targetGamma || a.targetX != b.targetX || a.targetY != b.targetY;
}

}  // namespace

std::vector<std::string> StoredWallNames() { return RunStore::WallNamesIn(RunDatabasePath()); }

std::string MeasuredWhen(const std::string& stored, std::time_t now) {
    const std::string on = "on " + LocalTimeText(stored);
    const std::optional<std::time_t> at = StoredTime(stored);
    // Exactly 24 hours still counts as within the day, and so does a stored time later than now,
    // where the difference is negative.
    if (!at || now - *at <= 24 * 60 * 60) return on;
    // Whole days, rounded down: 47 hours give 1 day, 48 hours give 2 days.
    const long long days = (now - *at) / (24 * 60 * 60);
    return FormatText("%lld day%s ago, %s", days, days == 1 ? "" : "s", on.c_str());
}

RunTargets CurrentTargets(const AppState& s) {
    // The values fill RunTargets by position, so their order has to follow its fields.
    return {s.gammaIndex,
            s.targetGamma,
            s.colorTempIndex,
            s.colorTempNames[s.colorTempIndex],
            s.colorTempCodes[s.colorTempIndex],
            s.targetXY[0],
            s.targetXY[1],
            s.luminanceIndex,
            s.targetLuminance};
}

RunEngineSettings CurrentEngineSettings(const AppState& s) {
    const EngineParams& p = s.engineParams;
    // Filled by position as well. FindInterrupted turns down a run whose stored settings differ
    // from these.
    return {p.lutSize, p.curveBits, p.grayLevelCount, p.gainScale, p.offsetDefault, p.matchWindow, p.balanceWindow,
            p.blackRampLevel};
}

// Takes the tables of the first curve and the gains and offsets of the first white point. The
// measuring time stays empty, which makes SaveDisplay stamp the current time.
StoredDisplay DisplayResultsOf(const AppState& s, int id) {
    StoredDisplay d;
    d.id = id;
    const auto lutSize = static_cast<std::size_t>(s.engineParams.lutSize);
    const std::size_t lut = LutStart(s, id), gain = GainStart(s, id);
    const auto nW = static_cast<std::size_t>(s.engineParams.whitePointCount);
    for (std::size_t c = 0; c < 3; ++c) {
        const auto first = s.engineLut.begin() + static_cast<std::ptrdiff_t>(lut + c * lutSize);
        d.tables[c].assign(first, first + static_cast<std::ptrdiff_t>(lutSize));
        d.gains[c] = s.engineGains[gain + c * nW];
        d.offsets[c] = s.engineOffsets[gain + c * nW];
    }
    const auto i = static_cast<std::size_t>(id - 1);
    d.predictedPeak = s.correctedPeakY[i];
    d.reachablePeak = s.reachablePeakY[i];
    d.whiteYFull = s.whiteYFull[i];
    d.whiteYLow = s.whiteYLow[i];
    return d;
}

// The mirror of DisplayResultsOf: a value added to one has to be added to the other, or it is lost
// when a run is resumed.
void RestoreDisplayResults(AppState& s, const StoredDisplay& d) {
    const auto lutSize = static_cast<std::size_t>(s.engineParams.lutSize);
    const std::size_t lut = LutStart(s, d.id), gain = GainStart(s, d.id);
    const auto nW = static_cast<std::size_t>(s.engineParams.whitePointCount);
    for (std::size_t c = 0; c < 3; ++c) {
        // The shorter of the two lengths ends the copy, so a stored table of another size is not
        // read past its end. Entries beyond it keep their old values.
        for (std::size_t k = 0; k < lutSize && k < d.tables[c].size(); ++k) s.engineLut[lut + c * lutSize + k] = d.tables[c][k];
        s.engineGains[gain + c * nW] = d.gains[c];
        s.engineOffsets[gain + c * nW] = d.offsets[c];
    }
    const auto i = static_cast<std::size_t>(d.id - 1);
    s.correctedPeakY[i] = d.predictedPeak;
    s.reachablePeakY[i] = d.reachablePeak;
    s.whiteYFull[i] = d.whiteYFull;
    s.whiteYLow[i] = d.whiteYLow;
}

void RestorePrimaries(AppState& s, const StoredDisplay& d) {
    for (int c = 0; c < 3; ++c) {
        // The readings start with three ramps in a row, and the last level of each stands for its
        // primary. With N levels per ramp these are readings N - 1, 2N - 1 and 3N - 1.
        const StoredReading& top = d.readings[static_cast<std::size_t>(c * kGrayLevelCount + kGrayLevelCount - 1)];
        const double xyz[3] = {top.X, top.Y, top.Z};
        for (int k = 0; k < 3; ++k) s.primaryXYZ[static_cast<std::size_t>(d.id - 1)][static_cast<std::size_t>(3 * c + k)] = xyz[k];
    }
}

// Replays the readings in step order. No display ID goes with them, so Resume sets calMonitorId
// before it runs the engine.
void LoadReadings(AppState& s, const StoredDisplay& d) {
    for (int step = 0; step < kStoredReadings; ++step) {
        const StoredReading& r = d.readings[static_cast<std::size_t>(step)];
        const double reading[3] = {r.X, r.Y, r.Z};
        FileReading(s, step, reading);
    }
}

// Keeps references to both arguments, which must outlive the journal. The database stays closed
// until a call needs it.
RunJournal::RunJournal(AppState& state, OperatorMessages& messages) : s_(state), messages_(messages) {}

bool RunJournal::Writable() {
    // Comes first because the store can still be open after a failed write, and the next test
    // would then say yes.
    if (unusable_) return false;
    if (store_.IsOpen() || store_.Open(RunDatabasePath())) return true;
    WriteFailed();
    return false;
}

void RunJournal::WriteFailed() {
    if (unusable_) return;
    unusable_ = true;
    messages_.ShowMessage("WARNING : Measurements cannot be saved (" + store_.LastError() +
                          "). The calibration continues without them.");
}

std::optional<ResumeOffer> RunJournal::FindInterrupted() {
    if (!store_.IsOpen() && !store_.Open(RunDatabasePath())) return std::nullopt;  // told when the run writes
    const auto latest = store_.LatestRun(s_.hMonitors, s_.vMonitors, s_.modelIndex, s_.wallName);
    // The newest run alone decides: an older unfinished one is not offered behind a newer one that
    // ended.
    if (!latest || latest->end != RunEnd::kRunning || latest->engine != CurrentEngineSettings(s_)) return std::nullopt;
    const auto displays = store_.Displays(latest->id);
    // Counts the unbroken row of IDs from 1; Displays returns them in ID order. Displays 1, 2 and
    // 4 of a wall of 9 give measured = 2, three IDs in the offer and a question about continuing
    // with monitor 3.
    int measured = 0;
    while (measured < static_cast<int>(displays.size()) && displays[static_cast<std::size_t>(measured)].id == measured + 1 &&
           measured < s_.monitorCount) {
        ++measured;
    }
    ResumeOffer offer;
    std::string last;  // when the last display was measured
    for (const StoredDisplay& d : displays) {
        if (d.id < 1 || d.id > s_.monitorCount) continue;
        offer.ids.push_back(d.id);
        // The timestamps have a fixed width with the largest unit first, so comparing them as text
        // finds the latest.
        last = std::max(last, d.measured);
    }
    if (offer.ids.empty()) {
        store_.EndRun(latest->id, RunEnd::kAbandoned);  // nothing in it to continue
        return std::nullopt;
    }
    offer.run = latest->id;
    offer.measured = measured;
    // The IDs are distinct and within the wall, so an equal count means that no display is
    // missing.
    offer.allMeasured = static_cast<int>(offer.ids.size()) == s_.monitorCount;
    // Displays measured in lanes may leave gaps: the first one missing goes on.
    const bool gaps = static_cast<int>(offer.ids.size()) != measured;
    const std::string wall = s_.wallName.empty() ? "this wall" : "wall \"" + s_.wallName + "\"";
    const std::string when = MeasuredWhen(last, std::time(nullptr));
    // A run that finished displays in their visit has only the rest to do.
    offer.question = offer.allMeasured
                         ? FormatText(latest->visitTarget ? "All %d monitors of %s were measured %s. Finish the calibration?"
                                                          : "All %d monitors of %s were measured %s. Transmit the results again?",
                                      s_.monitorCount, wall.c_str(), when.c_str())
                         : gaps ? FormatText("%d of %d monitors of %s were measured %s. Continue with monitor %d?",
                                             static_cast<int>(offer.ids.size()), s_.monitorCount, wall.c_str(), when.c_str(),
                                             measured + 1)
                                : FormatText("Monitors 1 to %d of %s were measured %s. Continue with monitor %d?", measured,
                                             wall.c_str(), when.c_str(), measured + 1);
    return offer;
}

std::optional<LastRunPeak> RunJournal::LastCompletedPeak() {
    if (!store_.IsOpen() && !store_.Open(RunDatabasePath())) return std::nullopt;
    const auto last = store_.LatestCompletedRun(s_.hMonitors, s_.vMonitors, s_.modelIndex, s_.wallName);
    if (!last) return std::nullopt;
    const auto displays = store_.Displays(last->id);
    if (displays.empty()) return std::nullopt;
    LastRunPeak peak;
    peak.luminance = displays.front().reachablePeak;
    // The weakest display sets the limit for the wall: peaks of 410, 395 and 402 give 395.
    for (const StoredDisplay& d : displays) peak.luminance = std::min(peak.luminance, d.reachablePeak);
    // The negated form also turns down a NaN, which a test for <= 0.0 would let through.
    if (!(peak.luminance > 0.0)) return std::nullopt;
    // A run without an end time is dated by its start. If the text cannot be read as a time, the
    // day stays empty and the peak is still returned.
    const std::optional<std::time_t> at = StoredTime(last->ended.empty() ? last->started : last->ended);
    if (at) {
        std::tm local{};
        localtime_r(&*at, &local);
        peak.day = FormatText("%4d-%.2d-%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
    return peak;
}

void RunJournal::Abandon(const ResumeOffer& offer) {
    if (!store_.EndRun(offer.run, RunEnd::kAbandoned)) WriteFailed();
}

// Needs the store open, as FindInterrupted leaves it; otherwise no header is found and the result
// is 0.
int RunJournal::Resume(const ResumeOffer& offer, std::vector<int>* ids) {
    const auto header = store_.Run(offer.run);
    if (!header) return 0;
    run_ = offer.run;
    const RunTargets now = CurrentTargets(s_);
    const bool again = EngineTargetsDiffer(header->targets, now);
    reprocessed_ = again;
    int restored = 0;
    for (StoredDisplay& d : store_.Displays(offer.run)) {
        // The offer holds just the IDs within the wall. A stored ID beyond it would index past the
        // state's arrays.
        if (std::find(offer.ids.begin(), offer.ids.end(), d.id) == offer.ids.end()) continue;
        if (again) {
            // New targets: the stored readings go through the engine again.
            LoadReadings(s_, d);
            s_.calMonitorId = d.id;
            // An engine failure ends the loop. Displays redone so far keep their new results, and
            // the lower count keeps the run's old targets in its header.
            if (ProcessDisplayMeasurements(s_) != kEngineDone) break;
            StoredDisplay redone = DisplayResultsOf(s_, d.id);
            // SaveDisplay replaces the whole row, so the time, the readings and the meter are
            // carried over. What was sent and read with the old results goes with the old row.
            redone.measured = d.measured;
            redone.readings = d.readings;
            redone.meter = d.meter;
            if (!store_.SaveDisplay(offer.run, redone)) WriteFailed();
        } else {
            RestoreDisplayResults(s_, d);
            RestorePrimaries(s_, d);
        }
        ++restored;
        if (ids) ids->push_back(d.id);
    }
    // Stored results all follow the run's targets: only when every display
    // went through the engine again do the new targets become the run's.
    if (!(header->targets == now) && (!again || restored == static_cast<int>(offer.ids.size())) && !store_.UpdateTargets(offer.run, now)) {
        WriteFailed();
    }
    // Warm-ups taken before the resume had no run to go to; now they have.
    FlushWarmUps();
    return restored;
}

void RunJournal::StartDisplay() {
    // Cleared before the early return, so that a step missing from this display cannot show the
    // previous display's reading.
    readings_ = {};
    if (run_ || !Writable()) return;
    RunHeader header;
    header.hMonitors = s_.hMonitors;
    header.vMonitors = s_.vMonitors;
    header.modelGroup = s_.modelIndex;
    header.modelName = s_.lastModelName;
    header.wallName = s_.wallName;
    header.targets = CurrentTargets(s_);
    header.engine = CurrentEngineSettings(s_);
    run_ = store_.BeginRun(header);
    if (!run_) WriteFailed();
    FlushWarmUps();
}

void RunJournal::Reading(int step, float X, float Y, float Z) {
    // A step taken again overwrites its earlier reading; a step outside the range is dropped.
    if (step >= 0 && step < kStoredReadings) readings_[static_cast<std::size_t>(step)] = {X, Y, Z, StoreTimestamp(), std::nullopt};
}

void RunJournal::DisplayProcessed(int id) {
    if (!run_ || unusable_) return;
    StoredDisplay d = DisplayResultsOf(s_, id);
    d.readings = readings_;
    if (!store_.SaveDisplay(*run_, d)) WriteFailed();
}

void RunJournal::DisplayProcessed(const DisplayReadings& readings) {
    if (!run_ || unusable_) return;
    StoredDisplay d = DisplayResultsOf(s_, readings.id);
    // The lane's own readings are used because readings_ has room for one display at a time.
    d.readings = readings.readings;
    d.meter = readings.meter;
    if (!store_.SaveDisplay(*run_, d)) WriteFailed();
}

void RunJournal::Transmitted(int id, bool ok, const std::array<int, 3>& gains) {
    if (!run_ || unusable_) return;
    if (!store_.SaveTransmission(*run_, id, ok, gains)) WriteFailed();
}

void RunJournal::BacklightSent(int id, const FinalSettings& holds) {
    if (!run_ || unusable_) return;
    // Passing the gains makes the store write the final settings along with the backlight.
    if (!store_.SaveBacklight(*run_, id, holds.backlight, holds.gains)) WriteFailed();
}

void RunJournal::OutcomeRead(int id, float Y, float x, float y, bool trimmed, const FinalSettings& holds, const ReadBy& by) {
    if (!run_ || unusable_) return;
    // An outcome that no trim led to removes the trim rounds stored earlier for this display.
    if (!store_.SaveOutcome(*run_, id, Y, x, y, !trimmed, holds, by)) WriteFailed();
}

void RunJournal::TrimRound(int id, const StoredTrimRound& round) {
    if (!run_ || unusable_) return;
    if (!store_.SaveTrimRound(*run_, id, round)) WriteFailed();
}

void RunJournal::Completed() {
    if (!run_ || unusable_) return;
    if (!store_.EndRun(*run_, RunEnd::kCompleted)) WriteFailed();
    // Still written to: an outcome pass after all (its box ticked again).
    completed_ = run_;
}

void RunJournal::VisitTarget(double luminance) {
    if (!run_ || unusable_) return;
    // A stored value also changes the question of FindInterrupted from transmitting again to
    // finishing the calibration.
    if (!store_.SaveVisitTarget(*run_, luminance)) WriteFailed();
}

void RunJournal::WarmUpStarted() {
    // The three lists share one index per warm-up, so they have to grow together.
    warmUps_.emplace_back();
    warmUpsWritten_.push_back(0);
    warmUpNumbers_.push_back(0);
}

void RunJournal::WarmUpReading(const WarmUpPoint& point) {
    if (warmUps_.empty()) WarmUpStarted();
    warmUps_.back().push_back(point);
    FlushWarmUps();
}

void RunJournal::FlushWarmUps() {
    if (!run_ || unusable_) return;
    // Earlier warm-ups are visited too, since they may have waited for a run. One without readings
    // is skipped and takes no number.
    for (std::size_t k = 0; k < warmUps_.size(); ++k) {
        if (warmUpsWritten_[k] == warmUps_[k].size()) continue;
        // Numbered after whatever the run holds, earlier pages' warm-ups included.
        if (warmUpNumbers_[k] == 0) warmUpNumbers_[k] = store_.LastWarmUp(*run_) + 1;
        // The counter moves on after a successful save, so no reading is written twice. A warm-up
        // is written to its end before the next one takes a number, so LastWarmUp already counts
        // it: with 2 stored, two waiting ones become 3 and 4.
        for (; warmUpsWritten_[k] < warmUps_[k].size(); ++warmUpsWritten_[k]) {
            if (!store_.SaveWarmUpReading(*run_, warmUpNumbers_[k], warmUps_[k][warmUpsWritten_[k]])) {
                WriteFailed();
                return;
            }
        }
    }
}

std::optional<RunHeader> RunJournal::Header() {
    // Reading the run back still works after a failed write, as long as the store is open.
    if (!run_ || !store_.IsOpen()) return std::nullopt;
    return store_.Run(*run_);
}

std::vector<StoredDisplay> RunJournal::Displays() {
    if (!run_ || !store_.IsOpen()) return {};
    return store_.Displays(*run_);
}

}  // namespace walltune
