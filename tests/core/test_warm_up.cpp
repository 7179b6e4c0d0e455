// The warm-up: the drift of full white over the last span, and "Warm" only
// once a warming wall has settled, against curves of known drift and
// against the virtual wall warming up; the curve kept with the run and
// drawn in its report.

#include <cmath>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/record/report.h"
#include "app/store/run_store.h"
#include "app/sensing/warm_up.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::WallRunTest;

namespace {

// A display at 90 % of its light at the start, approaching it with time
// constant `tauMin` minutes (0: warm from the start).
double WarmingLight(double seconds, double tauMin) {
    return tauMin <= 0.0 ? 400.0 : 400.0 * (1.0 - 0.1 * std::exp(-seconds / 60.0 / tauMin));
}

// When the light's own drift falls below the threshold for good.
double SettledAfterS(double tauMin, const WarmUpTuning& tuning) {
    double t = 0.0;
    while (tauMin > 0.0) {
        const double drift = 100.0 * (WarmingLight(t + 1.0, tauMin) - WarmingLight(t, tauMin)) * 60.0 / WarmingLight(t, tauMin);
        if (drift < tuning.thresholdPercentPerMinute) break;
        t += 1.0;
    }
    return t;
}

}  // namespace

TEST(WarmUpDrift, IsTheSlopeOfTheLastSpanInPercentAMinute) {
    const WarmUpTuning tuning;
    std::vector<WarmUpPoint> points;
    // 0.5 % of 400 a minute, then flat.
    for (int k = 0; k <= 18; ++k) points.push_back({10.0 * k, 400.0 + 2.0 * (10.0 * k / 60.0), ""});
    ASSERT_TRUE(WarmUpDrift(points, tuning));
    EXPECT_NEAR(*WarmUpDrift(points, tuning), 100.0 * 2.0 / 403.0, 1e-9);
    EXPECT_FALSE(IsWarm(points, tuning));
    // Not known until the readings cover the span.
    points.pop_back();
    EXPECT_FALSE(WarmUpDrift(points, tuning));
    // Falling counts as much as rising; only the last span counts.
    std::vector<WarmUpPoint> falling;
    for (int k = 0; k <= 40; ++k) falling.push_back({10.0 * k, k <= 20 ? 400.0 - 4.0 * k : 320.0, ""});
    EXPECT_NEAR(*WarmUpDrift(falling, tuning), 0.0, 1e-9);
    falling.resize(19);
    EXPECT_LT(*WarmUpDrift(falling, tuning), -1.0);
    EXPECT_EQ(WarmText(tuning), "Warm: drift below 0.3 % a minute for 3 minutes");
}

TEST(WarmUpDrift, SaysWarmOnceTheLightHasSettledAndNotBefore) {
    const WarmUpTuning tuning;
    for (double tauMin : {0.0, 1.0, 3.0, 8.0, 15.0}) {
        SCOPED_TRACE(tauMin);
        std::vector<WarmUpPoint> points;
        double warmAt = -1.0;
        for (double t = 0.0; t <= 6000.0 && warmAt < 0.0; t += tuning.intervalS) {
            points.push_back({t, WarmingLight(t, tauMin), ""});
            if (IsWarm(points, tuning)) warmAt = t;
        }
        const double settled = std::max(SettledAfterS(tauMin, tuning), tuning.spanS);
        EXPECT_GE(warmAt, settled);
        EXPECT_LE(warmAt, settled + tuning.spanS);  // the span's slope lags the light's
    }
}

class WarmUpRunTest : public WallRunTest {
protected:
    WarmUpRunTest() : WallRunTest(1, 1) {}
    void SetUp() override {
        WallRunTest::SetUp();
        if (HasFatalFailure()) return;
        waitsPass = true;
        wall.SetSensor(1);
    }
    // Ten seconds of warm-up in 50 ms.
    ScopedTimingScale fast{0.005};
};

