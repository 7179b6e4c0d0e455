// The virtual wall's light model, its meter readings and its agreement with
// the calibration engine.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/state/option_tables.h"
#include "display_link/display_commands.h"
#include "engine/calculate_correction.h"
#include "engine/engine_trace.h"
#include "meter/meter_commands.h"
#include "platform/timing.h"
#include "sim/display_chain.h"
#include "sim/virtual_wall.h"
#include "test_support.h"
#include "tests/support/synthetic_display.h"

using namespace walltune;
using sim::Tristimulus;

namespace {

sim::VirtualDisplayState Fresh(int group = 0) {
    sim::VirtualDisplayState s;
    s.modelGroup = group;
    s.localDimming = false;
    return s;
}

double Y(const Tristimulus& t) { return t[1]; }

TEST(LightModel, CorrectionOffShowsTheNativeCurve) {
    const auto o = sim::MakeOptics(0, 42, 1);
    const auto s = Fresh();
    for (int level : {0, 12, 64, 128, 200, 255}) {
        const Tristimulus t = sim::Emit(o, s, {level, 0, 0});
        const double expected = o.black[1] + o.primary[0][1] * sim::NativeResponse(o, 0, level / 255.0);
        EXPECT_NEAR(Y(t), expected, 1e-12) << level;
    }
    // A mild S: the response at half drive differs from the plain power law,
    // and the curve rises everywhere.
    double last = -1.0;
    for (int i = 0; i <= 100; ++i) {
        const double v = sim::NativeResponse(o, 1, i / 100.0);
        EXPECT_GT(v, last);
        last = v;
    }
}

TEST(LightModel, IdentityTableWithCorrectionOnChangesNothing) {
    const auto o = sim::MakeOptics(1, 7, 2);
    auto s = Fresh(1);
    std::array<int, sim::kTableEntries> identity{};
    for (int t = 0; t < sim::kTableEntries; ++t) identity[static_cast<std::size_t>(t)] = static_cast<int>(std::lround(t * 255.0 / 256.0));
    for (char ch : {'R', 'G', 'B'}) s.tables[{kGammaTableCodes[0], ch}] = identity;
    const auto off = sim::Emit(o, s, {255, 255, 255});
    s.correctionActive = true;
    const auto on = sim::Emit(o, s, {255, 255, 255});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(on[static_cast<std::size_t>(k)], off[static_cast<std::size_t>(k)], 1e-9);
    for (int level : {96, 160, 224}) {
        s.correctionActive = false;
        const double a = Y(sim::Emit(o, s, {level, level, level}));
        s.correctionActive = true;
        const double b = Y(sim::Emit(o, s, {level, level, level}));
        EXPECT_NEAR(b / a, 1.0, 0.01) << level;
    }
    // The table of the selected tone curve is the one used.
    s.gammaNumber = 2;  // selector 3: no table uploaded there, so the drive passes straight
    EXPECT_NEAR(Y(sim::Emit(o, s, {255, 255, 255})), Y(off), 1e-9);
}

TEST(LightModel, GainsScaleTheInputBeforeTheTable) {
    for (int group : {0, 1}) {
        SCOPED_TRACE(group);
        const auto o = sim::MakeOptics(group, 3, 1);
        auto s = Fresh(group);
        s.gains = {64, 128, 128};
        const double factor = group == 0 ? 0.75 : 0.5;
        const double red = Y(sim::Emit(o, s, {255, 0, 0})) - o.black[1];
        EXPECT_NEAR(red, o.primary[0][1] * sim::NativeResponse(o, 0, factor), 1e-9);
        // A half table: with correction on the gain picks the table position.
        std::array<int, sim::kTableEntries> half{};
        for (int t = 0; t < sim::kTableEntries; ++t) half[static_cast<std::size_t>(t)] = t / 2;
        s.tables[{2, 'R'}] = half;
        s.correctionActive = true;
        const double corrected = Y(sim::Emit(o, s, {255, 0, 0})) - o.black[1];
        EXPECT_NEAR(corrected, o.primary[0][1] * sim::NativeResponse(o, 0, factor * 256 / 2 / 255.0), 1e-3);
    }
    // Group 1 clamps gains above 128 to full scale.
    const auto o = sim::MakeOptics(1, 3, 1);
    auto s = Fresh(1);
    const double full = Y(sim::Emit(o, s, {255, 0, 0}));
    s.gains = {250, 128, 128};
    EXPECT_DOUBLE_EQ(Y(sim::Emit(o, s, {255, 0, 0})), full);
}

TEST(LightModel, BacklightScalesLinearlyFromItsLowWhite) {
    const auto o = sim::MakeOptics(0, 9, 4);
    auto s = Fresh();
    const double full = Y(sim::Emit(o, s, {255, 255, 255}));
    s.backlight = 1;
    EXPECT_NEAR(Y(sim::Emit(o, s, {255, 255, 255})), full * o.lowBacklightShare, 1e-9);
    EXPECT_GE(o.lowBacklightShare, 0.05);
    EXPECT_LE(o.lowBacklightShare, 0.15);
    s.backlight = 50;
    const double half = o.lowBacklightShare + (1 - o.lowBacklightShare) * 49.0 / 99.0;
    EXPECT_NEAR(Y(sim::Emit(o, s, {255, 255, 255})), full * half, 1e-9);
}

TEST(LightModel, LocalDimmingSpoilsDarkReadingsOnly) {
    const auto o = sim::MakeOptics(0, 5, 1);
    auto s = Fresh();
    const double darkOff = Y(sim::Emit(o, s, {20, 0, 0}));
    const double whiteOff = Y(sim::Emit(o, s, {255, 255, 255}));
    s.localDimming = true;
    EXPECT_LT(Y(sim::Emit(o, s, {20, 0, 0})), 0.9 * darkOff);
    EXPECT_LT(Y(sim::Emit(o, s, {0, 0, 0})), 0.5 * o.black[1]);
    EXPECT_NEAR(Y(sim::Emit(o, s, {255, 255, 255})), whiteOff, 0.01 * whiteOff);
}

TEST(LightModel, TheSameSeedGivesTheSameWallWithinItsRanges) {
    for (int group : {0, 1}) {
        for (int id = 1; id <= 20; ++id) {
            const auto a = sim::MakeOptics(group, 77, id), b = sim::MakeOptics(group, 77, id);
            EXPECT_EQ(a.gamma, b.gamma);
            EXPECT_EQ(a.primary[1], b.primary[1]);
            const double peak = a.primary[0][1] + a.primary[1][1] + a.primary[2][1];
            EXPECT_GE(peak, group == 0 ? 400 : 550);
            EXPECT_LE(peak, group == 0 ? 550 : 750);
            for (double g : a.gamma) {
                EXPECT_GE(g, 1.9);
                EXPECT_LE(g, 2.6);
            }
        }
        EXPECT_NE(sim::MakeOptics(group, 77, 1).gamma, sim::MakeOptics(group, 78, 1).gamma);
        EXPECT_NE(sim::MakeOptics(group, 77, 1).gamma, sim::MakeOptics(group, 77, 2).gamma);
    }
}

TEST(SimRandom, TheSameSeedGivesTheSameChallengesAndMeterNoise) {
    auto challenges = [](std::uint32_t seed) {
        sim::MeterPeer meter(std::nullopt, seed);
        std::array<std::uint8_t, 65> request{};
        request[1] = 0x96;
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 3; ++i) {
            const auto reply = meter.Reply(request);
            bytes.insert(bytes.end(), reply->begin() + 3, reply->begin() + 19);
        }
        return bytes;
    };
    const auto a = challenges(5);
    EXPECT_EQ(a, challenges(5));
    EXPECT_NE(a, challenges(6));
    EXPECT_NE(std::vector<std::uint8_t>(a.begin(), a.begin() + 16), std::vector<std::uint8_t>(a.begin() + 16, a.begin() + 32));
    EXPECT_GT(std::set<std::uint8_t>(a.begin(), a.end()).size(), 24u);  // not a constant or a short cycle

