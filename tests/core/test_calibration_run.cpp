// The calibration run without a window, against the virtual wall: displays
// on a real pseudo-terminal, the meter on a real socket reading the light of
// the display under the sensor for the colour the "page" says to show.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run/calibration_run.h"
#include "app/state/operator_texts.h"
#include "app/store/run_store.h"
#include "app/colour/trim.h"
#include "app/colour/verification.h"
#include "engine/engine_trace.h"
#include "platform/number_text.h"
#include "tests/support/json_ints.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::JsonInts;
using testsupport::WallRunTest;

namespace {

// Whites at backlight 100 and 1 and predicted peaks of three displays.
void FileThreeDisplays(AppState& s) {
    const double full[3] = {500, 600, 450}, low[3] = {50, 60, 40}, peak[3] = {480, 560, 430};
    for (std::size_t i = 0; i < 3; ++i) {
        s.whiteYFull[i] = full[i];
        s.whiteYLow[i] = low[i];
        s.correctedPeakY[i] = s.reachablePeakY[i] = peak[i];
    }
}

}  // namespace

TEST(CalibrationPatterns, RampsAtTheGrayLevelsThenWhiteTwice) {
    EXPECT_EQ(PatternColour(0), 0x000000u);
    EXPECT_EQ(PatternColour(1), 0x00000Cu);    // red 12
    EXPECT_EQ(PatternColour(32), 0x0000FFu);   // red 255
    EXPECT_EQ(PatternColour(33), 0x000000u);   // green ramp starts at black
    EXPECT_EQ(PatternColour(34), 0x000C00u);
    EXPECT_EQ(PatternColour(98), 0xFF0000u);   // blue 255
    EXPECT_EQ(PatternColour(99), 0xFFFFFFu);
    EXPECT_EQ(PatternColour(100), 0xFFFFFFu);
}

TEST(Backlights, ScaleBetweenTheMeasuredWhitesWithClamps) {
    auto s = std::make_unique<AppState>();
    SetWallSize(*s, 3, 1);
    FileThreeDisplays(*s);
    struct Case {
        int id;
        double target;
        int backlight;
    };
    const Case cases[] = {
        {1, 480.0, 100},   // its own peak
        {1, 300.0, 58},    // floor(99 (500 x 300 / 480 - 50) / 450 + 0.5)
        {1, 2000.0, 100},  // clamped
        {1, 10.0, 0},      // clamped
        {2, 400.0, 68},    // floor(99 (600 x 400 / 560 - 60) / 540 + 0.5)
    };
    for (const Case& c : cases) EXPECT_EQ(BacklightFor(*s, c.id, c.target), c.backlight) << c.id << " " << c.target;

    // Nothing to scale by: full backlight.
    s->whiteYLow[1] = s->whiteYFull[1];
    EXPECT_EQ(BacklightFor(*s, 2, 300.0), 100);
    s->correctedPeakY[2] = 0;
    EXPECT_EQ(BacklightFor(*s, 3, 300.0), 100);

    // AUTOMATIC aims at the smallest reachable peak; a fixed entry at its value.
    EXPECT_EQ(BacklightTarget(*s), 430.0);
    SelectLuminance(*s, 11);  // 300
    EXPECT_EQ(BacklightTarget(*s), 300.0);
}

