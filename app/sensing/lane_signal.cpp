/*
 * Gives each display of a lane its own pattern of bright and dim slots, and works out from a
 * sensor's timed readings which display it sits on. Both sides share the slot clock and the code
 * length, so a change to the slot layout must be made in both. The decoder stores every reading
 * and judges afresh on each query, giving no answer when the evidence is thin or contradictory.
 */
#include "lane_signal.h"

#include <algorithm>
#include <cmath>

namespace walltune {

// The smallest number of bits that gives every place its own code, and at least one: 2 lanes take
// 1 bit, 3 take 2, 5 take 3.
int LaneCodeBits(int lanes) {
    int bits = 1;
    while ((1 << bits) < lanes) ++bits;
    return bits;
}

bool LaneLevelHigh(int lane, int lanes, int slot) {
    if (slot < kLaneStartSlots) return false;  // every display of the lane dims at once
    slot -= kLaneStartSlots;
    const int bits = LaneCodeBits(lanes);
    const int pair = slot / 2;
    // Highest bit first, starting over after the last. Place 2 of 3 has code 10: its first pair is
    // high then low, its second low then high, and the third pair repeats the first.
    const int bit = (lane >> (bits - 1 - pair % bits)) & 1;
    const bool first = slot % 2 == 0;
    return bit == 1 ? first : !first;
}

// floor puts a time before the start in slot -1; a bare cast would round it into slot 0.
int LaneSlotAt(double t, const LaneSignalTuning& tuning) { return static_cast<int>(std::floor(t / tuning.slotS)); }

LaneDecoder::LaneDecoder(int lanes, const LaneSignalTuning& tuning)
    : lanes_(std::max(lanes, 1)), bits_(LaneCodeBits(std::max(lanes, 1))), tuning_(tuning) {}

void LaneDecoder::Reading(double start, double end, double Y) {
    // Readings must come in time order, as Lane() takes the last one's end as the present.
    readings_.push_back({start, end, Y});
    if (Y >= tuning_.levels.displayLightY) seesLight_ = true;
}

bool LaneDecoder::SeesChange() const {
    const SignalTuning& t = tuning_.levels;
    double low = 0.0, high = 0.0;
    for (const ReadingAt& r : readings_) {
        // Dark readings are left out, so lifting the sensor off a display does not pass for a
        // change of level.
        if (r.Y < t.displayLightY) continue;
        low = low == 0.0 ? r.Y : std::min(low, r.Y);
        high = std::max(high, r.Y);
    }
    return low > 0.0 && high >= t.minRatio * low;
}

std::optional<double> LaneDecoder::Level(int slot) const {
    const double from = (slot + tuning_.settleShare) * tuning_.slotS;
    const double to = (slot + 1) * tuning_.slotS;
    double low = 0.0, high = 0.0, sum = 0.0;
    int n = 0;
    for (const ReadingAt& r : readings_) {
        // Only readings wholly inside the settled part of the slot count. With slots of 1 s and a
        // settleShare of 0.25, slot 3 takes those between 3.25 and 4 s.
        if (r.start < from || r.end > to) continue;
        low = n == 0 ? r.Y : std::min(low, r.Y);
        high = n == 0 ? r.Y : std::max(high, r.Y);
        sum += r.Y;
        ++n;
    }
    const SignalTuning& t = tuning_.levels;
    // One reading cannot show that the light was steady, so at least two are needed, and their
    // spread must stay within the tolerance.
    if (n < 2 || high - low > 2 * t.steadyShare * high + t.steadyFloorY) return std::nullopt;
    return sum / n;
}

std::optional<int> LaneDecoder::Bit(int pair) const {
    const std::optional<double> first = Level(kLaneStartSlots + 2 * pair), second = Level(kLaneStartSlots + 2 * pair + 1);
    if (!first || !second) return std::nullopt;
    const SignalTuning& t = tuning_.levels;
    const double high = std::max(*first, *second), low = std::min(*first, *second);
    if (high < t.displayLightY || high < t.minRatio * low) return std::nullopt;
    return *first > *second ? 1 : 0;
}

std::optional<int> LaneDecoder::Lane() const {
    if (readings_.empty()) return std::nullopt;
    // The last pairs whose both slots are over, as many as the rounds take,
    // wherever a round starts: pair p carries bit p % bits of the code.
    const int slotsDone = LaneSlotAt(readings_.back().end, tuning_) - kLaneStartSlots;
    const int pairsDone = slotsDone / 2;
    const int wanted = tuning_.rounds * bits_;
    if (pairsDone < wanted) return std::nullopt;
    std::vector<int> code(static_cast<std::size_t>(bits_), -1);
    // One display's light: its high levels alike, and its low ones. A sensor
    // moved from one display of the lane to another during these pairs could
    // spell a third's place; the levels of two displays seldom agree.
    std::vector<double> highs, lows;
    // With 3 places and 2 rounds, 4 pairs are wanted; if 5 are over, pairs 1 to 4 are read and
    // fill code positions 1, 0, 1, 0.
    for (int pair = pairsDone - wanted; pair < pairsDone; ++pair) {
        const std::optional<double> first = Level(kLaneStartSlots + 2 * pair), second = Level(kLaneStartSlots + 2 * pair + 1);
        if (!first || !second) return std::nullopt;
        highs.push_back(std::max(*first, *second));
        lows.push_back(std::min(*first, *second));
    }
    const SignalTuning& t = tuning_.levels;
    for (const std::vector<double>* levels : {&highs, &lows}) {
        const auto [low, high] = std::minmax_element(levels->begin(), levels->end());
        if (*high - *low > 2 * t.steadyShare * *high + t.steadyFloorY) return std::nullopt;
    }
    for (int pair = pairsDone - wanted; pair < pairsDone; ++pair) {
        const std::optional<int> bit = Bit(pair);
        if (!bit) return std::nullopt;
        int& at = code[static_cast<std::size_t>(pair % bits_)];
        // -1 marks a bit not read yet; rounds that disagree on a bit void the whole result.
        if (at >= 0 && at != *bit) return std::nullopt;
        at = *bit;
    }
    int lane = 0;
    for (int bit : code) lane = lane << 1 | bit;
    // 3 places use 2 bits, which leaves code 11 without a display; reading it means an error, not
    // place 3.
    if (lane >= lanes_) return std::nullopt;
    return lane;
}

}  // namespace walltune
