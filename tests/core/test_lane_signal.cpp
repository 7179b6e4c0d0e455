// The lane code: several displays signal at once and a sensor's readings tell
// which one it sits on; steady light, room light and a moving sensor tell none.

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/sensing/lane_signal.h"

using namespace walltune;

namespace {

constexpr double kReadingS = 0.25;  // a meter's time for one reading

// A sensor read every kReadingS for `seconds`; `light(t, slot)` gives Y.
template <typename Light>
std::optional<int> Decode(int lanes, double seconds, Light light, const LaneSignalTuning& tuning = {}) {
    LaneDecoder decoder(lanes, tuning);
    for (double t = 0.0; t + kReadingS <= seconds; t += kReadingS) {
        decoder.Reading(t, t + kReadingS, light(t, LaneSlotAt(t, tuning)));
    }
    return decoder.Lane();
}

// The light of lane `lane`'s display for a sensor on it: 250 cd/m² high, 80 low.
auto OnLane(int lane, int lanes) {
    return [lane, lanes](double, int slot) { return LaneLevelHigh(lane, lanes, slot) ? 250.0 : 80.0; };
}

}  // namespace

TEST(LaneSignal, EveryDisplayDimsFirstThenBlinksInEveryPair) {
    for (int lanes = 1; lanes <= 8; ++lanes) {
        for (int lane = 0; lane < lanes; ++lane) {
            EXPECT_FALSE(LaneLevelHigh(lane, lanes, 0));
            for (int pair = 0; pair < 12; ++pair) {
                const int first = kLaneStartSlots + 2 * pair;
                EXPECT_NE(LaneLevelHigh(lane, lanes, first), LaneLevelHigh(lane, lanes, first + 1)) << lanes << " " << lane;
            }
        }
    }
}

TEST(LaneSignal, ASensorOnAnyDisplayOfTheLaneIsFoundOnIt) {
    const LaneSignalTuning tuning;
    for (int lanes = 1; lanes <= 8; ++lanes) {
        const double codeS = (kLaneStartSlots + 2 * LaneCodeBits(lanes)) * tuning.slotS;
        for (int lane = 0; lane < lanes; ++lane) {
            SCOPED_TRACE(testing::Message() << lanes << " lanes, lane " << lane);
            // Not before every bit has been seen once ...
            EXPECT_FALSE(Decode(lanes, codeS - tuning.slotS, OnLane(lane, lanes)));
            // ... then that lane, and it stays that lane.
            EXPECT_EQ(Decode(lanes, codeS + kReadingS, OnLane(lane, lanes)), lane);
            EXPECT_EQ(Decode(lanes, 3.3 * codeS, OnLane(lane, lanes)), lane);
        }
    }
}

TEST(LaneSignal, ASensorArrivingLateIsFoundOnceItHasSeenTheCodeWhole) {
    const LaneSignalTuning tuning;
    const int lanes = 4, lane = 2;
    const double arrives = 4.1;  // in the middle of a pair
    auto late = [&](double t, int slot) { return t < arrives ? 3.0 + std::fmod(t, 1.0) : OnLane(lane, lanes)(t, slot); };
    EXPECT_FALSE(Decode(lanes, arrives + 2 * tuning.slotS, late));
    EXPECT_EQ(Decode(lanes, arrives + 6 * tuning.slotS, late), lane);
}

TEST(LaneSignal, LightThatDoesNotFollowACodeIsNoLane) {
    struct Case {
        const char* what;
        double (*light)(double, int);
    };
    const Case cases[] = {
        {"a display that does not signal", [](double, int) { return 250.0; }},
        {"the room", [](double t, int) { return 3.0 * (1.0 + 0.2 * std::sin(7.0 * t)); }},
        {"a sensor sliding over the wall", [](double t, int) { return 80.0 + 170.0 * std::fabs(std::sin(1.3 * t)); }},
        {"a display whose levels are too close", [](double, int slot) { return LaneLevelHigh(1, 2, slot) ? 110.0 : 100.0; }},
        {"two displays' light at once", [](double, int slot) {
             return (LaneLevelHigh(0, 2, slot) ? 125.0 : 40.0) + (LaneLevelHigh(1, 2, slot) ? 125.0 : 40.0);
         }},
    };
    for (const Case& c : cases) EXPECT_FALSE(Decode(2, 30.0, c.light)) << c.what;
}

TEST(LaneSignal, ASensorMovedBetweenTwoDisplaysOfTheLaneNeverSpellsAThird) {
    // Two displays of different light (as any two are): the sensor leaves
    // one for the other at any pair of the code.
    const LaneSignalTuning tuning;
    for (int lanes : {3, 4, 8}) {
        const int bits = LaneCodeBits(lanes);
        for (int from = 0; from < lanes; ++from) {
            for (int to = 0; to < lanes; ++to) {
                if (to == from) continue;
                for (int movePair = 0; movePair < 2 * bits; ++movePair) {
                    const double moveS = (kLaneStartSlots + 2 * movePair) * tuning.slotS + 0.05;
                    auto light = [&](double t, int slot) {
                        const bool onTo = t >= moveS;
                        const bool high = LaneLevelHigh(onTo ? to : from, lanes, slot);
                        return (high ? 250.0 : 80.0) * (onTo ? 1.12 : 1.0);
                    };
                    LaneDecoder decoder(lanes, tuning);
                    for (double t = 0.0; t + kReadingS <= moveS + 3 * 2 * bits * tuning.slotS; t += kReadingS) {
                        decoder.Reading(t, t + kReadingS, light(t, LaneSlotAt(t, tuning)));
                        const std::optional<int> lane = decoder.Lane();
                        ASSERT_TRUE(!lane || *lane == from || *lane == to)
                            << lanes << " lanes, " << from << " to " << to << " at pair " << movePair << ": " << *lane;
                        // Once the sensor has been on its new display a whole code, it is found there.
                        if (t >= moveS + (2 * bits + 2) * tuning.slotS) {
                            ASSERT_EQ(lane, to);
                        }
                    }
                }
            }
        }
    }
}
