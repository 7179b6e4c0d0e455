// Every kind of run against the virtual wall, recorded whole on the test's
// clock (what the operator did, each step the run returned, each message,
// each frame on the line and each meter report) and held against its golden
// transcript under tests/golden/transcripts. A change to what an operator
// sees or what a display or meter receives shows as the first line that
// differs; a deliberate one is written again with scripts/regenerate-golden
// and its difference read before it is committed.

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/meters/connections.h"
#include "app/colour/meter_match.h"
#include "app/store/run_store.h"
#include "app/sensing/sensor_watch.h"
#include "app/sensing/warm_up.h"
#include "run_transcript.h"
#include "wall_run_fixture.h"

using namespace walltune;
using testsupport::Completed;
using testsupport::RunTranscript;
using testsupport::WallRunTest;

namespace {

constexpr int kOperatorMs = 1500;  // the virtual operator's walk to the next display

class TranscriptTest : public WallRunTest {
protected:
    TranscriptTest(int columns, int rows, int meters) : WallRunTest(columns, rows, meters) {}

    void SetUp() override {
        WallRunTest::SetUp();
        if (HasFatalFailure()) return;
        if (!network.empty()) {
            // The same line through the wall's serial device server.
            const std::string address = network + "127.0.0.1:" + std::to_string(wall.TcpPort());
            settings.PointCom1At(address);
            DisconnectDisplayLink(*s);
            ASSERT_EQ(ConnectDisplayLink(*s, 0, messages), 1) << address;
        }
        waitsPass = true;  // the run's own pace, on the test's clock
        recorder = std::make_unique<RunTranscript>(
            clock, std::vector<std::pair<std::string, std::string>>{{dataDir, "<data>"}, {meterDir, "<meters>"}, {socket, "<socket>"}});
        recorder->Attach(*s);
        messages.observer = [this](const std::string& kind, const std::string& text) { recorder->Message(kind, text); };
        transcript = recorder.get();
    }
    void TearDown() override {
        messages.observer = {};
        if (recorder) recorder->Detach(*s);
        transcript = nullptr;
        WallRunTest::TearDown();
    }

    // The virtual operator walks to each display that signals.
    void HandsFree() {
        s->handsFreeEnabled = 1;
        sim::OperatorPlan plan;
        plan.moveMs = kOperatorMs;
        wall.SetOperator(plan);
        wall.SetSensor(sim::kOffTheWall);  // in the operator's hand
    }

    // The wall's measurement `n` (from 0) is the last so far and has taken
    // at least `readings` readings.
    bool MeasuringWithin(std::size_t n, int readings) const {
        const auto windows = wall.Measurements();
        return windows.size() == n + 1 && windows[n].readings >= readings;
    }

    // The transcript against its golden one; times of day made alike.
    void ExpectGolden(const std::string& name) {
        static const std::regex kTimeOfDay("[0-9]{4}[-/][0-9]{2}[-/][0-9]{2}[ T][0-9]{2}:[0-9]{2}(:[0-9]{2})?");
        const std::string text = std::regex_replace(recorder->Text(), kTimeOfDay, "<time>");
        const std::string difference = testsupport::CheckGolden(name, text);
        EXPECT_TRUE(difference.empty()) << difference;
    }

    // Clicked, on a wall of two, with the outcome pass and trim to come:
    // both displays measured, the outcome of display 1 asked for.
    void MeasureBothForTheOutcome() {
        s->verifyEnabled = 1;
        s->trimEnabled = 1;
        SelectLuminance(*s, 16);  // 350 cd/m²
        Begin();
        Execute();
        Execute();
        ASSERT_EQ(page.status, OutcomePrompt(1));
    }
    // One click, each display finished in its visit, at 300 cd/m².
    void OneVisitWithTheOutcomePassAndTrim() {
        s->oneVisitEnabled = 1;
        s->verifyEnabled = 1;
        s->trimEnabled = 1;
        SelectLuminance(*s, 11);  // 300 cd/m²
        Begin();
        Execute();
        EXPECT_TRUE(Completed(page.status)) << page.status;
    }
    void ClickedWithTheOutcomePassAndTrim() {
        MeasureBothForTheOutcome();
        Execute();
        Execute();
        EXPECT_TRUE(Completed(page.status)) << page.status;
    }

    std::unique_ptr<RunTranscript> recorder;
    std::string network;  // "tcp://" or "rfc2217://": the line through the wall's TCP port
    ScopedTimingScale slower{0.05};  // the displays and the operator take their time
};

class TranscriptOnTwoDisplays : public TranscriptTest {
protected:
    TranscriptOnTwoDisplays() : TranscriptTest(2, 1, 1) {}
};

// The wall behind a serial device server: raw TCP, or RFC 2217.
class TranscriptOverTheNetwork : public TranscriptTest, public ::testing::WithParamInterface<const char*> {
protected:
    TranscriptOverTheNetwork() : TranscriptTest(2, 1, 1) {
        std::string error;
        EXPECT_TRUE(wall.ServeTcp(0, &error)) << error;
        network = GetParam();
    }
};

class TranscriptOnOneDisplay : public TranscriptTest {
protected:
    TranscriptOnOneDisplay() : TranscriptTest(1, 1, 1) {}
};

class TranscriptWithThreeMeters : public TranscriptTest {
protected:
    TranscriptWithThreeMeters() : TranscriptTest(2, 2, 3) {}
    void SetUp() override {
        TranscriptTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(s->meters.size(), 3u);
        // Every meter kept as matched with no correction at all.
        RunStore store;
        ASSERT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
        for (std::size_t k = 1; k < s->meters.size(); ++k) {
            ASSERT_TRUE(store.SaveMeterMatch({s->meters[k].serial, s->meters[0].serial, kIdentityMatrix, 0.0, StoreTimestamp(), 1}));
        }
        HandsFree();
    }
    void Operator(const std::vector<int>& order) {
        sim::OperatorPlan plan;
        plan.moveMs = kOperatorMs;
        plan.meterOrder = order;
        wall.SetOperator(plan);
    }
};

}  // namespace

