// Matching a meter to the reference meter: the matrix from the three
// primaries, the white that checks it, refusals, the age of a match and the
// match kept in the runs database.

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/colour/meter_match.h"
#include "app/store/run_store.h"

using namespace walltune;

namespace {

// One display's light: the XYZ of its full red, green and blue (cd/m²,
// a wide-gamut panel at about 400 cd/m² white).
constexpr Tristimulus3 kRed = {165.0, 85.0, 7.7};
constexpr Tristimulus3 kGreen = {128.0, 275.0, 40.0};
constexpr Tristimulus3 kBlue = {75.0, 30.0, 395.0};

Tristimulus3 Sum(const Tristimulus3& a, const Tristimulus3& b, const Tristimulus3& c) {
    return {a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
}

// What a meter whose own error is `error` reads of that display.
MatchReadings ReadWith(const MeterMatrix& error, double whiteShift = 1.0) {
    MatchReadings r;
    r.red = Apply(error, kRed);
    r.green = Apply(error, kGreen);
    r.blue = Apply(error, kBlue);
    Tristimulus3 white = Sum(kRed, kGreen, kBlue);
    white[2] *= whiteShift;  // a different spot: a bluer white
    r.white = Apply(error, white);
    return r;
}

MeterMatrix Times(const MeterMatrix& a, const MeterMatrix& b) {
    MeterMatrix out{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            for (int k = 0; k < 3; ++k) out[3 * row + col] += a[3 * row + k] * b[3 * k + col];
        }
    }
    return out;
}

}  // namespace

TEST(MeterMatch, TheMatrixTakesTheMetersReadingsToTheReferencesWithinATenthOfAPercent) {
    // Meters a few percent apart, every element off identity by up to 2 %.
    const MeterMatrix reference = {1.012, -0.008, 0.015, 0.011, 0.985, -0.019, -0.02, 0.017, 1.018};
    const std::vector<MeterMatrix> meters = {
        kIdentityMatrix,
        {0.981, 0.02, -0.012, -0.016, 1.019, 0.008, 0.019, -0.011, 0.983},
        {1.02, 0.02, 0.02, 0.02, 1.02, 0.02, 0.02, 0.02, 1.02},
        {0.98, -0.02, -0.02, -0.02, 0.98, -0.02, -0.02, -0.02, 0.98},
    };
    for (const MeterMatrix& error : meters) {
        SCOPED_TRACE(error[0]);
        const MatchReadings mine = ReadWith(error);
        const MatchReadings theirs = ReadWith(reference);
        const auto m = MatchMatrix(mine, theirs);
        ASSERT_TRUE(m);
        // Reference · error⁻¹: m · error must give the reference's matrix.
        const MeterMatrix back = Times(*m, error);
        for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(back[k], reference[k], 0.001) << k;
        EXPECT_LT(MatchWhiteDeltaE(*m, mine, theirs), 0.01);
        // Before the match the meters disagree visibly on the white.
        if (error != reference) {
            EXPECT_GT(MatchWhiteDeltaE(kIdentityMatrix, mine, theirs), 0.5);
        }
        const MatchOutcome outcome = MatchMeter("B5678", "A1234", 5, mine, theirs, "2026-12-16T04:00:00.000Z");
        ASSERT_TRUE(outcome.match) << outcome.refusal;
        EXPECT_EQ(outcome.match->meter, "B5678");
        EXPECT_EQ(outcome.match->reference, "A1234");
        EXPECT_EQ(outcome.match->display, 5);
        EXPECT_LT(outcome.match->whiteDeltaE, 0.3);
    }
}