TEST_F(WallRunTest, WholeWallTransmitsWhatTheEngineComputedAndVerifiesIt) {
    s->trimEnabled = 0;  // the outcome pass as it was before the trim
    Begin();
    EXPECT_EQ(page.status, CalibrationPrompt(1));
    EXPECT_TRUE(page.executeEnabled);

    Execute();
    // One display's rhythm: 450 ms to the first reading, 150 ms per ramp
    // pattern, 5 s before each of the two white readings; the restore and the
    // engine run under the wait cursor.
    ASSERT_EQ(page.timerWaits.size(), 101u);
    EXPECT_EQ(page.timerWaits[0], 450);
    for (std::size_t k = 1; k < 99; ++k) EXPECT_EQ(page.timerWaits[k], 150) << k;
    EXPECT_EQ(page.timerWaits[99], 5000);
    EXPECT_EQ(page.timerWaits[100], 5000);
    EXPECT_EQ(page.busyWaits, (std::vector<int>{0, 0}));
    EXPECT_FALSE(page.patternUp);
    EXPECT_EQ(page.status, CalibrationPrompt(2));
    // Display 1 is back to normal and measured at backlight 100 and 1.
    const auto d1 = wall.Chain().Snapshot(1);
    EXPECT_EQ(d1.backlight, 100);
    EXPECT_TRUE(d1.correctionActive);
    EXPECT_TRUE(d1.localDimming);
    EXPECT_GT(s->whiteYFull[0], 5 * s->whiteYLow[0]);

    for (int id = 2; id <= 4; ++id) Execute();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(page.status, OutcomePrompt(1));
    EXPECT_TRUE(page.executeEnabled);

    const int selector = kGammaTableCodes[1];
    int fullBacklight = 0;
    for (int id = 1; id <= 4; ++id) {
        const auto d = wall.Chain().Snapshot(id);
        const int* lut = s->engineLut.data() + (id - 1) * 771;
        for (int c = 0; c < 3; ++c) {
            const auto& sent = d.tables.at({selector, "RGB"[c]});
            for (int t = 0; t < 257; ++t) ASSERT_EQ(sent[static_cast<std::size_t>(t)], lut[257 * c + t]) << id << c << t;
            EXPECT_EQ(d.gains[static_cast<std::size_t>(c)], s->engineGains[static_cast<std::size_t>(3 * (id - 1) + c)] & 0xFF);
        }
        const CalResult& record = s->calResults[static_cast<std::size_t>(id - 1)];
        EXPECT_EQ(record.rGain, d.gains[0]);
        EXPECT_EQ(record.gGain, d.gains[1]);
        EXPECT_EQ(record.bGain, d.gains[2]);
        EXPECT_EQ(record.backlight, d.backlight);
        EXPECT_EQ(d.backlight, BacklightFor(*s, id, BacklightTarget(*s)));
        fullBacklight += d.backlight == 100;
        EXPECT_EQ(d.gammaNumber, 2);
        EXPECT_EQ(d.colorTempCode, 6);
        const auto white = wall.Light(id, {255, 255, 255});
        const double sum = white[0] + white[1] + white[2];
        EXPECT_NEAR(white[0] / sum, 0.313, 0.005) << id;
        EXPECT_NEAR(white[1] / sum, 0.329, 0.005) << id;
    }
    EXPECT_GE(fullBacklight, 1);  // AUTOMATIC: the dimmest display runs at 100
    // The transmission: one busy step per display, then the backlights 1.5 s
    // apart (none after the last).
    const std::vector<int> tail(page.busyWaits.end() - 7, page.busyWaits.end());
    EXPECT_EQ(tail, (std::vector<int>{0, 0, 0, 0, 1500, 1500, 1500}));

    // The outcome pass: the white shown 5 s with local dimming off, read, and
    // the next display prompted.
    for (int id = 1; id <= 4; ++id) {
        wall.SetSensor(id);
        page.pauseWaits.clear();
        Execute();
        EXPECT_EQ(page.pauseWaits, std::vector<int>{5000});
        EXPECT_FALSE(page.patternUp);
        EXPECT_TRUE(wall.Chain().Snapshot(id).localDimming);
        const auto white = wall.Light(id, {255, 255, 255});
        EXPECT_NEAR(s->calResults[static_cast<std::size_t>(id - 1)].luminance, white[1], 0.02 * white[1]) << id;
        EXPECT_TRUE(id < 4 ? page.status == OutcomePrompt(id + 1) : Completed(page.status)) << page.status;
    }
    EXPECT_EQ(run->Where().outcomeDisplay, 0);
    EXPECT_TRUE(page.messages.empty());
}

TEST_F(WallRunTest, OneDisplayWallMeasuresItsOutcomeWithoutAnotherExecute) {
    SetWallSize(*s, 1, 1);
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_GT(s->calResults[0].luminance, 100.0f);
    EXPECT_TRUE(page.messages.empty());
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(WallRunTest, WithoutOutcomeMeasuresTheRunEndsAfterTheBacklights) {
    SetWallSize(*s, 2, 1);
    s->verifyEnabled = 0;
    Begin();
    Execute();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_FALSE(page.executeEnabled);
    EXPECT_GE(page.listRefreshes, 2);  // at the start and with the results
    EXPECT_EQ(s->calResults[1].backlight, wall.Chain().Snapshot(2).backlight);
}

TEST_F(WallRunTest, AReadFailureMidSeriesGivesTheDisplayBackAndTheNextExecuteConnectsTheMeterAgain) {
    // Display 1 holds the gains of an earlier calibration.
    wall.Chain().WithDisplay(1, [](auto& d) { d.gains = {140, 120, 110}; });
    Begin();
    sim::MeterFaults faults;
    faults.measurementsBeforeFailure = 10;
    wall.Meter().SetFaults(faults);
    Execute();
    EXPECT_EQ(run->Where().patternsRead, 10);
    EXPECT_EQ(page.messages, std::vector<std::string>{std::string(kCalibrationReadError) + "\n" + kMeterAgainAdvice});
    EXPECT_EQ(page.status, MeasurementFailureStatus());
    EXPECT_FALSE(page.patternUp);
    EXPECT_TRUE(page.executeEnabled);
    EXPECT_EQ(s->meterConnected, 0);
    EXPECT_EQ(run->Where().display, 1);
    const auto d1 = wall.Chain().Snapshot(1);
    EXPECT_EQ(d1.backlight, 100);
    EXPECT_TRUE(d1.correctionActive);
    EXPECT_TRUE(d1.localDimming);
    EXPECT_EQ(d1.gains, (std::array<int, 3>{140, 120, 110}));
    EXPECT_FALSE(d1.adjustMode);

    wall.Meter().SetFaults({});
    page.messages.clear();
    Execute();
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(s->meterConnected, 1);
    EXPECT_EQ(page.status, CalibrationPrompt(2));
    EXPECT_EQ(run->Where().display, 2);
}

TEST_F(WallRunTest, MatrixErrorIsShownBeforeTheReadError) {
    Begin();
    beforeAdvance = [this] {
        if (run->Where().patternsRead == 3) {
            sim::MeterFaults faults;
            faults.matrixError = true;
            wall.Meter().SetFaults(faults);
        }
    };
    Execute();
    EXPECT_EQ(messages.shown, std::vector<std::string>{"i1D3 matrix error!"});
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].rfind("ERROR : X-rite i1D3 read error!\n", 0), 0u) << page.messages[0];
}