    auto readings = [](std::uint32_t seed) {
        sim::VirtualWall wall(1, 1, 0, seed, std::nullopt);
        wall.Chain().WithDisplay(1, [](auto& d) { d.localDimming = false; });
        wall.SetScreenColour({255, 255, 255});
        std::vector<double> values;
        for (int i = 0; i < 4; ++i) {
            for (double v : wall.MeterReading()) values.push_back(v);
        }
        return values;
    };
    const auto r = readings(21);
    EXPECT_EQ(r, readings(21));
    EXPECT_NE(r, readings(22));
    // Noise around the light, within a few standard deviations.
    sim::VirtualWall wall(1, 1, 0, 21, std::nullopt);
    wall.Chain().WithDisplay(1, [](auto& d) { d.localDimming = false; });
    const double Y = wall.Light(1, {255, 255, 255})[1];
    EXPECT_NE(r[1], r[4]);
    for (std::size_t i = 1; i < r.size(); i += 3) EXPECT_NEAR(r[i] / Y, 1.0, 6 * sim::kMeterNoise);
}

// One display calibrated through the engine, as the Calibration page does it.
TEST(VirtualWallEngine, CalibratedDisplayLandsOnTargetAndPrediction) {
    SetEngineTraceSink([](const std::string&) {});
    struct Case { int group; std::uint32_t seed; double gamma; std::array<double, 2> white; };
    // The engine bends a channel's curve by at most 16 code values at a grid
    // position (its level-match window), so the seeds give displays whose
    // native gammas it can bring to the target.
    for (const Case& c : {Case{0, 11, 2.2, {0.313, 0.329}}, Case{1, 13, 2.4, {0.285, 0.293}}}) {
        SCOPED_TRACE(c.group);
        const auto o = sim::MakeOptics(c.group, c.seed, 1);
        for (double g : o.gamma) ASSERT_NEAR(g, c.gamma, 0.4);
        auto s = Fresh(c.group);
        testsupport::DisplayReadings m{};
        for (int ch = 0; ch < 3; ++ch) {
            for (int i = 0; i < 33; ++i) {
                const int level = static_cast<int>(kGrayLevels[static_cast<std::size_t>(i)]);
                const auto t = sim::Emit(o, s, {ch == 0 ? level : 0, ch == 1 ? level : 0, ch == 2 ? level : 0});
                for (int k = 0; k < 3; ++k) m.ramp[ch][k][i] = t[static_cast<std::size_t>(k)];
            }
        }
        const auto full = sim::Emit(o, s, {255, 255, 255});
        s.backlight = 1;
        const auto low = sim::Emit(o, s, {255, 255, 255});
        for (int k = 0; k < 3; ++k) {
            m.white[k][0] = full[static_cast<std::size_t>(k)];
            m.white[k][1] = low[static_cast<std::size_t>(k)];
        }
        const double xy[2] = {c.white[0], c.white[1]};
        const EngineParams p = testsupport::DefaultParams(&c.gamma, xy, c.group);
        std::vector<int> lut(3 * 257);
        int gains[3], offsets[3];
        double peak = 0;
        ASSERT_EQ(CalculateCorrection(p, m.white[0][0], m.white[1][0], m.white[2][0], m.Ramps(), lut.data(), gains,
                                      offsets, &peak),
                  kEngineDone);

        // Upload as the transmission does: 8-bit tables, correction and
        // dimming on, the tone curve's number, the gains, backlight 100.
        const int gammaIndex = c.gamma == 2.2 ? 0 : 1;
        for (int ch = 0; ch < 3; ++ch) {
            std::array<int, sim::kTableEntries> table{};
            for (int t = 0; t < 257; ++t) table[static_cast<std::size_t>(t)] = ReduceTableEntry(lut[static_cast<std::size_t>(257 * ch + t)], 4096);
            s.tables[{kGammaTableCodes[static_cast<std::size_t>(gammaIndex)], "RGB"[ch]}] = table;
        }
        s.correctionActive = true;
        s.localDimming = true;
        s.gammaNumber = gammaIndex + 1;
        s.gains = {gains[0], gains[1], gains[2]};
        s.backlight = 100;

        const auto white = sim::Emit(o, s, {255, 255, 255});
        const double sum = white[0] + white[1] + white[2];
        EXPECT_NEAR(white[0] / sum, c.white[0], 0.003);
        EXPECT_NEAR(white[1] / sum, c.white[1], 0.003);
        EXPECT_NEAR(white[1], peak, 0.02 * peak);
        const double grey = Y(sim::Emit(o, s, {128, 128, 128}));
        const double expected = std::pow(128.0 / 255.0, c.gamma);
        EXPECT_NEAR(grey / white[1], expected, 0.05 * expected);
    }
    SetEngineTraceSink({});
}

