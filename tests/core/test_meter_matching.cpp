// Several meters on the virtual wall: every meter found and named, the
// reference first; Match Meters through the application layer recovers each
// virtual meter's own error; a meter moved during its match is refused;
// matches are kept, found again, and refuse a run without one.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "app/meters/meter_matching.h"
#include "app/store/run_store.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "test_support.h"

using namespace walltune;
using testsupport::RecordingMessages;
using testsupport::ScopedEnv;

namespace {

class MeterMatchingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dir);
        wall.SetMeterCount(3);
        wall.SetIntegrationMs(0);
        std::string error;
        ASSERT_TRUE(wall.Start(dir + "/meter.sock", &error)) << error;
        sockets = std::make_unique<ScopedEnv>("WALLTUNE_METER_SOCKET", wall.SocketPaths());
        for (int k = 0; k < wall.MeterCount(); ++k) wall.SetMeterSensor(k, kMatchDisplay);
        ASSERT_EQ(ConnectMeter(s, messages), 1);
        ASSERT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
    }
    void TearDown() override {
        wall.Stop();
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(dataDir);
    }

    // What Match Meters reads: each meter in turn, every colour on the
    // screen; `beforeWhite` runs before meter k reads the white.
    std::vector<MatchReadings> ReadAll(const std::function<void(int)>& beforeWhite = {}) {
        std::vector<MatchReadings> readings(s.meters.size());
        for (std::size_t k = 0; k < s.meters.size(); ++k) {
            Tristimulus3* into[4] = {&readings[k].red, &readings[k].green, &readings[k].blue, &readings[k].white};
            for (std::size_t c = 0; c < kMatchColours.size(); ++c) {
                const std::uint32_t colour = kMatchColours[c];
                if (c == 3 && beforeWhite) beforeWhite(static_cast<int>(k));
                wall.SetScreenColour({static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                                      static_cast<int>(colour >> 16 & 0xFF)});
                const auto mean = ReadMeanXYZ(s.meters[k].link, messages, kMatchReadings);
                EXPECT_TRUE(mean);
                if (mean) *into[c] = *mean;
            }
        }
        return readings;
    }

    std::string dir = ::testing::TempDir() + "walltune-meters-" + std::to_string(::getpid());
    std::string dataDir = ::testing::TempDir() + "walltune-match-runs-" + std::to_string(::getpid());
    ScopedEnv dataDirSetting{"WALLTUNE_DATA_DIR", dataDir};
    ScopedEnv noKey{"WALLTUNE_I1D3_KEY", nullptr};
    ScopedTimingScale timing{0.02};
    sim::VirtualWall wall{3, 3, 0, 29, std::nullopt};
    std::unique_ptr<ScopedEnv> sockets;
    RecordingMessages messages;
    AppState s;
    RunStore store;
};

}  // namespace

TEST_F(MeterMatchingTest, EveryMeterIsConnectedAndTheFirstFoundIsTheReference) {
    ASSERT_EQ(s.meters.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.meters[static_cast<std::size_t>(k)].serial, wall.MeterSerial(k));
    EXPECT_EQ(s.referenceMeter, 0);
    EXPECT_EQ(s.meterConnected, 1);
    EXPECT_EQ(MetersLine(MeterSerials(s), 0),
              "3 meters: " + wall.MeterSerial(0) + " (reference), " + wall.MeterSerial(1) + ", " + wall.MeterSerial(2));
    // Single readings go through the reference.
    EXPECT_EQ(&ReferenceLink(s), &s.meters[0].link);
    ChooseReferenceMeter(s, 2);
    EXPECT_EQ(&ReferenceLink(s), &s.meters[2].link);
    // Connected again, the reference chosen stays.
    ReleaseMeter(s);
    ASSERT_EQ(ConnectMeter(s, messages), 1);
    EXPECT_EQ(s.meters[static_cast<std::size_t>(s.referenceMeter)].serial, wall.MeterSerial(2));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MeterMatchingTest, EachMatrixUndoesItsMetersOwnErrorAndTheWhitesAgree) {
    EXPECT_EQ(UnmatchedMetersRefusal(s, store), UnmatchedMeterText(wall.MeterSerial(1)));
    EXPECT_EQ(MatchStandingLine(s, store, std::time(nullptr)),
              "Not matched: " + wall.MeterSerial(1) + ", " + wall.MeterSerial(2) + ".");
    const std::vector<MatchReadings> readings = ReadAll();
    // Unmatched, the meters disagree visibly on the same white.
    EXPECT_GT(MatchWhiteDeltaE(kIdentityMatrix, readings[1], readings[0]), 0.5);
    const std::vector<MatchOutcome> outcomes = MatchConnectedMeters(s, store, kMatchDisplay, readings, StoreTimestamp());
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_FALSE(outcomes[0].match);  // the reference
    const sim::MeterError& reference = wall.MeterErrorOf(0);
    for (int k = 1; k < 3; ++k) {
        SCOPED_TRACE(k);
        const MatchOutcome& outcome = outcomes[static_cast<std::size_t>(k)];
        ASSERT_TRUE(outcome.match) << outcome.refusal;
        // The meters' noise in the means, through the matrix, leaves up to
        // about 0.5 over seeds: the limit the match is accepted within.
        EXPECT_LE(outcome.whiteDeltaE, kMatchWhiteLimit);
        // The matrix times the meter's own error gives the reference's.
        const sim::MeterError& error = wall.MeterErrorOf(k);
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                double v = 0.0;
                for (int i = 0; i < 3; ++i) v += outcome.match->matrix[static_cast<std::size_t>(3 * row + i)] * error[static_cast<std::size_t>(3 * i + col)];
                EXPECT_NEAR(v, reference[static_cast<std::size_t>(3 * row + col)], 0.001) << row << col;
            }
        }
    }
    EXPECT_NE(MatchSummary(s, outcomes).find("Matched to " + wall.MeterSerial(0) + ": " + wall.MeterSerial(1) + " (white "),
              std::string::npos);
    // Kept: a run is no longer refused, and the store finds them after a restart.
    EXPECT_EQ(UnmatchedMetersRefusal(s, store), "");
    EXPECT_EQ(MatchStandingLine(s, store, std::time(nullptr)), "");
    store.Close();
    RunStore again;
    ASSERT_TRUE(again.Open(RunDatabasePath()));
    EXPECT_EQ(again.LatestMeterMatch(wall.MeterSerial(2), wall.MeterSerial(0))->matrix, outcomes[2].match->matrix);
    // Forty days on, both are offered for renewal.
    EXPECT_EQ(MatchStandingLine(s, again, std::time(nullptr) + 40 * 86400),
              "Match older than 30 days: " + wall.MeterSerial(1) + ", " + wall.MeterSerial(2) +
                  " (click Match Meters to renew).");
}