TEST_F(WallRunTest, UnsupportedDisplayIsNotMeasured) {
    wall.Chain().WithDisplay(1, [](auto& d) { d.modelName = "XYZ123"; });
    Begin();
    Execute();
    EXPECT_EQ(page.messages, std::vector<std::string>{"ERROR : Failure to connect the monitor.\nMonitor ID: 1 (model not supported)"});
    EXPECT_FALSE(page.patternUp);
    EXPECT_TRUE(page.timerWaits.empty());
    EXPECT_EQ(s->meterConnected, 1);
    EXPECT_TRUE(wall.Chain().Snapshot(1).localDimming);  // nothing was changed on it
}

TEST_F(WallRunTest, MeterNotFoundStopsAtExecute) {
    const std::string missing = ::testing::TempDir() + "walltune-no-such-meter.sock";
    testsupport::ScopedEnv elsewhere{"WALLTUNE_METER_SOCKET", missing};
    Begin();
    Execute();
    EXPECT_EQ(messages.shown, std::vector<std::string>{"ERROR : Failure to connect the color meter.\nNo virtual meter at " +
                                                       missing + " (the socket does not exist)."});
    EXPECT_EQ(s->meterConnected, 0);
    EXPECT_FALSE(page.patternUp);
}

TEST_F(WallRunTest, FailedTablesFailOnlyThatDisplayAndSkipTheBacklights) {
    SetWallSize(*s, 2, 1);
    s->verifyEnabled = 0;
    Begin();
    Execute();
    // Display 1 stops answering once it is measured: its tables cannot go.
    wall.Chain().WithDisplay(1, [](auto& d) { d.faults.noReply = true; });
    Execute();
    EXPECT_EQ(page.messages, std::vector<std::string>{"ERROR : Failure to transmit data.\nMonitor ID: 1"});
    EXPECT_EQ(page.status, "Calibration Failure");
    EXPECT_FALSE(page.executeEnabled);
    EXPECT_EQ(page.listRefreshes, 2);  // at the start, and with the gains that did go
    EXPECT_EQ(s->calResults[0].rGain + s->calResults[0].gGain + s->calResults[0].bGain, 0);
    EXPECT_GT(s->calResults[1].rGain + s->calResults[1].gGain + s->calResults[1].bGain, 0);
    EXPECT_EQ(s->calResults[1].backlight, 0);  // no backlight step after a failed pass
    EXPECT_EQ(wall.Chain().Snapshot(2).tables.size(), 3u);
    // The pass reports the failure whether or not the caller asks which.
    EXPECT_FALSE(run->TransmitResults(nullptr));
    std::vector<int> failed;
    EXPECT_FALSE(run->TransmitResults(&failed));
    EXPECT_EQ(failed, std::vector<int>{1});
}

TEST_F(WallRunTest, UnusableReadingsAskForTheSameDisplayAgain) {
    SetWallSize(*s, 2, 1);
    Begin();
    sim::MeterFaults faults;
    faults.zeroY = true;  // y = 0: infinite X and Z
    wall.Meter().SetFaults(faults);
    Execute();
    EXPECT_EQ(page.messages,
              std::vector<std::string>{"ERROR : Unusable measurement on monitor ID 1. Check the sensor and measure it again."});
    EXPECT_EQ(run->Where().display, 1);
    EXPECT_FALSE(run->Where().allMeasured);
    EXPECT_EQ(page.status, CalibrationPrompt(1));
    EXPECT_TRUE(page.executeEnabled);
    EXPECT_EQ(s->whiteYFull[0], 0.0);

    // Measured again with a sound sensor, the run goes on to display 2.
    wall.Meter().SetFaults({});
    page.messages.clear();
    Execute();
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(run->Where().display, 2);
    EXPECT_GT(s->whiteYFull[0], 0.0);
}

TEST_F(WallRunTest, StopLeavesNothingToAdvance) {
    Begin();
    const RunStep first = run->Execute();
    ASSERT_EQ(first.next, RunStep::Next::kTimer);
    run->Stop();
    const RunStep after = run->Advance();
    EXPECT_EQ(after.next, RunStep::Next::kOperator);
    EXPECT_EQ(run->Where().patternsRead, 0);  // no reading was taken
}

