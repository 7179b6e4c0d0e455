// The Adjustment page's operations without a window, against the virtual
// wall: manual values, local dimming, spot readings and the grayscale series.

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/adjust/adjustment.h"
#include "app/store/gray_log.h"
#include "platform/number_text.h"
#include "tests/support/frame_ops.h"
#include "wall_fixture.h"

using namespace walltune;

using namespace testsupport;

namespace {

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::string all = text.str();
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class AdjustmentTest : public WallFixture {
protected:
    AdjustmentTest() : WallFixture(3, 1, 11) {}

    void SetUp() override {
        WallFixture::SetUp();
        if (HasFatalFailure()) return;
        SetWallSize(*s, 3, 1);
        SelectColorTemp(*s, 2);  // WARM, code 6
        SelectGamma(*s, 1);      // sent as gamma 2
        wall.Chain().WithDisplay(2, [](auto& d) {
            d.backlight = 57;
            d.gains = {120, 125, 130};
        });
        s->adjMonitorId = 2;
        wall.Chain().ClearReceived();
    }
    void TearDown() override { std::remove(csv.c_str()); }

    std::string csv = ::testing::TempDir() + "walltune-adj-test-" + std::to_string(::getpid()) + ".csv";
};

}  // namespace

TEST_F(AdjustmentTest, GetReadsTheDisplayAndSendsBackOnlyWhatTheSlidersDoNotShow) {
    struct Case {
        const char* what;
        std::array<int, 4> shown;
        std::vector<int> adjusts;  // between the readings and adjust mode off
    };
    const Case cases[] = {
        {"sliders at zero", {0, 0, 0, 0}, {kAdjustBacklight, kAdjustGain}},
        {"sliders already there", {57, 120, 125, 130}, {}},
        {"one gain differs", {57, 120, 125, 131}, {kAdjustGain}},
        {"backlight differs", {56, 120, 125, 130}, {kAdjustBacklight}},
    };
    for (const Case& c : cases) {
        wall.Chain().ClearReceived();
        s->adjValuesValid = 0;
        ASSERT_TRUE(GetAdjustValues(*s, c.shown)) << c.what;
        std::vector<int> expected = {kGetModel, kAdjustOn, kColorTemp, kGetGain, kGetBacklight};
        expected.insert(expected.end(), c.adjusts.begin(), c.adjusts.end());
        expected.insert(expected.end(), {kAdjustOff, kSetGamma});
        EXPECT_EQ(Ops(wall.Chain().ReceivedFrames()), expected) << c.what;
        EXPECT_EQ(s->adjValuesValid, 0);  // until the page shows them
        EXPECT_EQ(s->adjBacklight, 57);
        EXPECT_EQ((std::array<int, 3>{s->adjRGain, s->adjGGain, s->adjBGain}), (std::array<int, 3>{120, 125, 130}));
    }
    const auto d = wall.Chain().Snapshot(2);
    EXPECT_EQ(d.colorTempCode, 6);
    EXPECT_EQ(d.gammaNumber, 2);
    EXPECT_FALSE(d.adjustMode);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(AdjustmentTest, GetFromAnUnsupportedDisplayZeroesTheValues) {
    s->adjBacklight = 40;
    s->adjValuesValid = 1;
    wall.Chain().WithDisplay(2, [](auto& d) { d.modelName = "XYZ123"; });
    EXPECT_FALSE(GetAdjustValues(*s, {0, 0, 0, 0}));
    EXPECT_STREQ(kMonitorFailure, "ERROR : Failure to connect the monitor.");
    EXPECT_EQ(Ops(wall.Chain().ReceivedFrames()), std::vector<int>{kGetModel});
    EXPECT_EQ(s->adjBacklight, 0);
    EXPECT_EQ(s->adjValuesValid, 0);
}

TEST_F(AdjustmentTest, SetDefaultStoresThePageValues) {
    s->adjBacklight = 66;
    s->adjRGain = 100;
    s->adjGGain = 101;
    s->adjBGain = 102;
    ASSERT_TRUE(StoreAdjustValues(*s));
    EXPECT_EQ(Ops(wall.Chain().ReceivedFrames()), (std::vector<int>{kGetModel, kAdjustOn, kSetBacklight, kSetGain, kAdjustOff}));
    const auto d = wall.Chain().Snapshot(2);
    EXPECT_EQ(d.backlight, 66);
    EXPECT_EQ(d.gains, (std::array<int, 3>{100, 101, 102}));

    wall.Chain().WithDisplay(2, [](auto& d) { d.faults.noReply = true; });
    EXPECT_FALSE(StoreAdjustValues(*s));
}

TEST_F(AdjustmentTest, LiveValuesAndLocalDimmingGoToTheChosenDisplay) {
    s->adjBacklight = 30;
    SendAdjustValue(*s, kAdjBacklight);
    s->adjGGain = 99;
    SendAdjustValue(*s, kAdjGreen);
    ASSERT_TRUE(SetAdjustLocalDimming(*s, 0));
    EXPECT_EQ(Ops(wall.Chain().ReceivedFrames()), (std::vector<int>{kAdjustBacklight, kAdjustGain, kGetModel, kDimming}));
    const auto d = wall.Chain().Snapshot(2);
    EXPECT_EQ(d.backlight, 30);
    EXPECT_EQ(d.gains[1], 99);
    EXPECT_FALSE(d.localDimming);
    EXPECT_TRUE(wall.Chain().Snapshot(1).localDimming);
}

TEST_F(AdjustmentTest, TheRevealCombinationKeepsTheValuesAnythingElseZeroesThem) {
    struct Case {
        int id;
        std::array<int, 4> values;
        bool reveals;
    };
    const Case cases[] = {
        {200, {17, 250, 3, 140}, true},
        {200, {17, 250, 3, 141}, false},
        {199, {17, 250, 3, 140}, false},
        {200, {18, 250, 3, 140}, false},
    };
    for (const Case& c : cases) {
        for (int v = 0; v < 4; ++v) AdjustValueRef(*s, static_cast<AdjustValue>(v)) = static_cast<std::uint8_t>(c.values[static_cast<std::size_t>(v)]);
        s->adjValuesValid = 1;
        EXPECT_EQ(SelectAdjustMonitor(*s, c.id), c.reveals) << c.id;
        EXPECT_EQ(s->adjMonitorId, c.id);
        EXPECT_EQ(s->adjBacklight, c.reveals ? c.values[0] : 0);
        EXPECT_EQ(s->adjValuesValid, c.reveals ? 1 : 0);
    }
}

TEST_F(AdjustmentTest, SpotReadingsNeedTheMeterAndDisconnectOnAFailure) {
    {
        const std::string missing = ::testing::TempDir() + "walltune-no-such-meter.sock";
        testsupport::ScopedEnv elsewhere{"WALLTUNE_METER_SOCKET", missing};
        EXPECT_FALSE(StartSpotReadings(*s, messages));
        EXPECT_EQ(messages.shown, std::vector<std::string>{"ERROR : Failure to connect the color meter.\nNo virtual meter at " +
                                                           missing + " (the socket does not exist)."});
        EXPECT_EQ(s->meterConnected, 0);
    }
    ASSERT_TRUE(StartSpotReadings(*s, messages));
    EXPECT_EQ(s->meterConnected, 1);
    wall.SetSensor(2);
    wall.SetScreenColour({255, 255, 255});
    const auto reading = TakeSpotReading(*s, messages);
    ASSERT_TRUE(reading);
    const auto white = wall.Light(2, {255, 255, 255});
    EXPECT_NEAR(reading->Y, white[1], 0.01 * white[1]);

    sim::MeterFaults faults;
    faults.measurementsBeforeFailure = 0;
    wall.Meter().SetFaults(faults);
    EXPECT_FALSE(TakeSpotReading(*s, messages));
    EXPECT_EQ(s->meterConnected, 0);
}

TEST_F(AdjustmentTest, GrayscaleSeriesAppendsABlockOf256Rows) {
    ASSERT_EQ(ConnectMeter(*s, messages), 1);
    wall.SetSensor(1);
    GraySeries series(*s, messages);
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 15;
    for (int block = 0; block < 2; ++block) {
        GrayStep step = series.Start(csv, when);
        ASSERT_TRUE(step.running);
        EXPECT_EQ(step.waitMs, AdjustmentTiming::kGrayFirstMs);
        int shown = 0;
        while (step.running) {
            EXPECT_EQ(step.level, static_cast<std::uint32_t>(shown * 0x010101)) << shown;
            const int level = static_cast<int>(step.level & 0xFF);
            wall.SetScreenColour({level, level, level});
            step = series.Advance();
            ++shown;
            if (step.running) {
                EXPECT_EQ(step.waitMs, AdjustmentTiming::kGrayStepMs);
            }
        }
        EXPECT_EQ(shown, 256);
        EXPECT_FALSE(step.message);
    }
    const auto lines = Lines(csv);
    ASSERT_EQ(lines.size(), 2u * (7 + 256 + 1));
    EXPECT_EQ(lines[0], "2026/12/15,  00:00:00");
    EXPECT_EQ(lines[6], "Gray,x, y, Y ");
    EXPECT_EQ(lines[7].substr(0, 2), "0,");
    EXPECT_EQ(lines[7 + 255].substr(0, 4), "255,");
    EXPECT_EQ(lines[7 + 256], "");
    EXPECT_EQ(lines[264], lines[0]);
    // The white row reads the display's white.
    const auto white = wall.Light(1, {255, 255, 255});
    const std::string row = lines[7 + 255];
    const std::optional<double> Y = ParseNumber(std::string_view(row).substr(row.rfind(',') + 1));
    ASSERT_TRUE(Y) << row;
    EXPECT_NEAR(*Y, white[1], 0.01 * white[1]);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(AdjustmentTest, GrayscaleReadFailureEndsTheBlockAndKeepsTheRowsTaken) {
    ASSERT_EQ(ConnectMeter(*s, messages), 1);
    GraySeries series(*s, messages);
    GrayStep step = series.Start(csv, std::tm{});
    sim::MeterFaults faults;
    faults.measurementsBeforeFailure = 5;
    wall.Meter().SetFaults(faults);
    int taken = 0;
    while (step.running) {
        step = series.Advance();
        taken += step.running;
    }
    EXPECT_EQ(taken, 5);
    ASSERT_TRUE(step.message);
    EXPECT_EQ(*step.message, "ERROR : X-rite i1D3 read error.");
    EXPECT_EQ(s->meterConnected, 0);
    const auto lines = Lines(csv);
    ASSERT_EQ(lines.size(), 7u + 5 + 1);
    EXPECT_EQ(lines.back(), "");
    // Without a meter a new series writes nothing.
    step = series.Start(csv, std::tm{});
    EXPECT_FALSE(step.running);
    EXPECT_EQ(Lines(csv).size(), lines.size());
}

TEST_F(AdjustmentTest, GrayscaleWriteFailureEndsTheSeriesWithTheMessage) {
    ASSERT_EQ(ConnectMeter(*s, messages), 1);
    GraySeries series(*s, messages);
    // A full disk at the heading: nothing runs.
    GrayStep step = series.Start("/dev/full", std::tm{});
    EXPECT_FALSE(step.running);
    ASSERT_TRUE(step.message);
    EXPECT_EQ(*step.message, "ERROR : Failure to write the opened file.");
    EXPECT_FALSE(s->grayCsvFile);
    // A disk that fills up after five rows: the series ends there.
    step = series.Start(csv, std::tm{});
    for (int n = 0; n < 5 && step.running; ++n) step = series.Advance();
    ASSERT_TRUE(step.running);
    s->grayCsvFile.reset(std::fopen("/dev/full", "ab"));
    step = series.Advance();
    EXPECT_FALSE(step.running);
    ASSERT_TRUE(step.message);
    EXPECT_EQ(*step.message, "ERROR : Failure to write the opened file.");
    EXPECT_FALSE(s->grayCsvFile);
    EXPECT_EQ(s->meterConnected, 1);  // the meter was fine
    EXPECT_EQ(Lines(csv).size(), 7u + 5);
}

TEST_F(AdjustmentTest, GrayscaleFileThatCannotBeOpenedIsReported) {
    ASSERT_EQ(ConnectMeter(*s, messages), 1);
    GraySeries series(*s, messages);
    const GrayStep step = series.Start("/nonexistent-dir/GrayMeasuresData.csv", std::tm{});
    EXPECT_FALSE(step.running);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"ERROR : Failure to write the opened file."});
}