TEST_F(TranscriptOnTwoDisplays, ClickedWithTheOutcomePassAndTrim) {
    ClickedWithTheOutcomePassAndTrim();
    ExpectGolden("clicked_outcome_trim");
}

// Every frame, attempt and reply the same as on the serial line: the same
// transcript, byte for byte.
TEST_P(TranscriptOverTheNetwork, IsTheSameConversationAsOnTheSerialLine) {
    ClickedWithTheOutcomePassAndTrim();
    ExpectGolden("clicked_outcome_trim");
}

INSTANTIATE_TEST_SUITE_P(RawAndRfc2217, TranscriptOverTheNetwork, ::testing::Values("tcp://", "rfc2217://"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Tcp" : "Rfc2217"); });

TEST_F(TranscriptOnTwoDisplays, HandsFreeWithAMisplacementABumpAndDisplaysThatRamp) {
    HandsFree();
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    sim::OperatorPlan plan;
    plan.moveMs = kOperatorMs;
    plan.misplace[1] = 2;  // first to display 2, to 1 once the operator notices
    plan.bump[2] = 40;     // knocked off display 2 at its 40th reading
    wall.SetOperator(plan);
    wall.SetResponseMs(1500);  // every backlight change takes 1.5 s
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("hands_free_misplaced_bumped_ramping");
}

TEST_F(TranscriptOnTwoDisplays, OneVisit) {
    HandsFree();
    OneVisitWithTheOutcomePassAndTrim();
    ExpectGolden("one_visit");
}

TEST_F(TranscriptWithThreeMeters, LanesWithTheOutcomePassAndTrim) {
    Operator({2, 0, 1});  // the third meter first
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    Begin();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("lanes_outcome_trim");
}

TEST_F(TranscriptWithThreeMeters, OneVisitInLanes) {
    Operator({});
    OneVisitWithTheOutcomePassAndTrim();
    ExpectGolden("lanes_one_visit");
}

TEST_F(TranscriptWithThreeMeters, AnInterruptedRunWithGapsResumed) {
    Operator({});
    s->verifyEnabled = 0;
    // The first lane (displays 1 to 3) loses its second meter, and with it
    // display 2; the program stops as the next lane starts to signal.
    bool unplugged = false;
    beforeAdvance = [&] {
        if (unplugged || !MeasuringWithin(2, 0) || wall.Measurements()[1].readings < 40) return;
        transcript->Note("meter 1 is unplugged");
        wall.UnplugMeter(1);
        unplugged = true;
    };
    stopWhen = [&] { return unplugged && run->LaneSignalling(); };
    Begin();
    Execute();
    beforeAdvance = {};
    ASSERT_TRUE(unplugged);
    StartAgain();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("lanes_resumed_with_gaps");
}

TEST_F(TranscriptOnTwoDisplays, AnInterruptedRunResumed) {
    s->verifyEnabled = 0;
    stopWhen = [&] { return MeasuringWithin(1, 50); };
    Begin();
    Execute();
    Execute();
    StartAgain();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("clicked_resumed");
}

TEST_F(TranscriptOnTwoDisplays, EscDuringAMeasurement) {
    s->verifyEnabled = 0;
    escapeWhen = [&] { return MeasuringWithin(0, 30); };
    Begin();
    Execute();
    ASSERT_FALSE(escapeWhen);
    EXPECT_EQ(page.status, CalibrationPrompt(1));
    Execute();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("esc_measuring");
}

TEST_F(TranscriptOnTwoDisplays, EscDuringASignal) {
    HandsFree();
    s->verifyEnabled = 0;
    escapeWhen = [&] { return run->SignallingDisplay() == 1; };
    Begin();
    Execute();
    ASSERT_FALSE(escapeWhen);
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("esc_signalling");
}

TEST_F(TranscriptOnTwoDisplays, EscDuringATrimRound) {
    MeasureBothForTheOutcome();
    // The outcome's settle, then the wait of a trim round.
    page.pauseWaits.clear();
    escapeWhen = [&] { return page.pauseWaits.size() >= 2; };
    Execute();
    ASSERT_FALSE(escapeWhen) << "display 1 took no trim round";
    Execute();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("esc_trimming");
}

TEST_F(TranscriptOnOneDisplay, AWarmUpThenExecute) {
    ScopedTimingScale fast{0.005};
    s->verifyEnabled = 0;
    wall.SetSensor(1);
    Begin();
    transcript->Note("the wall is cold: 2 minutes to warm");
    wall.SetWarmUp(2.0);
    stopWhen = [&] { return run->WarmUpCurve().size() >= 3; };
    transcript->Operator("Warm Up");
    Apply(run->WarmUp());
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    ExpectGolden("warm_up_then_execute");
}