TEST(MeterMatch, AMeterThatMovedOrSawNothingIsRefusedWithTheFigure) {
    const MeterMatrix error = {0.981, 0.02, -0.012, -0.016, 1.019, 0.008, 0.019, -0.011, 0.983};
    // Its white read on another spot, 3 % bluer.
    const MatchOutcome moved = MatchMeter("B5678", "A1234", 5, ReadWith(error, 1.03), ReadWith(kIdentityMatrix), "now");
    EXPECT_FALSE(moved.match);
    EXPECT_GT(moved.whiteDeltaE, 0.5);
    EXPECT_NE(moved.refusal.find("The match of meter B5678 is refused: its white is "), std::string::npos) << moved.refusal;
    EXPECT_NE(moved.refusal.find("E2000 from the reference's (at most 0.5)"), std::string::npos) << moved.refusal;

    // A sensor that saw no light: nothing to match.
    const MatchOutcome dark = MatchMeter("C9012", "A1234", 5, MatchReadings{}, ReadWith(kIdentityMatrix), "now");
    EXPECT_FALSE(dark.match);
    EXPECT_TRUE(std::isnan(dark.whiteDeltaE));
    EXPECT_EQ(dark.refusal,
              "Meter C9012 could not be matched: it did not see the red, green and blue of monitor ID 5. Put it on "
              "the spot the reference read and click Match Meters again.");
    // The same light three times.
    MatchReadings same = ReadWith(kIdentityMatrix);
    same.green = same.red;
    same.blue = same.red;
    EXPECT_FALSE(MatchMatrix(same, ReadWith(kIdentityMatrix)));
}

TEST(MeterMatch, AMatchOlderThanThirtyDaysIsDueForRenewal) {
    struct Case {
        const char* matched;
        bool old;
    };
    // "Now" is 2026-12-16T12:00:00Z.
    std::tm now{};
    now.tm_year = 126;
    now.tm_mon = 11;
    now.tm_mday = 16;
    now.tm_hour = 12;
    const std::time_t t = timegm(&now);
    const Case cases[] = {{"2026-12-16T11:00:00.000Z", false}, {"2026-11-17T12:00:00.000Z", false},
                          {"2026-11-16T11:59:59.000Z", true},  {"2025-12-16T12:00:00.000Z", true},
                          {"", true},                          {"16.12.2026", true}};
    for (const Case& c : cases) EXPECT_EQ(MatchIsOld(c.matched, t), c.old) << c.matched;
}

TEST(MeterMatch, TheMetersLineNamesTheReference) {
    EXPECT_EQ(MetersLine({"A1234", "B5678", "C9012"}, 0), "3 meters: A1234 (reference), B5678, C9012");
    EXPECT_EQ(MetersLine({"A1234", "B5678"}, 1), "2 meters: A1234, B5678 (reference)");
    EXPECT_EQ(MetersLine({"A1234"}, 0), "1 meter: A1234 (reference)");
    EXPECT_EQ(UnmatchedMeterText("C9012"), "Meter C9012 is not matched to the reference. Click Match Meters first.");
}

TEST(MeterMatch, MatchesAreKeptAndTheNewestIsFoundAfterARestart) {
    const std::string dir = ::testing::TempDir() + "walltune-match-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    const std::string path = dir + "/walltune.db";
    const MeterMatrix first = {0.981, 0.02, -0.012, -0.016, 1.019, 0.008, 0.019, -0.011, 0.983};
    const MeterMatrix second = {1.0 / 3.0, 0.1, -0.2, 0.3, 1.0e-17, 2.0 / 7.0, -1.5, 0.7, 1.0000000000000002};
    {
        RunStore store;
        ASSERT_TRUE(store.Open(path)) << store.LastError();
        EXPECT_FALSE(store.LatestMeterMatch("B5678", "A1234"));
        ASSERT_TRUE(store.SaveMeterMatch({"B5678", "A1234", first, 0.12, "2026-11-01T10:00:00.000Z", 5}));
        ASSERT_TRUE(store.SaveMeterMatch({"C9012", "A1234", first, 0.2, "2026-12-01T10:00:00.000Z", 5}));
        ASSERT_TRUE(store.SaveMeterMatch({"B5678", "A1234", second, 0.07, "2026-12-16T04:00:00.000Z", 7}));
    }
    RunStore store;
    ASSERT_TRUE(store.Open(path)) << store.LastError();
    const auto match = store.LatestMeterMatch("B5678", "A1234");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->matrix, second);  // to the last bit
    EXPECT_EQ(match->whiteDeltaE, 0.07);
    EXPECT_EQ(match->matched, "2026-12-16T04:00:00.000Z");
    EXPECT_EQ(match->display, 7);
    // A match to another reference is not this one's.
    EXPECT_FALSE(store.LatestMeterMatch("B5678", "C9012"));
    EXPECT_EQ(store.LatestMeterMatch("C9012", "A1234")->whiteDeltaE, 0.2);
    std::filesystem::remove_all(dir);
}
