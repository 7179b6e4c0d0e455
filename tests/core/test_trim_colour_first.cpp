// The outcome pass's trim keeps the white point: on walls of every colour
// temperature and target, no display ends further from the target white
// than it was before the trim, every display that can reach the target ends
// within the tolerances, and those that cannot are named with their figures.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run/calibration_run.h"
#include "app/colour/trim.h"
#include "app/colour/verification.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

namespace {

using namespace walltune;

// How far the sim's true white may lie from what the trim read and kept:
// the meter's noise on a mean of kTrimReadings readings, twice (the reading
// before the trim and the one kept).
constexpr double kTruthNoise = 0.2;

class TrimColourFirstTest : public testsupport::WallRunTest {
protected:
    // The display's own light for full white against the run's target.
    WhiteCheck TrueWhite(int id, double target) {
        const auto w = wall.Light(id, {255, 255, 255});
        const double sum = w[0] + w[1] + w[2];
        return CheckWhite(w[1], w[0] / sum, w[1] / sum, s->targetXY[0], s->targetXY[1], target);
    }
};

}  // namespace

TEST_F(TrimColourFirstTest, NoWhiteEndsFurtherFromTheTargetAndATargetOutOfReachIsNamed) {
    struct Case {
        const char* what;
        int colourTemperature;  // 0 COOL, 1 NORMAL, 2 WARM, 3 CUSTOM
        int luminanceIndex;     // 0 AUTOMATIC; 16: 350 cd/m²
        int gamma;              // 1: 2.4, 2: S-curve
    };
    const Case cases[] = {
        {"NORMAL at 350 cd/m² (the defaults but the target)", 1, 16, 1},
        {"COOL at 350 cd/m²", 0, 16, 1},
        {"WARM at 350 cd/m², within reach", 2, 16, 1},
        {"WARM at 380 cd/m², just out of reach of one", 2, 19, 1},
        {"WARM at 500 cd/m², far out of reach", 2, 31, 1},
        {"CUSTOM x 0.30, y 0.32 at 300 cd/m²", 3, 11, 1},
        {"NORMAL, AUTOMATIC", 1, 0, 1},
        {"NORMAL at 300 cd/m², S-curve", 1, 11, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCustomWhitePoint(*s, 0.30, 0.32);
        SelectColorTemp(*s, c.colourTemperature);
        SelectLuminance(*s, c.luminanceIndex);
        SelectGamma(*s, c.gamma);
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
        for (int id = 1; id <= 4; ++id) Execute();
        const double target = BacklightTarget(*s);
        // The displays the target is out of reach of, by the engine's figures.
        std::vector<std::pair<int, double>> beyond;
        for (int id = 1; id <= 4; ++id) {
            const double peak = s->reachablePeakY[static_cast<std::size_t>(id - 1)];
            if (peak < target) beyond.push_back({id, peak});
        }
        if (beyond.empty()) {
            EXPECT_TRUE(page.messages.empty()) << page.messages.front();
        } else {
            ASSERT_EQ(page.messages.size(), 1u);
            EXPECT_EQ(page.messages[0], OutOfReachText(beyond, target, WallReachablePeak(*s)));
        }
        ASSERT_EQ(page.status, OutcomePrompt(1));
        std::map<int, WhiteCheck> before;
        for (int id = 1; id <= 4; ++id) before[id] = TrueWhite(id, target);
        for (int id = 1; id <= 4; ++id) {
            SCOPED_TRACE(id);
            wall.SetSensor(id);
            Execute();
            const WhiteCheck after = TrueWhite(id, target);
            // Never further from the target white than before the trim.
            EXPECT_LE(after.deltaE, before[id].deltaE + kTrimChromaNoise + kTruthNoise);
            const bool reachable = std::none_of(beyond.begin(), beyond.end(), [&](const auto& b) { return b.first == id; });
            if (reachable) {
                EXPECT_LE(after.deltaE, kTrimMaxDeltaE + kTruthNoise / 2);
                EXPECT_LE(std::fabs(after.luminanceDeviation), 2 * kTrimMaxLuminanceDeviation);
            } else {
                // Out of reach: its colour, at full backlight.
                EXPECT_LE(after.deltaE, std::max(kTrimMaxDeltaE, before[id].deltaE) + kTruthNoise / 2);
                EXPECT_EQ(wall.Chain().Snapshot(id).backlight, 100);
            }
        }
        EXPECT_TRUE(Completed(page.status)) << page.status;
    }
}

TEST(OutOfReach, NamesTheDisplaysAndTheirFigures) {
    EXPECT_EQ(OutOfReachText({{1, 296.2}, {3, 310.0}, {4, 323.4}}, 350, 296.2),
              "Monitors 1, 3 and 4 reach at most 296 to 323 cd/m\xC2\xB2: the target 350 cd/m\xC2\xB2 is out of their reach. "
              "Choose AUTOMATIC (296 cd/m\xC2\xB2) or a lower target for an even wall.");
    EXPECT_EQ(OutOfReachText({{2, 340.6}}, 350, 301.0),
              "Monitor 2 reaches at most 341 cd/m\xC2\xB2: the target 350 cd/m\xC2\xB2 is out of its reach. "
              "Choose AUTOMATIC (301 cd/m\xC2\xB2) or a lower target for an even wall.");
    EXPECT_EQ(OutOfReachText({}, 350, 301.0), "");
}

TEST(Trim, TheToneExponentIsTheTargetCurvesSlopeNearWhite) {
    EXPECT_NEAR(TrimToneExponent(2.2), 2.2, 1e-9);
    EXPECT_NEAR(TrimToneExponent(2.4), 2.4, 1e-9);
    const double sCurve = TrimToneExponent(255.0);
    EXPECT_GT(sCurve, 1.2);
    EXPECT_LT(sCurve, 1.7);
}

TEST(Trim, ATargetPastFullGainScalesTheThreeGainsTogether) {
    // A white a little blue of the target, and a target luminance far above
    // what the display gives at full backlight: the gains keep their ratios
    // and the colour, the luminance gives way.
    TrimInput in;
    in.primaries = {Tristimulus3{41.2, 21.3, 1.9}, Tristimulus3{35.8, 71.5, 11.9}, Tristimulus3{18.0, 7.2, 95.0}};
    in.Y = 300.0;
    in.x = 0.305;
    in.y = 0.320;
    in.targetX = 0.3127;
    in.targetY = 0.3290;
    in.targetLuminance = 600.0;
    in.backlight = 100;
    in.gains = {120, 120, 120};
    in.whiteYFull = 300.0;
    in.whiteYLow = 30.0;
    in.toneExponent = 2.2;
    const TrimSettings next = NextTrim(in);
    EXPECT_EQ(next.backlight, 100);
    EXPECT_TRUE(next.limited);
    // Blue comes down against red and green; the brightest channel is at
    // full gain and none is pushed up alone past its share.
    EXPECT_EQ(*std::max_element(next.gains.begin(), next.gains.end()), 128);
    EXPECT_LT(next.gains[2], next.gains[0]);
    // Out of reach, the colour alone: as bright as it allows.
    in.colourOnly = true;
    const TrimSettings colour = NextTrim(in);
    EXPECT_EQ(colour.backlight, 100);
    EXPECT_GE(*std::max_element(colour.gains.begin(), colour.gains.end()), 127);
    EXPECT_LT(colour.gains[2], colour.gains[0]);
}