TEST_F(WallRunTest, BacklightsAreSentAndRecordedForAutomaticAndFixedTargets) {
    SetWallSize(*s, 3, 1);
    FileThreeDisplays(*s);
    // AUTOMATIC: the smallest reachable peak, and that display gets 100.
    for (int id = 1; id <= 3; ++id) run->ApplyBacklight(id, BacklightTarget(*s));
    EXPECT_EQ(s->calResults[2].backlight, 100);
    EXPECT_EQ(s->calResults[0].backlight, BacklightFor(*s, 1, 430.0));
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(wall.Chain().Snapshot(id).backlight, s->calResults[static_cast<std::size_t>(id - 1)].backlight);
    // A fixed target.
    SelectLuminance(*s, 11);  // 300
    run->ApplyBacklight(1, BacklightTarget(*s));
    EXPECT_EQ(s->calResults[0].backlight, 58);
    EXPECT_EQ(wall.Chain().Snapshot(1).backlight, 58);
}

TEST_F(WallRunTest, EscapeStopsTheMeasurementRestoresTheDisplayAndAsksForItAgain) {
    SetWallSize(*s, 2, 1);
    // Esc before the first reading, in the ramps, and while the white settles
    // at backlight 1.
    for (int escapeAt : {0, 50, 100}) {
        SCOPED_TRACE(escapeAt);
        Begin();
        escapeWhen = [&] { return run->Where().patternsRead == escapeAt; };
        Execute();
        EXPECT_FALSE(page.patternUp);
        EXPECT_EQ(page.status, CalibrationPrompt(1));
        EXPECT_TRUE(page.executeEnabled);
        const auto d1 = wall.Chain().Snapshot(1);
        EXPECT_EQ(d1.backlight, 100);
        EXPECT_TRUE(d1.correctionActive);
        EXPECT_TRUE(d1.localDimming);
        EXPECT_EQ(run->Where().patternsRead, 0);
        {
            RunStore store;  // nothing kept
            ASSERT_TRUE(store.Open(RunDatabasePath()));
            for (const RunHeader& r : store.Runs()) EXPECT_TRUE(store.Displays(r.id).empty());
        }
        EXPECT_EQ(s->whiteYFull[0], 0.0);  // and nothing reached the engine
        EXPECT_EQ(run->Where().display, 1);
        EXPECT_EQ(run->Advance().next, RunStep::Next::kOperator);  // the series does not go on
    }
    EXPECT_TRUE(page.messages.empty());
    // Execute measures the same display through.
    Execute();
    EXPECT_EQ(page.status, CalibrationPrompt(2));
    EXPECT_GT(s->whiteYFull[0], 0.0);
}

TEST_F(WallRunTest, OutcomeMeasurementStoppedOrFailedRecordsNothingAndAsksAgain) {
    SetWallSize(*s, 2, 1);
    Begin();
    Execute();
    Execute();
    ASSERT_EQ(page.status, OutcomePrompt(1));
    const CalResult before = s->calResults[0];
    struct Case {
        const char* what;
        bool escape;
        std::vector<std::string> messages;
        int meterConnected;
    };
    for (const Case& c : {Case{"Esc", true, {}, 1}, Case{"read error", false, {std::string(kCalibrationReadError) + "\n" + kMeterAgainAdvice}, 0}}) {
        SCOPED_TRACE(c.what);
        page.messages.clear();
        if (c.escape) {
            escapeWhen = [] { return true; };
        } else {
            beforeAdvance = [this] {
                sim::MeterFaults faults;
                faults.measurementsBeforeFailure = 0;
                wall.Meter().SetFaults(faults);
            };
        }
        Execute();
        beforeAdvance = {};
        wall.Meter().SetFaults({});
        EXPECT_EQ(page.messages, c.messages);
        EXPECT_EQ(page.status, OutcomePrompt(1));
        EXPECT_TRUE(page.executeEnabled);
        EXPECT_FALSE(page.patternUp);
        EXPECT_EQ(s->meterConnected, c.meterConnected);
        EXPECT_EQ(run->Where().outcomeDisplay, 1);
        EXPECT_EQ(s->calResults[0].luminance, before.luminance);
        EXPECT_EQ(s->calResults[0].x, before.x);
        EXPECT_TRUE(wall.Chain().Snapshot(1).localDimming);
    }
    // The next Execute reconnects the meter and records the display.
    Execute();
    EXPECT_EQ(s->meterConnected, 1);
    EXPECT_GT(s->calResults[0].luminance, 100.0f);
    EXPECT_EQ(page.status, OutcomePrompt(2));
}

TEST_F(WallRunTest, EscapeWithNoMeasurementUnderWayChangesNothing) {
    Begin();
    const RunStep step = run->Escape();
    EXPECT_EQ(step.pattern, RunStep::Pattern::kKeep);
    EXPECT_FALSE(step.status);
    EXPECT_FALSE(step.executeEnabled);
    EXPECT_EQ(wall.Chain().Snapshot(1).framesHandled, 0);
}

// --- The runs database: written as the run goes, resumed after a stop ---

namespace {

int MeterReads(sim::VirtualWall& wall) {
    const auto commands = wall.Meter().ReceivedCommands();
    return static_cast<int>(std::count(commands.begin(), commands.end(), kMeterCmdRead));
}

std::vector<int> StateTable(const AppState& s, int id, int channel) {
    const auto first = s.engineLut.begin() + (id - 1) * 771 + channel * 257;
    return {first, first + 257};
}

testsupport::ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), WALLTUNE_CTL_PATH);
    return testsupport::RunProcess(args);
}

