// One visit per display against the virtual wall: each display is measured,
// uploaded, given its backlight and trimmed while the sensor is on it; an
// interrupted run goes on without visiting a finished display again; with
// AUTOMATIC luminance the target comes from the wall's last completed run.

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/operator_texts.h"
#include "app/record/report.h"
#include "app/store/run_store.h"
#include "platform/number_text.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::WallRunTest;

namespace {

using Windows = std::vector<std::pair<int, std::set<int>>>;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

using testsupport::Held;

class OneVisitTest : public WallRunTest {
protected:
    void SetUp() override {
        WallRunTest::SetUp();
        if (HasFatalFailure()) return;
        s->oneVisitEnabled = 1;
        SelectLuminance(*s, 11);  // 300 cd/m²
    }

    // Hands-free with the virtual operator walking to each display.
    void HandsFree() {
        s->handsFreeEnabled = 1;
        waitsPass = true;
        sim::OperatorPlan plan;
        plan.moveMs = 1500;
        wall.SetOperator(plan);
        wall.SetSensor(sim::kOffTheWall);  // in the operator's hand
    }

    Windows Measured() const {
        Windows seen;
        for (const auto& w : wall.Measurements()) seen.push_back({w.id, w.sensorAt});
        return seen;
    }

    // What displays 1 ... m - 1 held when display m's first reading came in.
    void WatchEarlierDisplays() {
        beforeAdvance = [this] {
            const int m = run->Where().display;
            if (run->Where().patternsRead != 1 || heldAtStart_.count(m)) return;
            for (int id = 1; id < m; ++id) heldAtStart_[m].push_back(HeldBy(id));
        };
    }

    std::optional<RunHeader> LastRun() {
        RunStore store;
        EXPECT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
        const auto runs = store.Runs();
        if (runs.empty()) return std::nullopt;
        return runs.front();
    }

    ReportData Report() {
        RunStore store;
        EXPECT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
        const auto runs = store.Runs();
        return BuildReport(runs.front(), store.Displays(runs.front().id), {});
    }

    std::map<int, std::vector<Held>> heldAtStart_;
    ScopedTimingScale slower{0.05};  // the displays and the operator take their time
};

}  // namespace

TEST_F(OneVisitTest, EachDisplayIsFinishedWhileTheSensorIsOnIt) {
    HandsFree();
    WatchEarlierDisplays();
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty()) << page.messages.front();
    EXPECT_TRUE(messages.shown.empty());
    // One placement and one measurement per display, with the sensor on it.
    EXPECT_EQ(wall.Placements(), 4);
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}));
    EXPECT_TRUE(Contains(page.statuses, "Target luminance 300 cd/m\xC2\xB2\nPut the sensor on monitor ID 1 (it is blinking)"));
    // Before the next display was measured, each earlier one held its
    // tables and the settings it ends with: nothing was sent it afterwards.
    for (int m = 2; m <= 4; ++m) {
        ASSERT_EQ(heldAtStart_[m].size(), static_cast<std::size_t>(m - 1)) << m;
        for (int id = 1; id < m; ++id) {
            EXPECT_EQ(heldAtStart_[m][static_cast<std::size_t>(id - 1)], HeldBy(id)) << "display " << id << " at " << m;
            EXPECT_EQ(HeldBy(id).tablesUploaded, 3) << id;
        }
    }
    // Trimmed to the target, the report complete, the run completed.
    const ReportData report = Report();
    EXPECT_EQ(report.targetLuminance, 300.0);
    ASSERT_EQ(report.displays.size(), 4u);
    for (const ReportDisplay& d : report.displays) {
        ASSERT_TRUE(d.after) << d.id;
        EXPECT_TRUE(d.pass) << d.id << ": " << d.after->Y << " cd/m2, dE " << d.after->check.deltaE;
        EXPECT_EQ(d.backlight, HeldBy(d.id).backlight) << d.id;
        EXPECT_EQ(d.gains, HeldBy(d.id).gains) << d.id;
    }
    const auto stored = LastRun();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->end, RunEnd::kCompleted);
    EXPECT_EQ(stored->visitTarget, 300.0);
    EXPECT_EQ(run->CompletedRun(), stored->id);
}