TEST_F(WarmUpRunTest, TheWarmingWallIsCalledWarmOnceItHasSettledAndTheCurveGoesWithTheRun) {
    const WarmUpTuning tuning;
    for (double tauMin : {0.0, 2.0, 5.0}) {
        SCOPED_TRACE(tauMin);
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
        wall.SetWarmUp(tauMin);  // cold now, as the warm-up starts
        const std::string warm = WarmText(tuning);
        stopWhen = [&] { return page.status == warm; };
        Apply(run->WarmUp());
        ASSERT_FALSE(run->WarmUpCurve().empty());
        EXPECT_TRUE(page.patternUp);
        // Every status before it said the wall is warming up.
        for (std::size_t k = 0; k + 1 < page.statuses.size(); ++k) EXPECT_NE(page.statuses[k], warm);
        const double warmAt = run->WarmUpCurve().back().seconds;
        const double settled = std::max(SettledAfterS(tauMin, tuning), tuning.spanS);
        EXPECT_GE(warmAt, settled - 2 * tuning.intervalS);  // the wall's clock starts a moment before the warm-up's
        EXPECT_LE(warmAt, settled + tuning.spanS + 3 * tuning.intervalS);
        EXPECT_NE(run->Progress().text.find("drift"), std::string::npos) << run->Progress().text;
        // Esc stops it; the page asks for the display again.
        Apply(run->Escape());
        EXPECT_FALSE(page.patternUp);
        EXPECT_EQ(page.status, CalibrationPrompt(1));
        EXPECT_FALSE(run->WarmingUp());
    }

    // Warmed up, then Execute: the last warm-up is stored with the run.
    const std::vector<WarmUpPoint> curve = run->WarmUpCurve();
    waitsPass = false;
    s->verifyEnabled = 0;
    s->handsFreeEnabled = 0;
    stopWhen = [&] { return run->WarmUpCurve().size() >= 3; };
    Apply(run->WarmUp());  // a new warm-up ...
    Execute();             // ... ended by Execute, which measures the display
    EXPECT_TRUE(Completed(page.status)) << page.status;
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    const auto runs = store.Runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto warmUps = store.WarmUps(runs[0].id);
    // This page's two warm-ups, in order; those of earlier pages belong to no run.
    ASSERT_EQ(warmUps.size(), 2u);
    EXPECT_EQ(warmUps[0].size(), curve.size());
    EXPECT_EQ(warmUps[1].size(), run->WarmUpCurve().size());
    EXPECT_EQ(warmUps[1].back().Y, run->WarmUpCurve().back().Y);
    const std::string html = ReportHtml(BuildReport(runs[0], store.Displays(runs[0].id), {}, warmUps));
    EXPECT_NE(html.find("<h2>Warm-up</h2>"), std::string::npos);
    EXPECT_NE(html.find("<polyline"), std::string::npos);
    const std::string json = ReportJson(BuildReport(runs[0], store.Displays(runs[0].id), {}, warmUps));
    EXPECT_NE(json.find("\"warm_ups\":[[{\"seconds\":"), std::string::npos);
    EXPECT_FALSE(curve.empty());
}

// At the wall's usual test pace: the warm-up's own pace does not matter here.
class WarmUpAroundTheRunTest : public WallRunTest {};

namespace {

auto Settings(const sim::VirtualDisplayState& d) {
    return std::make_tuple(d.backlight, d.gains, d.adjustMode, d.localDimming, d.correctionActive, d.tables);
}

}  // namespace

TEST_F(WarmUpAroundTheRunTest, NoWarmUpOnceTheRunIsOverAndExecuteSendsNothingMore) {
    s->handsFreeEnabled = 0;
    struct Case {
        const char* how;
        int columns;
        bool failTables;  // display 1 stops answering once it is measured
        bool outcome;
        const char* status;
    };
    for (const Case& c : {Case{"completed, no outcome pass", 1, false, false, "Calibration Completed"},
                          Case{"completed with the outcome pass", 1, false, true, "Calibration Completed"},
                          Case{"the transmission failed", 2, true, false, "Calibration Failure"}}) {
        SCOPED_TRACE(c.how);
        SetWallSize(*s, c.columns, 1);
        s->verifyEnabled = c.outcome ? 1 : 0;
        for (int id = 1; id <= c.columns; ++id) wall.Chain().WithDisplay(id, [](auto& d) { d.faults.noReply = false; });
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
        Execute();
        if (c.failTables) wall.Chain().WithDisplay(1, [](auto& d) { d.faults.noReply = true; });
        for (int id = 2; id <= c.columns; ++id) Execute();
        ASSERT_EQ(page.status.rfind(c.status, 0), 0u) << page.status;
        EXPECT_FALSE(run->CanWarmUp());
        const auto held = Settings(wall.Chain().Snapshot(c.columns));
        Apply(run->WarmUp());
        EXPECT_FALSE(page.patternUp);
        EXPECT_FALSE(run->WarmingUp());
        Execute();
        EXPECT_TRUE(Settings(wall.Chain().Snapshot(c.columns)) == held);  // nothing more set
        EXPECT_EQ(page.status.rfind(c.status, 0), 0u) << page.status;
    }
}

TEST_F(WarmUpAroundTheRunTest, WarmUpsOfEveryPageOfARunAreKeptApart) {
    SetWallSize(*s, 2, 1);
    s->verifyEnabled = 0;
    // One page: a warm-up with no reading (Execute at once), then the first display.
    Begin();
    stopWhen = [] { return true; };
    Apply(run->WarmUp());
    ASSERT_TRUE(run->WarmingUp());
    Execute();
    ASSERT_EQ(page.status, CalibrationPrompt(2));
    stopWhen = [&] { return run->WarmUpCurve().size() >= 2; };
    Apply(run->WarmUp());
    Apply(run->Escape());
    // The next page goes on with the run and warms up again.
    run = std::make_unique<CalibrationRun>(*s, messages);
    messages.answer = true;
    Begin();
    stopWhen = [&] { return run->WarmUpCurve().size() >= 3; };
    Apply(run->WarmUp());
    Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    const auto warmUps = store.WarmUps(store.Runs().front().id);
    ASSERT_EQ(warmUps.size(), 2u);
    EXPECT_EQ(warmUps[0].size(), 2u);
    EXPECT_EQ(warmUps[1].size(), 3u);
}