// The reply faults on the bytes a display sends, worked out by hand: display
// 1 at backlight 40 answers GetBacklight with 0A 01 33 00 00 00 00 00 28 10.
TEST(DisplayReplyFaults, EachChangesTheBytesItNames) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::function<void(sim::DisplayFaults&)> set;
        Bytes sent;
    };
    const Case cases[] = {
        {"none", [](auto&) {}, {0x0A, 0x01, 0x33, 0, 0, 0, 0, 0, 0x28, 0x10}},
        {"bad check byte", [](auto& f) { f.badCheckByte = true; }, {0x0A, 0x01, 0x33, 0, 0, 0, 0, 0, 0x28, 0xEF}},
        {"ID 3", [](auto& f) { f.wrongReplyId = 3; }, {0x0A, 0x03, 0x33, 0, 0, 0, 0, 0, 0x28, 0x12}},
        {"payload", [](auto& f) { f.corruptPayload = true; }, {0x0A, 0x01, 0x33, 0, 0, 0, 0, 0, 0x29, 0x10}},
        {"ID 3 and bad check byte", [](auto& f) { f.wrongReplyId = 3; f.badCheckByte = true; },
         {0x0A, 0x03, 0x33, 0, 0, 0, 0, 0, 0x28, 0xED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DisplayChain chain(2, 0);
        chain.WithDisplay(1, [&](auto& d) {
            d.backlight = 40;
            c.set(d.faults);
        });
        const auto reply = chain.HandleFrame({0x04, 0x01, 0x33, 0x36});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->bytes, c.sent);
    }
}