TEST_F(OneVisitTest, AnInterruptedRunGoesOnWithoutVisitingAFinishedDisplayAgain) {
    HandsFree();
    s->trimEnabled = 0;
    // The program stops while display 3 signals, displays 1 and 2 finished.
    stopWhen = [this] { return run->SignallingDisplay() == 3; };
    Begin();
    Execute();
    run.reset();
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {2, {2}}}));
    const Held one = HeldBy(1), two = HeldBy(2);
    EXPECT_EQ(one.tablesUploaded, 3);
    EXPECT_EQ(two.tablesUploaded, 3);

    // Started again: the run is continued from display 3.
    s->oneVisitEnabled = 0;  // the box as a new start leaves it
    s->calResults.fill(CalResult{});
    messages.answer = true;
    run = std::make_unique<CalibrationRun>(*s, messages);
    page = {};
    Begin();
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_NE(messages.asked[0].find("Monitors 1 to 2 of this wall were measured"), std::string::npos) << messages.asked[0];
    EXPECT_EQ(s->oneVisitEnabled, 1);  // the run goes on as it began
    EXPECT_EQ(page.status, "Target luminance 300 cd/m\xC2\xB2\n" + CalibrationPrompt(3));
    // The finished displays' rows are back in the table.
    EXPECT_EQ(s->calResults[0].backlight, one.backlight);
    EXPECT_GT(s->calResults[1].luminance, 100.0f);
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}));
    EXPECT_EQ(HeldBy(1), one);
    EXPECT_EQ(HeldBy(2), two);
    EXPECT_EQ(HeldBy(3).tablesUploaded, 3);
    EXPECT_EQ(HeldBy(4).tablesUploaded, 3);
    const ReportData report = Report();
    ASSERT_EQ(report.displays.size(), 4u);
    for (const ReportDisplay& d : report.displays) EXPECT_TRUE(d.after) << d.id;
    EXPECT_EQ(LastRun()->end, RunEnd::kCompleted);
}

TEST_F(OneVisitTest, ADisplayStoppedBeforeItsOutcomeHasItReadAtTheEndWithoutBeingUploadedAgain) {
    HandsFree();
    s->trimEnabled = 0;
    // The program stops while display 2, uploaded, signals for its outcome reading.
    stopWhen = [this] { return run->SignallingForOutcome() && run->SignallingDisplay() == 2; };
    Begin();
    Execute();
    run.reset();
    messages.answer = true;
    run = std::make_unique<CalibrationRun>(*s, messages);
    page = {};
    Begin();
    EXPECT_EQ(page.status, "Target luminance 300 cd/m\xC2\xB2\n" + CalibrationPrompt(3));
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    // Its outcome after the last display's visit, its tables left as they were.
    const auto asked = std::find(page.statuses.begin(), page.statuses.end(),
                                 "(Outcome Measures) Put the sensor on monitor ID 2 (it is blinking)");
    ASSERT_NE(asked, page.statuses.end());
    EXPECT_NE(std::find(page.statuses.begin(), asked, "Sensor found on monitor ID 4: measuring"), asked);
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}));
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(HeldBy(id).tablesUploaded, 3) << id;
    const ReportData report = Report();
    ASSERT_EQ(report.displays.size(), 4u);
    for (const ReportDisplay& d : report.displays) EXPECT_TRUE(d.after) << d.id;
    EXPECT_EQ(LastRun()->end, RunEnd::kCompleted);
}

