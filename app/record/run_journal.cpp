/*
 * Records a calibration run in two stores at once: one in memory, and the runs database on disk,
 * which may fail and be caught up later. Each event becomes a write function that is applied to
 * memory, then queued and flushed to disk in order. StartDisplay or Resume must come first, since
 * events without a run are dropped; only warm-up readings wait for one. Completed ends the run,
 * after which WriteReport reads from the database if it holds everything, else from memory. The
 * free functions move results between the engine's flat arrays and stored records, and turn stored
 * times into text.
 */
#include "run_journal.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "app/state/app_state.h"
#include "app/state/measure_sequence.h"
#include "app/record/report.h"
#include "engine/calculate_correction.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"

namespace walltune {
namespace {

// The tables lie in one flat array ordered by display, curve, channel and entry. IDs count from 1:
// with 2 curves of 256 entries, display 3 starts at 2 * 2 * 3 * 256 = 3072. An ID of 0 would wrap
// round to a huge index.
std::size_t LutStart(const AppState& s, int id) {
    const EngineParams& p = s.engineParams;
    return static_cast<std::size_t>(id - 1) * static_cast<std::size_t>(p.curveCount) * 3 *
           static_cast<std::size_t>(p.lutSize);
}

// Within a display each channel holds its white points side by side, so the next channel lies
// whitePointCount further on. With 4 white points, display 2 starts at 12 and its second channel
// at 16.
std::size_t GainStart(const AppState& s, int id) {
    return static_cast<std::size_t>(id - 1) * 3 * static_cast<std::size_t>(s.engineParams.whitePointCount);
}

// "2026/12/15 04:05" in local time, from a stored UTC time.
// A stored time as seconds since the epoch, or nothing.
std::optional<std::time_t> StoredTime(const std::string& stored) {
    std::tm utc{};
    // All six numbers must be read or the time counts as missing; whatever follows the seconds is
    // ignored.
    if (std::sscanf(stored.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec) != 6) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm takes the fields as UTC; mktime would take them as local time and shift the result by
    // the zone's offset.
    return timegm(&utc);
}

std::string LocalTimeText(const std::string& stored) {
    const std::optional<std::time_t> at = StoredTime(stored);
    // Text that does not parse is shown as it was stored rather than dropped.
    if (!at) return stored;
    const std::time_t when = *at;
    std::tm local{};
    localtime_r(&when, &local);
    return FormatText("%4d/%.2d/%.2d %.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min);
}

}  // namespace

// Luminance, names and indices are left out: a change in those alone does not count as a
// difference here. The comparison is exact, with no tolerance.
bool EngineTargetsDiffer(const RunTargets& a, const RunTargets& b) {
    return a.targetGamma != b.targetGamma || a.targetX != b.targetX || a.targetY != b.targetY;
}

std::vector<std::string> StoredWallNames() { return RunStore::WallNamesIn(RunDatabasePath()); }

// The age is put in front only once more than 24 hours have passed, in whole days rounded down: 47
// hours gives "1 day ago, on ...", 49 hours "2 days ago, on ...". A time that does not parse, or
// lies in the future, gets the plain "on ..." form.
std::string MeasuredWhen(const std::string& stored, std::time_t now) {
    const std::string on = "on " + LocalTimeText(stored);
    const std::optional<std::time_t> at = StoredTime(stored);
    if (!at || now - *at <= 24 * 60 * 60) return on;
    const long long days = (now - *at) / (24 * 60 * 60);
    return FormatText("%lld day%s ago, %s", days, days == 1 ? "" : "s", on.c_str());
}

// The values are matched to the fields of RunTargets by position, so a change to the order there
// must be made here too.
RunTargets CurrentTargets(const AppState& s) {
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

// Filled by position as well. FindInterrupted compares the result with a stored run's settings, so
// each value in it decides whether that run can be resumed.
RunEngineSettings CurrentEngineSettings(const AppState& s) {
    const EngineParams& p = s.engineParams;
    return {p.lutSize, p.curveBits, p.grayLevelCount, p.gainScale, p.offsetDefault, p.matchWindow, p.balanceWindow,
            p.blackRampLevel};
}

// Takes the first curve and the first white point of each channel, as copies, so later changes to
// the state do not reach the record. Readings, time and meter are left for ProcessedDisplay to
// fill in.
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

// The inverse of DisplayResultsOf, writing to the same first curve and first white point; the two
// must stay in step. The ID has to lie on the wall, as it is used as an index unchecked.
void RestoreDisplayResults(AppState& s, const StoredDisplay& d) {
    const auto lutSize = static_cast<std::size_t>(s.engineParams.lutSize);
    const std::size_t lut = LutStart(s, d.id), gain = GainStart(s, d.id);
    const auto nW = static_cast<std::size_t>(s.engineParams.whitePointCount);
    for (std::size_t c = 0; c < 3; ++c) {
        // Bounded by both sizes: a shorter stored table leaves the remaining entries as they were,
        // a longer one cannot run into the next channel.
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

// Takes each channel's reading at the top gray level of its ramp. Channel c fills elements 3c to
// 3c + 2, so the third channel's X, Y and Z land in 6, 7 and 8.
void RestorePrimaries(AppState& s, const StoredDisplay& d) {
    for (int c = 0; c < 3; ++c) {
        const StoredReading& top = d.readings[static_cast<std::size_t>(RampStep(c, kGrayLevelCount - 1))];
        const double xyz[3] = {top.X, top.Y, top.Z};
        for (int k = 0; k < 3; ++k) s.primaryXYZ[static_cast<std::size_t>(d.id - 1)][static_cast<std::size_t>(3 * c + k)] = xyz[k];
    }
}

std::string SaveFailureText(const std::string& reason) {
    return "WARNING : Measurements cannot be saved (" + reason +
           "). The calibration goes on: WallTune keeps them and saves them as soon as it can.";
}

std::string CompletedUnsavedText(const std::string& reason) {
    return "WARNING : The calibration is complete, but it could not be saved (" + reason +
           "). Its report is made from what this window holds: click Report before you close WallTune.";
}

RunJournal::RunJournal(AppState& state, OperatorMessages& messages) : s_(state), messages_(messages) {
    memory_.Open(":memory:");
}

RunJournal::~RunJournal() {
    quiet_ = true;  // the page is closing: one more try, without a word
    Flush();
}

// The write may run much later than this call, and once per store, so it must own copies of its
// values. It takes the run's number as an argument because the two stores may number the same run
// differently, and the database's number may not exist yet.
void RunJournal::Keep(Write write) {
    if (!header_ && !run_) return;  // no run begun: nothing to keep
    if (memoryRun_) write(memory_, *memoryRun_);
    pending_.push_back(std::move(write));
    Flush();
}

// Brings the database up to date: open it, begin the run, play the queue, then add the warm-ups.
// Any failure stops there and leaves the rest owed, and the next event tries again from that
// point.
bool RunJournal::Flush() {
    if (!header_ && !run_) return true;
    // A standing warning keeps the flush going even when nothing is owed, so that it reaches the
    // end, where the warning is cleared.
    if (run_ && pending_.empty() && !warmUpsOwed_ && !warned_) return true;
    if (!store_.IsOpen() && !store_.Open(RunDatabasePath())) return Failing(store_.LastError());
    // Once it failed, a try waits for nobody's lock: the window stays
    // responsive; the end of the run, and the first try, wait as usual.
    store_.SetPatience(warned_ && !endOfRun_ ? 0 : kStorePatienceMs);
    // The run gets its database number only here, which can be long after StartDisplay. Until
    // BeginRun succeeds run_ stays empty and each flush tries again.
    if (!run_) {
        run_ = store_.BeginRun(*header_);
        if (!run_) return Failing(store_.LastError());
    }
    // A write leaves the queue only once it has succeeded, so order is kept across failures. If
    // the second of three fails, the first is gone and the next flush starts with the second.
    for (; !pending_.empty(); pending_.pop_front()) {
        if (!pending_.front()(store_, *run_)) return Failing(store_.LastError());
    }
    if (!FlushWarmUps()) return Failing(store_.LastError());
    if (warned_) {
        warned_ = false;
        if (!quiet_) messages_.ShowMessage(kSavedAgainText);
    }
    return true;
}

// Tells the operator once per outage: warned_ silences repeats until a flush gets through. It
// returns false so that callers can pass the result straight on.
bool RunJournal::Failing(const std::string& reason) {
    if (!warned_ && !quiet_ && !endOfRun_) messages_.ShowMessage(SaveFailureText(reason));
    warned_ = true;
    return false;
}

// Looks only at the latest run for this wall, and offers it if its end was never stored and it
// used the present engine settings. Runs that turn out empty or already finished are closed on the
// way instead of being offered.
std::optional<ResumeOffer> RunJournal::FindInterrupted() {
    if (!store_.IsOpen() && !store_.Open(RunDatabasePath())) return std::nullopt;  // told when the run writes
    const auto latest = store_.LatestRun(s_.hMonitors, s_.vMonitors, s_.modelIndex, s_.wallName);
    if (!latest || latest->end != RunEnd::kRunning || latest->engine != CurrentEngineSettings(s_)) return std::nullopt;
    const auto displays = store_.Displays(latest->id);
    int measured = 0;
    // Counts the unbroken series from monitor 1, which relies on the displays coming in ID order.
    // With 1, 2 and 4 stored it stops at 2, so the question reads "3 of ..." and continues with
    // monitor 3.
    while (measured < static_cast<int>(displays.size()) && displays[static_cast<std::size_t>(measured)].id == measured + 1 &&
           measured < s_.monitorCount) {
        ++measured;
    }
    ResumeOffer offer;
    std::string last;  // when the last display was measured
    for (const StoredDisplay& d : displays) {
        // IDs outside the present wall are neither offered nor counted.
        if (d.id < 1 || d.id > s_.monitorCount) continue;
        offer.ids.push_back(d.id);
        // Comparing as text finds the latest time, because the stored form runs from year down to
        // second in fixed widths.
        last = std::max(last, d.measured);
    }
    if (offer.ids.empty()) {
        store_.EndRun(latest->id, RunEnd::kAbandoned);  // nothing in it to continue
        return std::nullopt;
    }
    // Every display read for its outcome: the wall is calibrated, only the
    // run's end was not stored.
    const auto withOutcome = std::count_if(displays.begin(), displays.end(), [&](const StoredDisplay& d) {
        return d.id >= 1 && d.id <= s_.monitorCount && d.outcome && d.finalSettings;
    });
    if (withOutcome == s_.monitorCount) {
        store_.EndRun(latest->id, RunEnd::kCompleted);
        return std::nullopt;
    }
    offer.run = latest->id;
    offer.measured = measured;
    offer.allMeasured = static_cast<int>(offer.ids.size()) == s_.monitorCount;
    // Displays measured in lanes may leave gaps: the first one missing goes on.
    const bool gaps = static_cast<int>(offer.ids.size()) != measured;
    const std::string wall = s_.wallName.empty() ? "this wall" : "wall \"" + s_.wallName + "\"";
    const std::string when = MeasuredWhen(last, std::time(nullptr));
    // A run that finished displays in their visit has only the rest to do.
    offer.question = offer.allMeasured
                         ? FormatText(latest->visitTarget || withOutcome > 0
                                          ? "All %d monitors of %s were measured %s. Finish the calibration?"
                                                          : "All %d monitors of %s were measured %s. Transmit the results again?",
                                      s_.monitorCount, wall.c_str(), when.c_str())
                         : gaps ? FormatText("%d of %d monitors of %s were measured %s. Continue with monitor %d?",
                                             static_cast<int>(offer.ids.size()), s_.monitorCount, wall.c_str(), when.c_str(),
                                             measured + 1)
                                : FormatText("Monitors 1 to %d of %s were measured %s. Continue with monitor %d?", measured,
                                             wall.c_str(), when.c_str(), measured + 1);
    return offer;
}

// The wall's peak is that of its weakest display: reachable peaks of 480, 455 and 470 give 455.
std::optional<LastRunPeak> RunJournal::LastCompletedPeak() {
    if (!store_.IsOpen() && !store_.Open(RunDatabasePath())) return std::nullopt;
    const auto last = store_.LatestCompletedRun(s_.hMonitors, s_.vMonitors, s_.modelIndex, s_.wallName);
    if (!last) return std::nullopt;
    const auto displays = store_.Displays(last->id);
    if (displays.empty()) return std::nullopt;
    LastRunPeak peak;
    peak.luminance = displays.front().reachablePeak;
    for (const StoredDisplay& d : displays) peak.luminance = std::min(peak.luminance, d.reachablePeak);
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(peak.luminance > 0.0)) return std::nullopt;
    // The start stands in for a missing end time. If neither parses, the peak is still returned,
    // with its day not filled in.
    const std::optional<std::time_t> at = StoredTime(last->ended.empty() ? last->started : last->ended);
    if (at) {
        std::tm local{};
        localtime_r(&*at, &local);
        peak.day = FormatText("%4d-%.2d-%.2d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
    return peak;
}

void RunJournal::Abandon(const ResumeOffer& offer) {
    if (!store_.EndRun(offer.run, RunEnd::kAbandoned)) Failing(store_.LastError());
}

// Setting run_ directly makes Flush append to the stored run instead of beginning a new one, and
// makes later StartDisplay calls do nothing.
std::optional<StoredRun> RunJournal::Resume(const ResumeOffer& offer) {
    const auto header = store_.Run(offer.run);
    if (!header) return std::nullopt;
    run_ = offer.run;
    header_ = *header;
    // What is stored of the run so far is held in memory too, for a report
    // should the database fail from now on.
    if (memory_.IsOpen() && memory_.CopyFrom(store_)) memoryRun_ = offer.run;
    StoredRun taken{*header, {}};
    for (StoredDisplay& d : store_.Displays(offer.run)) {
        // Only the displays named in the offer are handed back, which keeps out IDs that are not
        // on this wall.
        if (std::find(offer.ids.begin(), offer.ids.end(), d.id) != offer.ids.end()) taken.displays.push_back(std::move(d));
    }
    // Warm-ups read before the operator chose to resume have had no run to go to; they are written
    // to this one now.
    warmUpsOwed_ = true;
    Flush();
    return taken;
}

void RunJournal::TargetsChanged(const RunTargets& targets) {
    Keep([targets](RunStore& store, std::int64_t run) { return store.UpdateTargets(run, targets); });
}

// Can be called for every display: only the first call begins a run, so the header holds the
// settings as they were at that moment. Later changes of target go through TargetsChanged.
void RunJournal::StartDisplay() {
    if (header_ || run_) return;
    RunHeader header;
    header.started = StoreTimestamp();  // when it began, however late it is stored
    header.hMonitors = s_.hMonitors;
    header.vMonitors = s_.vMonitors;
    header.modelGroup = s_.modelIndex;
    header.modelName = s_.lastModelName;
    header.wallName = s_.wallName;
    header.targets = CurrentTargets(s_);
    header.engine = CurrentEngineSettings(s_);
    header_ = header;
    // The memory run begins at once, whatever the state of the database, so the events that follow
    // are held there from the start.
    if (memory_.IsOpen()) memoryRun_ = memory_.BeginRun(header);
    MirrorWarmUps();
    warmUpsOwed_ = true;
    Flush();
}

// Call it after the engine has processed the display, since it copies the results out of the state
// as they stand.
StoredDisplay ProcessedDisplay(const AppState& s, const DisplayReadings& readings) {
    StoredDisplay d = DisplayResultsOf(s, readings.id);
    d.measured = StoreTimestamp();  // now, however late it is stored
    d.readings = readings.readings;
    d.meter = readings.meter;
    return d;
}

void RunJournal::DisplayProcessed(const StoredDisplay& d) {
    Keep([d](RunStore& store, std::int64_t run) { return store.SaveDisplay(run, d); });
}

void RunJournal::Transmitted(int id, bool ok, const std::array<int, 3>& gains) {
    Keep([=](RunStore& store, std::int64_t run) { return store.SaveTransmission(run, id, ok, gains); });
}

void RunJournal::BacklightSent(int id, const FinalSettings& holds) {
    Keep([=](RunStore& store, std::int64_t run) { return store.SaveBacklight(run, id, holds.backlight, holds.gains); });
}

void RunJournal::OutcomeRead(int id, float Y, float x, float y, bool trimmed, const FinalSettings& holds, const ReadBy& by) {
    // Taken now and captured, so a write delayed by a failing database still carries the time of
    // the reading.
    const std::string taken = StoreTimestamp();
    Keep([=](RunStore& store, std::int64_t run) { return store.SaveOutcome(run, id, Y, x, y, !trimmed, holds, by, taken); });
}

void RunJournal::TrimRound(int id, const StoredTrimRound& round) {
    const std::string taken = StoreTimestamp();
    Keep([=](RunStore& store, std::int64_t run) { return store.SaveTrimRound(run, id, round, taken); });
}

// Returns true only when the end and everything before it are in the database, or when there was
// no run. After a failure it can be called again.
bool RunJournal::Completed() {
    if (!header_ && !run_) return true;
    if (completed_ && AllStored()) return true;  // ended already
    const std::string ended = StoreTimestamp();
    Write end = [ended](RunStore& store, std::int64_t run) { return store.EndRun(run, RunEnd::kCompleted, ended); };
    if (memoryRun_) end(memory_, *memoryRun_);
    // Queued here rather than through Keep, because Keep would flush before endOfRun_ is set and
    // the operator would get the wrong message.
    pending_.push_back(std::move(end));
    // Still written to: an outcome pass after all (its box ticked again).
    completed_ = run_ ? run_ : memoryRun_;
    endOfRun_ = true;  // a failure now is told by the word at the end
    const bool stored = Flush();
    endOfRun_ = false;
    if (stored) {
        // The flush may have only now begun the run in the database, so its number replaces the
        // memory run's.
        completed_ = run_;
        return true;
    }
    // Failing stays silent during the end of the run, so this is where the operator hears of it,
    // once however often Completed is called.
    if (!quiet_ && !unsavedTold_) messages_.ShowMessage(CompletedUnsavedText(store_.LastError()));
    unsavedTold_ = true;
    return false;
}

void RunJournal::VisitTarget(double luminance) {
    Keep([=](RunStore& store, std::int64_t run) { return store.SaveVisitTarget(run, luminance); });
}

// The three lists grow together, one entry per warm-up. A number of 0 means the database has not
// given this warm-up one yet.
void RunJournal::WarmUpStarted() {
    warmUps_.emplace_back();
    warmUpsWritten_.push_back(0);
    warmUpNumbers_.push_back(0);
}

// Readings are kept even before a run begins. Without a preceding WarmUpStarted the first reading
// opens a warm-up itself.
void RunJournal::WarmUpReading(const WarmUpPoint& point) {
    if (warmUps_.empty()) WarmUpStarted();
    warmUps_.back().push_back(point);
    MirrorWarmUps();
    warmUpsOwed_ = true;
    Flush();
}

// The counterpart of FlushWarmUps for the memory store, with its own numbers and counts since the
// two stores progress separately. The lists are resized here because warm-ups may have started
// before the memory run did.
void RunJournal::MirrorWarmUps() {
    if (!memoryRun_) return;
    memoryWarmUpNumbers_.resize(warmUps_.size(), 0);
    memoryWarmUpsWritten_.resize(warmUps_.size(), 0);
    for (std::size_t k = 0; k < warmUps_.size(); ++k) {
        // In memory each warm-up of this page is numbered after the run's own.
        if (memoryWarmUpNumbers_[k] == 0 && memoryWarmUpsWritten_[k] < warmUps_[k].size()) {
            memoryWarmUpNumbers_[k] = memory_.LastWarmUp(*memoryRun_) + 1;
        }
        for (; memoryWarmUpsWritten_[k] < warmUps_[k].size(); ++memoryWarmUpsWritten_[k]) {
            memory_.SaveWarmUpReading(*memoryRun_, memoryWarmUpNumbers_[k], warmUps_[k][memoryWarmUpsWritten_[k]]);
        }
    }
}

bool RunJournal::FlushWarmUps() {
    if (!run_) return true;
    for (std::size_t k = 0; k < warmUps_.size(); ++k) {
        // A warm-up without readings is passed over here too, so it uses up no number.
        if (warmUpsWritten_[k] == warmUps_[k].size()) continue;
        // Numbered after whatever the run holds, earlier pages' warm-ups included.
        if (warmUpNumbers_[k] == 0) warmUpNumbers_[k] = store_.LastWarmUp(*run_) + 1;
        // The count moves on only after a successful save. If the eighth of ten readings fails, it
        // stays at 7, the warm-ups remain owed, and the next flush resumes with the eighth under
        // the same number.
        for (; warmUpsWritten_[k] < warmUps_[k].size(); ++warmUpsWritten_[k]) {
            if (!store_.SaveWarmUpReading(*run_, warmUpNumbers_[k], warmUps_[k][warmUpsWritten_[k]])) return false;
        }
    }
    warmUpsOwed_ = false;
    return true;
}

// Needs Completed to have been called, though not to have succeeded: a run that could not be saved
// can still be reported from memory. `problem` must not be null, as it is written to directly.
bool RunJournal::WriteReport(const std::string& path, std::string* problem) {
    if (!completed_) {
        *problem = "no run was completed here";
        return false;
    }
    // The database serves only when nothing is still waiting to be written; otherwise its report
    // would lack the latest results.
    if (run_ && AllStored()) return WriteRunReport(*run_, path, {}, problem);
    if (!memoryRun_) {
        *problem = "the run is not held in memory";
        return false;
    }
    return WriteRunReport(memory_, *memoryRun_, path, {}, problem);
}

}  // namespace walltune