TEST(DisplayReplyFaults, ACountedFaultBreaksOnlyTheFirstReplies) {
    sim::DisplayChain chain(1, 0);
    chain.WithDisplay(1, [](auto& d) {
        d.faults.badCheckByte = true;
        d.faults.faultyReplies = 2;
    });
    std::vector<std::uint8_t> checkBytes;
    for (int k = 0; k < 3; ++k) checkBytes.push_back(chain.HandleFrame({0x04, 0x01, 0x33, 0x36})->bytes.back());
    // Backlight 100 (64): the whole reply ends in 0A ^ 01 ^ 33 ^ 64 = 5C.
    EXPECT_EQ(checkBytes, (std::vector<std::uint8_t>{0xA3, 0xA3, 0x5C}));
    EXPECT_EQ(chain.Snapshot(1).faults.faultyReplies, 0);
}

class VirtualWallTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(wall.Start(socket, &error)) << error;
    }
    std::string socket = ::testing::TempDir() + "walltune-wall-test-" + std::to_string(::getpid()) + ".sock";
    sim::VirtualWall wall{2, 2, 0, 99, std::nullopt};
    testsupport::ScopedEnv socketSetting{"WALLTUNE_METER_SOCKET", socket};
    testsupport::ScopedEnv noKey{"WALLTUNE_I1D3_KEY", nullptr};
    ScopedTimingScale timing{0.04};
};

TEST_F(VirtualWallTest, MeterReadsTheSensorsDisplayForTheScreenColour) {
    testsupport::RecordingMessages messages;
    MeterLink link;
    ASSERT_EQ(ConnectColorMeter(link, messages), 1);
    wall.SetSensor(3);
    wall.SetScreenColour({255, 255, 255});
    float X, Y, Z;
    ASSERT_EQ(ReadMeterXYZ(link, messages, &X, &Y, &Z), 1);
    const auto expected = wall.Light(3, {255, 255, 255});
    EXPECT_NEAR(Y, expected[1], 0.01 * expected[1]);
    EXPECT_NEAR(X, expected[0], 0.01 * expected[0]);
    // Very dark light reads as the floor.
    wall.Chain().WithDisplay(3, [](auto& d) { d.backlight = 0; });
    wall.SetScreenColour({0, 0, 0});
    ASSERT_EQ(ReadMeterXYZ(link, messages, &X, &Y, &Z), 1);
    EXPECT_NEAR(Y, sim::kMeterFloorY, 1e-6);
}

