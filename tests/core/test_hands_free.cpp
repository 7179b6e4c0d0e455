// The hands-free run against the virtual wall, with its virtual operator:
// each display signals itself, the sensor is found on it, it is measured;
// readings from anywhere else are never filed.

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/operator_texts.h"
#include "app/store/run_store.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::WallRunTest;

namespace {

constexpr int kOperatorMs = 1500;  // the virtual operator's walk to the next display

// What a display holds, as the comparisons see it.
auto Settings(const sim::VirtualDisplayState& d) {
    return std::make_tuple(d.backlight, d.gains, d.offsets, d.adjustMode, d.colorTempCode, d.gammaNumber, d.localDimming,
                           d.correctionActive, d.tables);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The displays of the newest run in the runs database.
std::vector<StoredDisplay> NewestRunDisplays() {
    RunStore store;
    if (!store.Open(RunDatabasePath())) return {};
    const std::vector<RunHeader> runs = store.Runs();
    return runs.empty() ? std::vector<StoredDisplay>{} : store.Displays(runs[0].id);
}

bool AnyStartsWith(const std::vector<std::string>& texts, const std::string& start) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; });
}

class HandsFreeTest : public WallRunTest {
protected:
    void SetUp() override {
        WallRunTest::SetUp();
        if (HasFatalFailure()) return;
        s->handsFreeEnabled = 1;
        waitsPass = true;  // the displays and the operator take their time
        sim::OperatorPlan plan;
        plan.moveMs = kOperatorMs;
        wall.SetOperator(plan);
    }

    // Each measurement the wall saw: the display and where the sensor was.
    std::vector<std::pair<int, std::set<int>>> Measured() const {
        std::vector<std::pair<int, std::set<int>>> seen;
        for (const auto& w : wall.Measurements()) seen.push_back({w.id, w.sensorAt});
        return seen;
    }

    // The operator clicks Execute for each display, the sensor following.
    void Clicked() {
        s->handsFreeEnabled = 0;
        wall.SetOperator({});
        wall.SetFollow(true);
    }

    // Starts display 1 signalling and lets it run `ticks` looks at the meter.
    RunStep SignalFor(int ticks) {
        RunStep step = run->Execute();
        for (int k = 0; k < ticks && step.next == RunStep::Next::kTimer; ++k) step = run->Advance();
        return step;
    }

    // The run's timings at a twentieth: long enough for the displays to ramp
    // and the meter to integrate against the machine's own jitter.
    ScopedTimingScale slower{0.05};
};

using Windows = std::vector<std::pair<int, std::set<int>>>;

}  // namespace

TEST_F(HandsFreeTest, ATargetOutOfReachIsNamedOnTheStatusLineNotInABox) {
    SetWallSize(*s, 2, 1);
    s->trimEnabled = 0;
    SelectLuminance(*s, 31);  // 500 cd/m²: beyond every virtual display
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    const std::vector<std::pair<int, double>> beyond = {{1, s->reachablePeakY[0]}, {2, s->reachablePeakY[1]}};
    const std::string named = OutOfReachText(beyond, 500.0, WallReachablePeak(*s));
    // Above the status while the first display signals for its outcome, and once.
    const std::string signalling = named + "\n(Outcome Measures) Put the sensor on monitor ID 1 (it is blinking)";
    EXPECT_TRUE(Contains(page.statuses, signalling)) << page.statuses.front();
    EXPECT_EQ(std::count_if(page.statuses.begin(), page.statuses.end(),
                            [&](const std::string& status) { return status.find(named) != std::string::npos; }),
              std::count_if(page.statuses.begin(), page.statuses.end(), [&](const std::string& status) {
                  return status.rfind(named + "\n(Outcome Measures) ", 0) == 0 && status.find("monitor ID 1") != std::string::npos;
              }));
    for (int id = 1; id <= 2; ++id) EXPECT_EQ(wall.Chain().Snapshot(id).backlight, 100) << id;
}