TEST_F(OneVisitTest, WithAutomaticLuminanceTheTargetIsTheLastCompletedRunsAndWithoutOneNothingStarts) {
    // Clicked, the sensor following, no outcome pass: only the target counts here.
    SelectLuminance(*s, 0);
    s->verifyEnabled = 0;
    Begin();
    EXPECT_EQ(run->OneVisitChosen().status, std::string(kOneVisitNeedsTarget) + "\n" + CalibrationPrompt(1));
    Execute();
    EXPECT_EQ(page.messages, std::vector<std::string>{kOneVisitNeedsTarget});
    EXPECT_EQ(page.status, CalibrationPrompt(1));
    EXPECT_TRUE(Measured().empty());
    EXPECT_FALSE(LastRun());

    // A run of the whole wall at once: its smallest reachable peak.
    s->oneVisitEnabled = 0;
    page = {};
    for (int id = 1; id <= 4; ++id) Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    double peak = s->reachablePeakY[0];
    for (int id = 2; id <= 4; ++id) peak = std::min(peak, s->reachablePeakY[static_cast<std::size_t>(id - 1)]);

    // One Visit on the same wall aims at it, and says so before it starts.
    s->oneVisitEnabled = 1;
    run = std::make_unique<CalibrationRun>(*s, messages);
    page = {};
    Begin();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string announced = FormatText("Target luminance %.0f cd/m\xC2\xB2, from the run of %4d-%.2d-%.2d", peak,
                                             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    EXPECT_EQ(run->OneVisitChosen().status, announced + "\n" + CalibrationPrompt(1));
    for (int id = 1; id <= 4; ++id) Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    // While each display was finished the sensor was to stay on it.
    EXPECT_TRUE(Contains(page.statuses, "Keep the sensor on monitor ID 2: processing"));
    EXPECT_FALSE(Contains(page.statuses, CalibrationPrompt(5)));
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(wall.Chain().Snapshot(id).backlight, BacklightFor(*s, id, peak)) << id;
        EXPECT_EQ(wall.Chain().Snapshot(id).tablesUploaded, 6) << id;  // once each run
    }
    const auto stored = LastRun();
    ASSERT_TRUE(stored && stored->visitTarget);
    EXPECT_DOUBLE_EQ(*stored->visitTarget, peak);
    EXPECT_DOUBLE_EQ(Report().targetLuminance, peak);
}

TEST_F(OneVisitTest, ADisplayThatDoesNotTakeItsLocalDimmingBackIsTriedAgainAndNamedIfItStillRefuses) {
    struct Case {
        const char* name;
        bool answersAgain;  // once the next display is measured
    };
    bool first = true;
    for (const Case c : {Case{"answers again", true}, Case{"never answers it again", false}}) {
        SCOPED_TRACE(c.name);
        if (!first) {
            run = std::make_unique<CalibrationRun>(*s, messages);
            page = {};
        }
        first = false;
        HandsFree();
        // Display 1, its local dimming off for its outcome reading, answers
        // nothing more to that command.
        bool refusing = false;
        beforeAdvance = [&] {
            const sim::VirtualDisplayState d1 = wall.Chain().Snapshot(1);
            if (!refusing && d1.tablesUploaded == 3 && !d1.localDimming) {
                refusing = true;
                wall.Chain().WithDisplay(1, [](auto& d) { d.faults.silentOps = {"460C"}; });
            } else if (refusing && c.answersAgain && run->Where().display == 2) {
                wall.Chain().WithDisplay(1, [](auto& d) { d.faults.silentOps.clear(); });
            }
        };
        Begin();
        Execute();
        beforeAdvance = {};
        ASSERT_TRUE(refusing);
        EXPECT_TRUE(Completed(page.status)) << page.status;
        EXPECT_EQ(page.messages, c.answersAgain ? std::vector<std::string>{}
                                                : std::vector<std::string>{"ERROR : Failure to connect the monitor.\nMonitor ID: 1"});
        for (int id = 1; id <= 4; ++id) {
            EXPECT_GT(s->calResults[static_cast<std::size_t>(id - 1)].luminance, 0.0f) << id;
            EXPECT_EQ(wall.Chain().Snapshot(id).localDimming, c.answersAgain || id != 1) << id;
        }
        wall.Chain().WithDisplay(1, [](auto& d) { d.faults.silentOps.clear(); });
    }
}