class RunDatabaseTest : public WallRunTest {
protected:
    // The page is closed and opened again on a program that starts afresh.
    void Reopen(bool answer) {
        run->Stop();
        s->engineLut.assign(s->engineLut.size(), 0);
        s->engineGains.fill(0);
        s->whiteYFull.fill(0.0);
        s->whiteYLow.fill(0.0);
        s->correctedPeakY.fill(0.0);
        s->reachablePeakY.fill(0.0);
        messages.asked.clear();
        messages.answer = answer;
        run = std::make_unique<CalibrationRun>(*s, messages);
        wall.Meter().ClearReceived();
        Begin();
    }

    std::vector<RunHeader> Runs() {
        RunStore store;
        EXPECT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
        return store.Runs();
    }
};

}  // namespace

TEST_F(RunDatabaseTest, AfterAFailedReadingTheRunGoesOnWithoutMeasuringAnythingTwice) {
    Begin();
    Execute();
    Execute();
    const std::vector<int> firstTable = StateTable(*s, 1, 0);
    sim::MeterFaults faults;
    faults.measurementsBeforeFailure = 10;
    wall.Meter().SetFaults(faults);
    Execute();
    ASSERT_EQ(page.status, MeasurementFailureStatus());
    wall.Meter().SetFaults({});
    ASSERT_EQ(ConnectMeter(*s, messages), 1);  // the operator reconnects on the Setting page

    Reopen(true);
    ASSERT_EQ(messages.asked.size(), 1u);
    const std::string& question = messages.asked[0];
    EXPECT_EQ(question.rfind("Monitors 1 to 2 of this wall were measured on ", 0), 0u) << question;
    EXPECT_NE(question.find(". Continue with monitor 3?"), std::string::npos) << question;
    EXPECT_EQ(page.status, CalibrationPrompt(3));
    EXPECT_TRUE(page.executeEnabled);
    EXPECT_EQ(StateTable(*s, 1, 0), firstTable);  // brought back as computed
    Execute();
    Execute();
    EXPECT_EQ(MeterReads(wall), 2 * kPatternSteps);  // displays 3 and 4 only
    EXPECT_EQ(page.status, OutcomePrompt(1));
    const auto d1 = wall.Chain().Snapshot(1);
    const auto& sent = d1.tables.at({kGammaTableCodes[1], 'R'});
    EXPECT_TRUE(std::equal(firstTable.begin(), firstTable.end(), sent.begin()));
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].displaysMeasured, 4);
    EXPECT_EQ(runs[0].modelName, wall.Chain().Snapshot(1).modelName);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(RunDatabaseTest, AnsweringNoStartsOverAndTheOldRunIsAbandoned) {
    Begin();
    Execute();
    Reopen(false);
    EXPECT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(page.status, CalibrationPrompt(1));
    EXPECT_EQ(run->Where().display, 1);
    Execute();
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].end, RunEnd::kAbandoned);
    EXPECT_EQ(runs[0].end, RunEnd::kRunning);
    EXPECT_EQ(runs[0].displaysMeasured, 1);
    // Without the meter and the line up nothing is asked.
    s->meterConnected = 0;
    Reopen(true);
    EXPECT_TRUE(messages.asked.empty());
}