TEST_F(HandsFreeTest, OneExecuteMeasuresEveryDisplayOnceAndUploadsWhatAClickedRunUploads) {
    s->trimEnabled = 0;
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    EXPECT_TRUE(messages.shown.empty());
    // Each display measured once, with the sensor on it and nowhere else.
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}));
    for (const char* text : {"Put the sensor on monitor ID 2 (it is blinking)", "Sensor found on monitor ID 2: measuring",
                             "(Outcome Measures) Put the sensor on monitor ID 3 (it is blinking)",
                             "(Outcome Measures) Sensor found on monitor ID 3: measuring"}) {
        EXPECT_TRUE(Contains(page.statuses, text)) << text;
    }
    for (int id = 1; id <= 4; ++id) EXPECT_GT(s->calResults[static_cast<std::size_t>(id - 1)].luminance, 100.0f) << id;
    std::vector<std::map<std::pair<int, char>, std::array<int, sim::kTableEntries>>> handsFree;
    for (int id = 1; id <= 4; ++id) handsFree.push_back(wall.Chain().Snapshot(id).tables);

    // The same wall from power-on, clicked through with the sensor following.
    for (int id = 1; id <= 4; ++id) {
        wall.Chain().WithDisplay(id, [](sim::VirtualDisplayState& d) {
            sim::VirtualDisplayState fresh;
            fresh.id = d.id;
            d = fresh;
        });
    }
    Clicked();
    s->verifyEnabled = 0;
    run = std::make_unique<CalibrationRun>(*s, messages);
    Begin();
    for (int id = 1; id <= 4; ++id) Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(wall.Chain().Snapshot(id).tables, handsFree[static_cast<std::size_t>(id - 1)]) << id;
}

TEST_F(HandsFreeTest, AMisplacedSensorFilesNothingUntilItReachesTheDisplay) {
    sim::OperatorPlan plan;
    plan.moveMs = kOperatorMs;
    plan.misplace[2] = 3;  // the first time 2 signals the sensor goes on 3
    plan.noticeMs = 12000;
    wall.SetOperator(plan);
    s->verifyEnabled = 0;
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(Contains(page.statuses, "The sensor is on another display, not on monitor ID 2"));
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}}));
    EXPECT_TRUE(page.messages.empty());
}

TEST_F(HandsFreeTest, ADisplayThatRampsItsBacklightIsStillFoundAndMeasuredAtItsOwnBacklight) {
    SetWallSize(*s, 1, 1);
    s->verifyEnabled = 0;
    wall.SetResponseMs(1500);
    // The display's own light for each pattern, at backlight 100, as the
    // measurement sets it up: what its readings must show.
    sim::VirtualDisplayState measuredAs;
    measuredAs.localDimming = false;
    auto expected = [&](int step) {
        const std::uint32_t c = PatternColour(step);
        return sim::Emit(wall.Optics(1), measuredAs, {static_cast<int>(c & 0xFF), static_cast<int>(c >> 8 & 0xFF),
                                                      static_cast<int>(c >> 16 & 0xFF)})[1];
    };
    struct Case {
        const char* how;
        bool executeAfterALowLevel;
    };
    for (const Case& c : {Case{"found by the check", false}, Case{"Execute just after a low level went out", true}}) {
        SCOPED_TRACE(c.how);
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        // A measurement sets neutral gains and the run's colour temperature.
        measuredAs.gains = {128, 128, 128};
        measuredAs.colorTempCode = s->colorTempCodes[s->colorTempIndex];
        if (c.executeAfterALowLevel) {
            wall.SetOperator({});
            wall.SetSensor(1);
            // As soon as the display took the signal's low level, before the
            // check could see it follow, the operator waits (the run does not
            // read the meter meanwhile) until it has dimmed well down from the
            // high level towards the low one, and clicks Execute.
            executeWhen = [this] {
                if (run->SignallingDisplay() != 1 || wall.Chain().Snapshot(1).backlight != SignalTuning{}.lowLevel) return false;
                sim::VirtualDisplayState at = wall.Chain().Snapshot(1);
                const double low = sim::Emit(wall.Optics(1), at, {255, 255, 255})[1];
                at.backlight = SignalTuning{}.highLevel;
                const double high = sim::Emit(wall.Optics(1), at, {255, 255, 255})[1];
                for (int ms = 0; ms < 30000 && wall.Light(1, {255, 255, 255})[1] > low + 0.4 * (high - low); ++ms) {
                    clock.Advance(std::chrono::milliseconds(1));
                }
                return true;
            };
        }
        Begin();
        Execute();
        EXPECT_TRUE(Completed(page.status)) << page.status;
        EXPECT_EQ(Contains(page.statuses, "Sensor found on monitor ID 1: measuring"), !c.executeAfterALowLevel);
        EXPECT_TRUE(page.messages.empty());
        // Every reading at backlight 100: none taken while the display was
        // on its way back from the signal.
        const std::vector<StoredDisplay> displays = NewestRunDisplays();
        ASSERT_EQ(displays.size(), 1u);
        for (int step : {0, 1, 2, 5, 10, 20, 32}) {
            const double Y = displays[0].readings[static_cast<std::size_t>(step)].Y;
            EXPECT_NEAR(Y, expected(step), 0.02 * expected(step) + 0.01) << step;
        }
        EXPECT_NEAR(s->whiteYFull[0], expected(kWhitePatternStep), 0.01 * expected(kWhitePatternStep));
    }
    EXPECT_EQ(Measured(), (Windows{{1, {1}}, {1, {1}}}));
}