TEST_F(VirtualWallTest, SensorFollowsTheDisplayAboutToBeMeasured) {
    DisplayLinkState link;
    testsupport::RecordingMessages messages;
    ASSERT_EQ(ConnectPath(link, wall.SerialPath(), messages), 1);
    wall.SetSensor(1);
    ASSERT_EQ(SetCorrectionActive(link, 4, 0), 1);
    EXPECT_EQ(wall.Sensor(), 4);
    ASSERT_EQ(SetLocalDimming(link, 2, 0), 1);
    EXPECT_EQ(wall.Sensor(), 2);
    ASSERT_EQ(SetLocalDimming(link, 3, 1), 1);  // switching on does not move it
    EXPECT_EQ(wall.Sensor(), 2);
    wall.SetFollow(false);
    ASSERT_EQ(SetCorrectionActive(link, 1, 0), 1);
    EXPECT_EQ(wall.Sensor(), 2);
    // Power-on defaults.
    const auto d = wall.Chain().Snapshot(1);
    EXPECT_EQ(d.backlight, 100);
    EXPECT_EQ(d.gains, (std::array<int, 3>{128, 128, 128}));
    EXPECT_TRUE(d.localDimming);
    EXPECT_EQ(d.modelName, "KX410");
}

// Several meters: the virtual operator takes a free meter to a display that
// signals, never one from a display being read for the lane that asked.
TEST(VirtualOperator, TakesNoMeterFromADisplayReadSinceTheSignal) {
    ScopedTimingScale timing{0.2};
    struct Folder {
        std::string path = ::testing::TempDir() + "walltune-operator-" + std::to_string(::getpid());
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() { std::filesystem::remove_all(path); }
    } folder;
    ManualClock clock;  // the operator walks as the test moves the time on
    ScopedClock clockInPlace(clock);
    sim::VirtualWall wall{2, 2, 0, 99, std::nullopt};
    wall.SetMeterCount(3);
    std::string error;
    ASSERT_TRUE(wall.Start(folder.path + "/meter.sock", &error)) << error;
    DisplayLinkState link;
    testsupport::RecordingMessages messages;
    ASSERT_EQ(ConnectPath(link, wall.SerialPath(), messages), 1);
    sim::OperatorPlan plan;
    plan.moveMs = 500;
    plan.meterOrder = {1, 0, 2};
    wall.SetOperator(plan);
    wall.SetMeterSensor(0, 1);
    wall.SetMeterSensor(1, 2);
    wall.SetMeterSensor(2, sim::kOffTheWall);
    // The operator's walk: the time moves on until the meter is there (at
    // most 5 s).
    const auto placed = [&](int meter, int id) {
        for (int ms = 0; ms < 5000 && wall.MeterSensor(meter) != id; ms += 5) clock.Advance(std::chrono::milliseconds(5));
        return wall.MeterSensor(meter) == id;
    };

    // Display 4 signals; then display 1 goes under measurement and display
    // 2 is read for its outcome: their meters stay, and the one off the wall
    // goes to display 4.
    ASSERT_EQ(AdjustBacklight(link, 4, 50), 1);
    clock.Advance(std::chrono::milliseconds(1));  // after the signal
    ASSERT_EQ(SetCorrectionActive(link, 1, 0), 1);
    ASSERT_EQ(SetLocalDimming(link, 2, 0), 1);
    ASSERT_TRUE(placed(2, 4));
    EXPECT_EQ(wall.MeterSensor(0), 1);
    EXPECT_EQ(wall.MeterSensor(1), 2);

    // Display 3 signals after them: the reading of display 2 (its local
    // dimming still off) is of an earlier lane, and its meter goes.
    ASSERT_EQ(AdjustBacklight(link, 3, 50), 1);
    EXPECT_TRUE(placed(1, 3));
    EXPECT_EQ(wall.MeterSensor(0), 1);
    EXPECT_EQ(wall.MeterSensor(2), 4);
    wall.Stop();
}

}  // namespace