TEST_F(RunDatabaseTest, NewTargetsProcessTheStoredReadingsAgain) {
    SetWallSize(*s, 2, 1);
    Begin();
    Execute();
    SelectGamma(*s, 0);      // 2.2 instead of 2.4
    SelectColorTemp(*s, 1);  // NORMAL instead of WARM
    Reopen(true);
    EXPECT_EQ(page.status, CalibrationPrompt(2));
    EXPECT_EQ(MeterReads(wall), 0);
    const std::string runId = std::to_string(Runs()[0].id);

    // What the service tool computes from the exported readings with the new targets.
    const auto exported = Ctl({"runs", "export", runId, "--display", "1"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const std::string csv = ::testing::TempDir() + "walltune-exported.csv";
    { std::ofstream(csv) << exported.out; }
    const auto engine = Ctl({"engine", "--readings", csv, "--gamma", "2.2", "--white", "0.285,0.293", "--json"});
    ASSERT_EQ(engine.exitCode, 0) << engine.err;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(StateTable(*s, 1, c), JsonInts(engine.out, std::string(1, "rgb"[c]))) << c;
    EXPECT_EQ(JsonInts(engine.out, "gains")[0], s->engineGains[0]);
    // The run now aims at the new targets, and keeps the new results.
    const auto fromRun = Ctl({"engine", "--run", runId, "--display", "1", "--json"});
    EXPECT_EQ(JsonInts(fromRun.out, "r"), StateTable(*s, 1, 0));
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    EXPECT_EQ(store.Run(Runs()[0].id)->targets.targetGamma, 2.2);
    EXPECT_EQ(store.Displays(Runs()[0].id)[0].tables[0], StateTable(*s, 1, 0));
}

TEST_F(RunDatabaseTest, AllMeasuredOffersTheTransmissionAgainAndTheStoredReadingsReproduceTheTables) {
    SetWallSize(*s, 2, 1);
    s->trimEnabled = 0;  // the gains stay as transmitted
    Begin();
    Execute();
    Execute();
    ASSERT_EQ(page.status, OutcomePrompt(1));
    // The window closes before the outcome pass.
    wall.Chain().WithDisplay(2, [](auto& d) { d.tables.clear(); });
    Reopen(true);
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].rfind("All 2 monitors of this wall were measured on ", 0), 0u) << messages.asked[0];
    EXPECT_NE(messages.asked[0].find(". Transmit the results again?"), std::string::npos);
    EXPECT_EQ(page.status, OutcomePrompt(1));  // transmitted at once
    EXPECT_EQ(wall.Chain().Snapshot(2).tables.size(), 3u);
    EXPECT_EQ(MeterReads(wall), 0);
    for (int id = 1; id <= 2; ++id) {
        wall.SetSensor(id);
        Execute();
    }
    EXPECT_TRUE(Completed(page.status)) << page.status;

    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, RunEnd::kCompleted);
    const std::string runId = std::to_string(runs[0].id);
    for (int id = 1; id <= 2; ++id) {
        const auto r = Ctl({"engine", "--run", runId, "--display", std::to_string(id), "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto d = wall.Chain().Snapshot(id);
        for (int c = 0; c < 3; ++c) {
            const auto& sent = d.tables.at({kGammaTableCodes[1], "RGB"[c]});
            EXPECT_EQ(JsonInts(r.out, std::string(1, "rgb"[c])), std::vector<int>(sent.begin(), sent.end())) << id << c;
        }
        EXPECT_EQ(JsonInts(r.out, "gains"), (std::vector<int>{d.gains[0], d.gains[1], d.gains[2]}));
        // The prediction reads back to the engine's double, bit for bit.
        const std::size_t at = r.out.find("\"predicted_luminance\":") + 22;
        const std::optional<double> predicted = ParseNumber(r.out.substr(at, r.out.find(',', at) - at));
        ASSERT_TRUE(predicted) << r.out;
        EXPECT_EQ(*predicted, s->correctedPeakY[static_cast<std::size_t>(id - 1)]);
    }
    const auto show = Ctl({"runs", "show", runId, "--json"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("\"end\":\"completed\""), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"transmitted\":true"), std::string::npos);
    EXPECT_NE(show.out.find("\"outcome\":{\"Y\":"), std::string::npos);
    // The report of the run, and its figures.
    const std::string html = ::testing::TempDir() + "walltune-report.html";
    // Numbers on the command line read with a decimal point under every locale.
    const auto report = Ctl({"report", runId, "--out", html, "--layout", "column", "--max-de", "1.5", "--max-lum-dev",
                             "2.5", "--json"});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    EXPECT_NE(report.out.find("\"layout\":\"column\""), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("\"displays\":2},"), std::string::npos) << report.out;
    std::ifstream written(html);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<td>1</td><td class=\"l\">column 1, row 1</td>"), std::string::npos);
    EXPECT_NE(text.find("<td>2</td><td class=\"l\">column 2, row 1</td>"), std::string::npos);
    const auto list = Ctl({"runs"});
    EXPECT_NE(list.out.find(runId + "  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2x1"), std::string::npos);
    EXPECT_NE(list.out.find("2 of 2 measured  completed"), std::string::npos) << list.out;

    // A finished run is not offered again.
    Reopen(true);
    EXPECT_TRUE(messages.asked.empty());
}