TEST_F(HandsFreeTest, ADisplayThatNeverFollowsIsNamedAndExecuteMeasuresItAtOnce) {
    SetWallSize(*s, 1, 1);
    s->verifyEnabled = 0;
    wall.SetUnresponsive(1, true);
    const std::string named = "Monitor ID 1 does not change when it is signalled. Click Execute to measure it anyway.";
    executeWhen = [&] { return page.status == named; };
    beforeAdvance = [&] {
        if (run->Where().patternsRead > 0) wall.SetUnresponsive(1, false);  // measured as it is
    };
    Begin();
    Execute();
    EXPECT_TRUE(Contains(page.statuses, "The sensor is on another display, not on monitor ID 1"));
    EXPECT_TRUE(Contains(page.statuses, named));
    EXPECT_FALSE(Contains(page.statuses, "Sensor found on monitor ID 1: measuring"));
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_EQ(Measured(), (Windows{{1, {1}}}));
}

TEST_F(HandsFreeTest, HoweverTheSignalStopsTheDisplayKeepsItsSettings) {
    // The sensor stays on display 2: display 1 signals until something stops it.
    wall.SetOperator({});
    wall.SetFollow(false);
    wall.SetSensor(2);
    struct Case {
        const char* how;
        std::function<RunStep()> stop;
        bool meterConnected;
    };
    const Case cases[] = {
        {"Esc", [this] { return run->Escape(); }, true},
        {"leaving the page", [this] { run->Stop(); return RunStep{}; }, true},
        {"closing the window", [this] { run.reset(); return RunStep{}; }, true},
        {"a failed reading", [this] {
             sim::MeterFaults faults;
             faults.measurementsBeforeFailure = 0;
             wall.Meter().SetFaults(faults);
             return run->Advance();
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        wall.Chain().WithDisplay(1, [](sim::VirtualDisplayState& d) {
            d.backlight = 64;
            d.gains = {120, 131, 142};
            d.localDimming = false;
            d.correctionActive = true;
            d.colorTempCode = 5;
        });
        const auto before = Settings(wall.Chain().Snapshot(1));
        if (!run) run = std::make_unique<CalibrationRun>(*s, messages);
        Begin();
        wall.Chain().ClearReceived();
        const RunStep signalling = SignalFor(40);
        ASSERT_EQ(signalling.next, RunStep::Next::kTimer);
        EXPECT_EQ(run->SignallingDisplay(), 1);
        // It did signal: backlight 30 and 100 went out to it.
        int levels = 0;
        for (const auto& f : wall.Chain().ReceivedFrames()) levels += f.size() == 7 && f[1] == 1 && f[4] == 0x0E;
        EXPECT_GE(levels, 3);
        const RunStep after = c.stop();
        wall.Meter().SetFaults({});
        if (after.status) {
            EXPECT_EQ(*after.status, CalibrationPrompt(1));
            EXPECT_EQ(after.pattern, RunStep::Pattern::kClose);
        }
        EXPECT_EQ(Settings(wall.Chain().Snapshot(1)), before) << wall.Chain().Snapshot(1).backlight;
        EXPECT_EQ(s->meterConnected == 1, c.meterConnected);
        s->meterConnected = 1;
        if (run) run->Stop();
    }
}

TEST_F(HandsFreeTest, ADisplayThatRefusesItsBacklightBackGetsItBeforeItSignalsAgain) {
    wall.SetOperator({});
    wall.SetFollow(false);
    wall.SetSensor(2);  // display 1 signals until stopped
    wall.Chain().WithDisplay(1, [](sim::VirtualDisplayState& d) { d.backlight = 64; });
    Begin();
    ASSERT_EQ(SignalFor(40).next, RunStep::Next::kTimer);
    // The display stops taking the adjust-backlight command: Esc cannot give it back.
    wall.Chain().WithDisplay(1, [](sim::VirtualDisplayState& d) { d.faults.silentOps = {"460E"}; });
    run->Escape();
    const int left = wall.Chain().Snapshot(1).backlight;
    EXPECT_TRUE(left == 30 || left == 100) << left;
    // It answers again: the next signal ends on the backlight it had first.
    wall.Chain().WithDisplay(1, [](sim::VirtualDisplayState& d) { d.faults.silentOps.clear(); });
    ASSERT_EQ(SignalFor(10).next, RunStep::Next::kTimer);
    run->Escape();
    EXPECT_EQ(wall.Chain().Snapshot(1).backlight, 64);
    // A display that cannot tell its backlight does not signal at all.
    wall.Chain().WithDisplay(1, [](sim::VirtualDisplayState& d) { d.faults.silentOps = {"33"}; });
    wall.Chain().ClearReceived();
    const RunStep refused = run->Execute();
    EXPECT_EQ(refused.message, std::string(kMonitorFailure) + "\nMonitor ID: 1 (no answer after 3 attempts)");
    EXPECT_EQ(refused.next, RunStep::Next::kOperator);
    EXPECT_EQ(run->SignallingDisplay(), 0);
    for (const auto& f : wall.Chain().ReceivedFrames()) EXPECT_FALSE(f.size() == 7 && f[4] == 0x0E) << "a level was sent";
    EXPECT_EQ(wall.Chain().Snapshot(1).backlight, 64);
}

TEST_F(HandsFreeTest, ABumpDuringTheRampsIsCaughtAndTheDisplayMeasuredAgain) {
    for (const bool handsFree : {true, false}) {
        SCOPED_TRACE(handsFree);
        SetWallSize(*s, 1, 1);
        s->verifyEnabled = 0;
        s->handsFreeEnabled = handsFree ? 1 : 0;
        sim::OperatorPlan plan;
        plan.moveMs = kOperatorMs;
        plan.bump[1] = 40;  // knocked off at green level 60, back a moment later
        wall.SetOperator(plan);
        wall.SetSensor(1);
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        s->whiteYFull.fill(0.0);
        const std::size_t windowsBefore = wall.Measurements().size();
        Begin();
        Execute();
        const std::string moved = "The sensor moved while monitor ID 1 was measured: it is measured again.";
        if (handsFree) {
            // Told on the status line; the display signals again and is measured.
            EXPECT_TRUE(AnyStartsWith(page.statuses, moved + "\nPut the sensor on monitor ID 1 (it is blinking)"));
            EXPECT_TRUE(page.messages.empty());
        } else {
            EXPECT_EQ(page.messages, std::vector<std::string>{moved});
            EXPECT_EQ(page.status, CalibrationPrompt(1));
            EXPECT_EQ(s->whiteYFull[0], 0.0);  // nothing filed
            EXPECT_EQ(run->Where().patternsRead, 0);
            // The operator clicks again once the sensor is back on the display.
            clock.Advance(std::chrono::milliseconds(ScaledMs(sim::kBumpMs)));
            ASSERT_EQ(wall.Sensor(), 1);
            Execute();
        }
        EXPECT_TRUE(Completed(page.status)) << page.status;
        const auto windows = wall.Measurements();
        ASSERT_EQ(windows.size(), windowsBefore + 2);
        const auto& bumped = windows[windowsBefore];
        EXPECT_EQ(bumped.sensorAt, (std::set<int>{sim::kOffTheWall, 1}));
        EXPECT_LT(bumped.readings, 50);  // stopped as soon as it showed
        EXPECT_EQ(windows.back().sensorAt, std::set<int>{1});
        EXPECT_EQ(windows.back().readings, kPatternSteps);
        // The database holds the display's second measurement only.
        const std::vector<StoredDisplay> displays = NewestRunDisplays();
        ASSERT_EQ(displays.size(), 1u);
        EXPECT_EQ(displays[0].readings[kWhitePatternStep].Y, static_cast<float>(s->whiteYFull[0]));
    }
}

TEST_F(HandsFreeTest, ExecuteWithTheSensorOffTheWallFilesNothing) {
    s->handsFreeEnabled = 0;
    wall.SetOperator({});
    wall.SetFollow(false);
    wall.SetSensor(sim::kOffTheWall);
    Begin();
    Execute();
    EXPECT_EQ(page.messages, std::vector<std::string>{"No display light reached the sensor on monitor ID 1: it is measured again."});
    EXPECT_EQ(run->Where().display, 1);
    EXPECT_EQ(s->whiteYFull[0], 0.0);
    EXPECT_EQ(s->reachablePeakY[0], 0.0);
    EXPECT_TRUE(page.executeEnabled);
    EXPECT_FALSE(page.patternUp);
    const auto d1 = wall.Chain().Snapshot(1);
    EXPECT_TRUE(d1.correctionActive);  // given back as after any measurement
    EXPECT_TRUE(d1.localDimming);
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    for (const RunHeader& r : store.Runs()) EXPECT_TRUE(store.Displays(r.id).empty());
}

TEST_F(HandsFreeTest, LeavingThePageDuringAMeasurementGivesTheDisplayBack) {
    Clicked();
    Begin();
    RunStep step = run->Execute();
    for (int k = 0; k < 20; ++k) step = run->Advance();
    ASSERT_EQ(run->Where().patternsRead, 20);
    const auto during = wall.Chain().Snapshot(1);
    ASSERT_FALSE(during.correctionActive);
    ASSERT_FALSE(during.localDimming);
    run->Stop();
    const auto after = wall.Chain().Snapshot(1);
    EXPECT_EQ(after.backlight, 100);
    EXPECT_TRUE(after.correctionActive);
    EXPECT_TRUE(after.localDimming);
    EXPECT_EQ(run->Where().patternsRead, 0);
    EXPECT_EQ(run->Advance().next, RunStep::Next::kOperator);
}

TEST_F(HandsFreeTest, AfterTheTransmissionTheTableShowsWhatWasSentAtOnce) {
    Clicked();
    SetWallSize(*s, 2, 1);
    Begin();
    Execute();
    const int refreshes = page.listRefreshes;
    Execute();
    ASSERT_EQ(page.status, OutcomePrompt(1));
    EXPECT_EQ(page.listRefreshes, refreshes + 1);
    for (int id = 1; id <= 2; ++id) {
        const CalResult& r = s->calResults[static_cast<std::size_t>(id - 1)];
        EXPECT_EQ(r.backlight, wall.Chain().Snapshot(id).backlight);
        EXPECT_GT(r.rGain + r.gGain + r.bGain, 0);
    }
}
