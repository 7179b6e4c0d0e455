/*
 * Turns counts and measured paces into a bar position and a line of text for each long step of a
 * run. The estimates share one pattern: the pace per unit times the units left, plus any fixed
 * pauses still to come, scaled by waitScale. An absent pace travels as an empty optional into
 * Left, which then adds nothing to the line. MeasuringProgress and BacklightProgress can estimate
 * from fixed waits alone, so they give a time from the start.
 */
#include "run_progress.h"

#include <algorithm>
#include <cmath>

#include "app/state/measure_sequence.h"
#include "platform/number_text.h"

namespace walltune {
namespace {

std::string OfCount(const char* what, int id, int count) {
    return FormatText("%s: monitor %d of %d", what, id, count);
}

}  // namespace

std::string Left(std::optional<double> ms, const char* lead, const char* what) {
    if (!ms) return {};
    return lead + DurationText(*ms) + what;
}

std::string DurationText(double ms) {
    // Seconds round up, so 59.2 s reads "1 min 00 s", and a negative duration reads "0 s".
    const long long seconds = std::max(0LL, static_cast<long long>(std::ceil(ms / 1000.0)));
    if (seconds < 60) return FormatText("%lld s", seconds);
    if (seconds < 3600) return FormatText("%lld min %02lld s", seconds / 60, seconds % 60);
    // From an hour on, started minutes count in full: 3661 s becomes 62 minutes, "1 h 02 min".
    const long long minutes = (seconds + 59) / 60;
    return FormatText("%lld h %02lld min", minutes / 60, minutes % 60);
}

std::optional<double> Pace::MsPerUnit() const {
    if (!started_ || done_ == 0) return std::nullopt;
    // Time since the last finished unit is left out, so the average does not grow while a unit is
    // under way.
    return std::chrono::duration<double, std::milli>(last_ - start_).count() / done_;
}

Progress MeasuringProgress(int id, int readingsDone, double waitScale, std::optional<double> msPerReading,
                           double sinceLastMs) {
    const int left = kPatternSteps - readingsDone;
    // With 100 readings done, scale 1, 200 ms per reading and 1200 ms passed, this is 5000 + 200 -
    // 1200 = 4000 ms, shown as 4 s. A reading slower than the pace could push it below zero, hence
    // the clamp on the next line.
    const double ms = MeasurementWaitsLeftMs(readingsDone) * waitScale + left * msPerReading.value_or(0.0) - sinceLastMs;
    const auto seconds = static_cast<long long>(std::ceil(std::max(ms, 0.0) / 1000.0));
    return {readingsDone, kPatternSteps,
            FormatText("Monitor ID %d: pattern %d of %d, about %lld s left", id, std::min(readingsDone + 1, kPatternSteps),
                       kPatternSteps, seconds)};
}

Progress WallProgress(int measured, int count, double waitScale, std::optional<double> msPerDisplay) {
    std::optional<double> left;
    // The pauses fall between displays, so count displays have count - 1 of them, and all are
    // still ahead while the wall is being measured.
    if (msPerDisplay) left = *msPerDisplay * (count - measured) + (count - 1) * CalibrationTiming::kBacklightPauseMs * waitScale;
    return {measured, count, FormatText("%d of %d monitors measured", measured, count) + Left(left, "; about ", " left for the wall")};
}

Progress LaneProgress(int lane, int measured, int count, int meters, double waitScale, std::optional<double> msPerLane) {
    // Keeps the divisions below from dividing by zero.
    meters = std::max(meters, 1);
    // Lanes used so far plus lanes still needed, each rounded up. With 3 meters, 4 of 9 measured
    // gives 2 + 2 = 4 lanes; the lane number is the lower bound, so the text cannot show a lane
    // beyond the total.
    const int lanes = std::max(lane, (measured + meters - 1) / meters + (count - measured + meters - 1) / meters);
    std::optional<double> left;
    if (msPerLane) {
        const int lanesLeft = (count - measured + meters - 1) / meters;
        left = *msPerLane * lanesLeft + (count - 1) * CalibrationTiming::kBacklightPauseMs * waitScale;
    }
    return {measured, count,
            FormatText("Lane %d of %d: %d of %d monitors measured", lane, lanes, measured, count) +
                Left(left, "; about ", " left for the wall")};
}

Progress TransmissionProgress(int id, int count, double waitScale, std::optional<double> msPerDisplay) {
    std::optional<double> left;
    // Display `id` is still under way and counts as left: display 3 of 9 leaves 7, while the bar
    // stands at 2.
    if (msPerDisplay) left = *msPerDisplay * (count - id + 1) + (count - 1) * CalibrationTiming::kBacklightPauseMs * waitScale;
    return {id - 1, count, OfCount("Transmitting", id, count) + Left(left)};
}

Progress BacklightProgress(int id, int count, double waitScale, std::optional<double> msPerDisplay) {
    // Before a pace is known, one scaled backlight pause stands in for the time per display.
    const double each = msPerDisplay.value_or(CalibrationTiming::kBacklightPauseMs * waitScale);
    return {id - 1, count, OfCount("Backlights", id, count) + Left(each * (count - id + 1))};
}

Progress OutcomeProgress(int id, int count, std::optional<double> msPerDisplay) {
    std::optional<double> left;
    if (msPerDisplay) left = *msPerDisplay * (count - id + 1);
    return {id - 1, count, OfCount("Outcome measures", id, count) + Left(left)};
}

std::string IdsInWords(const std::vector<int>& ids) {
    std::string text;
    for (std::size_t k = 0; k < ids.size(); ++k) text += (k == 0 ? "" : k + 1 == ids.size() ? " and " : ", ") + std::to_string(ids[k]);
    return text;
}

Progress LaneOutcomeProgress(const std::vector<int>& reading, int done, int count, std::optional<double> msPerDisplay) {
    // With no display being read, the next unread one is named, held at count once all are done.
    if (reading.size() <= 1) return OutcomeProgress(reading.empty() ? std::min(done + 1, count) : reading.front(), count, msPerDisplay);
    std::optional<double> left;
    // Displays of one lane finish together, so what is left is counted from `done`, not from an
    // ID.
    if (msPerDisplay) left = *msPerDisplay * (count - done);
    return {done, count, FormatText("Outcome measures: monitors %s of %d", IdsInWords(reading).c_str(), count) + Left(left)};
}


}  // namespace walltune