TEST_F(RunDatabaseTest, UnknownRunsAndDisplaysAreUsageErrors) {
    SetWallSize(*s, 1, 1);
    s->verifyEnabled = 0;
    Begin();
    Execute();
    const std::string runId = std::to_string(Runs()[0].id);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"runs", "show", "99"}, "run 99 does not exist"},
        {{"runs", "export", runId, "--display", "9"}, "has no readings of monitor 9"},
        {{"runs", "export", runId}, "export needs --display N"},
        {{"engine", "--run", "99", "--display", "1"}, "run 99 does not exist"},
        {{"engine", "--run", runId}, "--run and --display go together"},
        {{"runs", "show", "x"}, "a run ID is a positive number"},
        {{"report", "99", "--out", ::testing::TempDir() + "walltune-no-report.html"}, "run 99 does not exist"},
        {{"report", runId}, "--out FILE is required"},
        {{"report", runId, "--out", "r.html", "--layout", "spiral"}, "--layout takes row, serpentine or column"},
        {{"report", runId, "--out", "r.html", "--max-lum-dev", "0"}, "--max-lum-dev takes a percentage"},
    };
    for (const Case& c : cases) {
        const auto r = Ctl(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(RunDatabaseTest, ADiskThatFailsIsToldOnceAndTheRunCompletes) {
    const std::string blocker = ::testing::TempDir() + "walltune-not-a-folder";
    { std::ofstream(blocker) << "x"; }
    testsupport::ScopedEnv unwritable{"WALLTUNE_DATA_DIR", blocker + "/runs"};
    SetWallSize(*s, 2, 1);
    s->verifyEnabled = 0;
    Begin();
    Execute();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    // Told once while it goes on, and once at the end that it was never saved.
    ASSERT_EQ(messages.shown.size(), 2u);
    const std::string& warning = messages.shown[0];
    EXPECT_EQ(warning.rfind("WARNING : Measurements cannot be saved (" + blocker + "/runs: ", 0), 0u) << warning;
    EXPECT_NE(warning.find("). The calibration goes on: WallTune keeps them"), std::string::npos) << warning;
    EXPECT_EQ(messages.shown[1].rfind("WARNING : The calibration is complete, but it could not be saved (", 0), 0u)
        << messages.shown[1];
    EXPECT_GT(wall.Chain().Snapshot(2).tables.size(), 0u);
    // Its report comes from what the window holds.
    ASSERT_TRUE(run->CompletedRun());
    const std::string html = ::testing::TempDir() + "walltune-memory-report-" + std::to_string(::getpid()) + ".html";
    std::string problem;
    ASSERT_TRUE(run->WriteReport(html, &problem)) << problem;
    std::ifstream written(html);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<td>2</td>"), std::string::npos);
    std::filesystem::remove(html);
}

// --- The outcome pass's trim ---

namespace {

// The display's own light for full white against the target, as the sim has
// it (no meter noise).
WhiteCheck TrueWhite(sim::VirtualWall& wall, int id, const AppState& s, double target) {
    const auto w = wall.Light(id, {255, 255, 255});
    const double sum = w[0] + w[1] + w[2];
    return CheckWhite(w[1], w[0] / sum, w[1] / sum, s.targetXY[0], s.targetXY[1], target);
}

}  // namespace

TEST_F(RunDatabaseTest, TrimBringsEveryWhiteWithinHalfADeltaEAndHalfAPercentInThreeRounds) {
    struct Case {
        int luminanceIndex;  // 0: AUTOMATIC
        int colourTemperature;
    };
    for (const Case& c : {Case{16, 2}, Case{0, 1}}) {
        SCOPED_TRACE(c.luminanceIndex);
        run = std::make_unique<CalibrationRun>(*s, messages);
        SelectLuminance(*s, c.luminanceIndex);  // 350 cd/m² or the dimmest display's peak
        SelectColorTemp(*s, c.colourTemperature);
        Begin();
        for (int id = 1; id <= 4; ++id) Execute();
        ASSERT_EQ(page.status, OutcomePrompt(1));
        const double target = BacklightTarget(*s);
        for (int id = 1; id <= 4; ++id) {
            wall.SetSensor(id);
            page.pauseWaits.clear();
            Execute();
            // The outcome's settle, then at most three rounds of 1.5 s.
            ASSERT_GE(page.pauseWaits.size(), 1u);
            EXPECT_LE(page.pauseWaits.size(), 1u + kTrimRounds) << id;
            for (std::size_t k = 1; k < page.pauseWaits.size(); ++k) EXPECT_EQ(page.pauseWaits[k], 1500);
            const WhiteCheck light = TrueWhite(wall, id, *s, target);
            EXPECT_LE(light.deltaE, kTrimMaxDeltaE) << id;
            EXPECT_LE(std::fabs(light.luminanceDeviation), kTrimMaxLuminanceDeviation) << id;
            // The record shows what the display holds now.
            const auto d = wall.Chain().Snapshot(id);
            const CalResult& r = s->calResults[static_cast<std::size_t>(id - 1)];
            EXPECT_EQ(r.backlight, d.backlight);
            EXPECT_EQ((std::array<int, 3>{r.rGain, r.gGain, r.bGain}), d.gains);
            EXPECT_TRUE(d.localDimming);
        }
        EXPECT_TRUE(Completed(page.status)) << page.status;
        // Every round is kept: the reading before the trim and each after.
        RunStore store;
        ASSERT_TRUE(store.Open(RunDatabasePath()));
        for (const StoredDisplay& d : store.Displays(Runs()[0].id)) {
            ASSERT_GE(d.trimRounds.size(), 1u);
            EXPECT_EQ(static_cast<int>(d.trimRounds.size()), 1 + static_cast<int>(d.trimRounds.back().round));
            ASSERT_TRUE(d.outcome);
            EXPECT_EQ((*d.outcome)[0], s->calResults[static_cast<std::size_t>(d.id - 1)].luminance);
        }
    }
    EXPECT_TRUE(messages.shown.empty());
}

TEST(Trim, ATargetBeyondTheFullBacklightIsMarkedLimited) {
    TrimInput in;
    in.primaries = {Tristimulus3{41.2, 21.3, 1.9}, Tristimulus3{35.8, 71.5, 11.9}, Tristimulus3{18.0, 7.2, 95.0}};
    in.Y = 300.0;
    in.x = 0.3127;
    in.y = 0.3290;
    in.targetX = 0.3127;
    in.targetY = 0.3290;
    in.backlight = 100;
    in.whiteYFull = 300.0;
    in.whiteYLow = 30.0;
    in.targetLuminance = 360.0;
    TrimSettings next = NextTrim(in);
    EXPECT_TRUE(next.limited);
    EXPECT_EQ(next.backlight, 100);
    EXPECT_EQ(next.gains, (std::array<int, 3>{128, 128, 128}));
    // Within reach: dimmer by 10 % comes from the backlight, not limited.
    in.targetLuminance = 270.0;
    next = NextTrim(in);
    EXPECT_FALSE(next.limited);
    EXPECT_LT(next.backlight, 100);
    EXPECT_GE(next.backlight, 88);
}

TEST_F(RunDatabaseTest, AnOutcomeWithoutTrimDropsTheRoundsOfAnEarlierOne) {
    SetWallSize(*s, 2, 1);
    SelectLuminance(*s, 16);
    Begin();
    Execute();
    Execute();
    wall.SetSensor(1);
    // Display 1's trim breaks off after its first round: the meter fails.
    sim::MeterFaults faults;
    faults.measurementsBeforeFailure = kTrimReadings + 4;
    wall.Meter().SetFaults(faults);
    Execute();
    wall.Meter().SetFaults({});
    ASSERT_EQ(ConnectMeter(*s, messages), 1);  // the operator reconnects on the Setting page
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    const std::int64_t id = Runs()[0].id;
    ASSERT_GE(store.Displays(id)[0].trimRounds.size(), 1u);
    ASSERT_FALSE(store.Displays(id)[0].outcome);
    // The wall is transmitted again and display 1 verified without the trim.
    s->trimEnabled = 0;
    Reopen(true);
    ASSERT_EQ(page.status, OutcomePrompt(1));
    Execute();
    EXPECT_TRUE(store.Displays(id)[0].trimRounds.empty());
    EXPECT_EQ((*store.Displays(id)[0].outcome)[0], s->calResults[0].luminance);
}

TEST_F(RunDatabaseTest, ADisplayThatStopsAnsweringDuringTheTrimIsAskedForAgain) {
    SetWallSize(*s, 2, 1);
    SelectLuminance(*s, 16);
    Begin();
    Execute();
    Execute();
    ASSERT_EQ(page.status, OutcomePrompt(1));
    wall.SetSensor(1);
    int advances = 0;
    // The outcome reading is in; the display goes silent before the trim's commands.
    beforeAdvance = [&] {
        if (++advances == 2) wall.Chain().WithDisplay(1, [](auto& d) { d.faults.noReply = true; });
    };
    Execute();
    beforeAdvance = {};
    EXPECT_EQ(page.messages, std::vector<std::string>{"ERROR : Failure to connect the monitor."});
    EXPECT_EQ(page.status, OutcomePrompt(1));
    EXPECT_TRUE(page.executeEnabled);
    EXPECT_FALSE(page.patternUp);
    EXPECT_EQ(s->calResults[0].luminance, 0.0f);  // nothing recorded
    // Answering again, it is verified as usual.
    wall.Chain().WithDisplay(1, [](auto& d) { d.faults.noReply = false; });
    page.messages.clear();
    Execute();
    EXPECT_EQ(page.status, OutcomePrompt(2));
    EXPECT_TRUE(page.messages.empty());
}

TEST_F(RunDatabaseTest, ADisplayThatDoesNotTakeItsLocalDimmingBackIsTriedAgainAndNamedIfItStillRefuses) {
    struct Case {
        const char* name;
        bool answersAgain;  // before the last display's outcome is read
    };
    for (const Case c : {Case{"answers again", true}, Case{"never answers it again", false}}) {
        SCOPED_TRACE(c.name);
        SetWallSize(*s, 2, 1);
        s->trimEnabled = 0;
        for (int id = 1; id <= 2; ++id) wall.Chain().WithDisplay(id, [](auto& d) { d.faults.silentOps.clear(); });
        run = std::make_unique<CalibrationRun>(*s, messages);
        Begin();
        Execute();
        Execute();
        ASSERT_EQ(page.status, OutcomePrompt(1));
        // Display 1 takes its local dimming off for its outcome reading and
        // then answers nothing more to that command.
        beforeAdvance = [&] {
            if (!wall.Chain().Snapshot(1).localDimming) {
                wall.Chain().WithDisplay(1, [](auto& d) { d.faults.silentOps = {"460C"}; });
            }
        };
        wall.SetSensor(1);
        Execute();
        beforeAdvance = {};
        ASSERT_EQ(page.status, OutcomePrompt(2));
        ASSERT_FALSE(wall.Chain().Snapshot(1).localDimming);
        if (c.answersAgain) wall.Chain().WithDisplay(1, [](auto& d) { d.faults.silentOps.clear(); });
        page.messages.clear();
        wall.SetSensor(2);
        Execute();
        // Every outcome is in either way; a display still without its local
        // dimming is named.
        EXPECT_TRUE(Completed(page.status)) << page.status;
        EXPECT_GT(s->calResults[0].luminance, 0.0f);
        EXPECT_GT(s->calResults[1].luminance, 0.0f);
        EXPECT_EQ(wall.Chain().Snapshot(1).localDimming, c.answersAgain);
        EXPECT_TRUE(wall.Chain().Snapshot(2).localDimming);
        EXPECT_EQ(page.messages, c.answersAgain ? std::vector<std::string>{}
                                                : std::vector<std::string>{"ERROR : Failure to connect the monitor.\nMonitor ID: 1"});
    }
}
