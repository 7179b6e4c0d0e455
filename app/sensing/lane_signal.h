#pragma once
// Several displays signal at once, each so that a sensor's readings follow
// exactly one of them. Time is cut into slots from the signal's start; in
// every pair of slots each display is at the high level in one slot and at
// the low level in the other, so that every one of them keeps blinking, and
// which slot of the pair is high spells the display's lane number in
// binary, one bit a pair (high first: 1), most significant bit first, over
// and over. A sensor is on a lane's display when its last complete pairs,
// every bit once (or more times, as tuned), spell that lane with clear,
// steady levels.
// The code starts after a first slot in which every display of the lane is
// at the low level: they dim together, and the operator sees the lane.
// Plain functions of times and luminances: no devices, no clock.

#include <optional>
#include <vector>

#include "app/sensing/sensor_watch.h"

namespace walltune {

struct LaneSignalTuning {
    double slotS = 1.5;         // production seconds at one level
    double settleShare = 0.5;   // readings that start this far into a slot count for its level
    int rounds = 1;             // rounds (the bits once each) that must agree, the last ones read
    SignalTuning levels;        // the two levels, their ratio, what steady means, a display's light
};

inline constexpr int kLaneStartSlots = 1;

// The bits of a lane number when `lanes` displays signal (at least 1).
int LaneCodeBits(int lanes);
// Whether lane `lane`'s display is at the high level in slot `slot`.
bool LaneLevelHigh(int lane, int lanes, int slot);
// The slot that time `t` (seconds from the signal's start) falls in.
int LaneSlotAt(double t, const LaneSignalTuning& tuning);

// Reads one sensor's readings against the lane code.
class LaneDecoder {
public:
    LaneDecoder(int lanes, const LaneSignalTuning& tuning = {});
    // A reading from `start` to `end` (seconds from the signal's start) saw luminance `Y`.
    void Reading(double start, double end, double Y);
    // The lane whose code the last complete pairs spelled, or none.
    std::optional<int> Lane() const;
    // The sensor has taken readings in a display's light but follows no lane.
    bool SeesLight() const { return seesLight_; }
    // The sensor has seen a display's light change by the levels' ratio:
    // it sits on a blinking display (or was carried over the wall).
    bool SeesChange() const;

private:
    // The level of `slot` from its settled readings, when they agree.
    std::optional<double> Level(int slot) const;
    // The bit the pair `pair` spells, or none.
    std::optional<int> Bit(int pair) const;

    int lanes_;
    int bits_;
    LaneSignalTuning tuning_;
    struct ReadingAt {
        double start, end, Y;
    };
    std::vector<ReadingAt> readings_;
    bool seesLight_ = false;
};

}  // namespace walltune