TEST_F(MeterMatchingTest, AMeterMovedDuringItsMatchIsRefusedAndNothingIsKeptForIt) {
    // Meter 2 slides onto the next display before it reads the white.
    const std::vector<MatchReadings> readings = ReadAll([&](int k) {
        if (k == 2) wall.SetMeterSensor(2, kMatchDisplay + 1);
    });
    const std::vector<MatchOutcome> outcomes = MatchConnectedMeters(s, store, kMatchDisplay, readings, StoreTimestamp());
    EXPECT_TRUE(outcomes[1].match);
    EXPECT_FALSE(outcomes[2].match);
    EXPECT_GT(outcomes[2].whiteDeltaE, 0.5);
    EXPECT_NE(outcomes[2].refusal.find("The match of meter " + wall.MeterSerial(2) + " is refused"), std::string::npos);
    EXPECT_FALSE(store.LatestMeterMatch(wall.MeterSerial(2), wall.MeterSerial(0)));
    EXPECT_EQ(UnmatchedMetersRefusal(s, store), UnmatchedMeterText(wall.MeterSerial(2)));
}

TEST_F(MeterMatchingTest, ARunReadsWithTheReferenceWhetherTheMetersWereConnectedOrNot) {
    ChooseReferenceMeter(s, 2);
    struct Case {
        const char* what;
        std::function<void(AppState&)> before;
        const char* reference;  // the serial the reference has: of meter 2 once chosen
    };
    const Case cases[] = {
        {"connected on the Setting page", [](AppState&) {}, "chosen"},
        {"disconnected since", [](AppState& t) { ReleaseMeter(t); }, "chosen"},
        {"never connected", [](AppState& t) { t.Reset(); }, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before(s);
        ASSERT_EQ(ConnectMetersAgain(s, messages), 1);
        ASSERT_EQ(s.meters.size(), 3u);
        const std::string expected = std::string(c.reference) == "chosen" ? wall.MeterSerial(2) : wall.MeterSerial(0);
        EXPECT_EQ(s.meters[static_cast<std::size_t>(s.referenceMeter)].serial, expected);
        EXPECT_EQ(&ReferenceLink(s), &s.meters[static_cast<std::size_t>(s.referenceMeter)].link);
        // Nothing is matched yet: the run is refused.
        EXPECT_NE(UnmatchedMetersRefusal(s, store), "");
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MeterMatchingTest, AReferenceThatSawNothingIsNamedOnceAndNothingIsKept) {
    std::vector<MatchReadings> readings = ReadAll();
    readings[0] = MatchReadings{};  // the reference was not on the display
    const std::vector<MatchOutcome> outcomes = MatchConnectedMeters(s, store, kMatchDisplay, readings, StoreTimestamp());
    EXPECT_FALSE(outcomes[1].match);
    EXPECT_FALSE(outcomes[2].match);
    EXPECT_EQ(MatchSummary(s, outcomes), "No meter was matched to " + wall.MeterSerial(0) + ".\nThe reference meter " +
                                             wall.MeterSerial(0) +
                                             " did not see the red, green and blue of monitor ID 1. Put it on the middle "
                                             "of the display and click Match Meters again.");
    EXPECT_FALSE(store.LatestMeterMatch(wall.MeterSerial(1), wall.MeterSerial(0)));
}
