// The wall check against the virtual wall: each display classified, the IDs
// past the wall, the meter, nothing changed on the displays; the service
// tool's survey; what two displays sharing an ID put on the line.

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/run/wall_survey.h"
#include "display_link/display_commands.h"
#include "display_link/display_link.h"
#include "display_link/display_protocol.h"
#include "sim/display_chain.h"
#include "sim/virtual_display.h"
#include "wall_fixture.h"

using namespace walltune;

namespace {

// Three displays of the 3 x 3 wall with a fault each: 5 is dead, a second
// display is set to ID 2, 7 is of the other model group. Display 4 has had
// its backlight and gains set, display 9 reports a name no group has.
class WallSurveyTest : public testsupport::WallFixture {
protected:
    WallSurveyTest() : WallFixture(3, 3, 11) {}

    // The base set-up runs first, and the faults are then laid on its wall before a test sends its
    // first request. Tests that need a healthy display use one of the IDs left alone: 1, 3, 6 or
    // 8.
    void SetUp() override {
        WallFixture::SetUp();
        ASSERT_TRUE(wall.Chain().AddDuplicate(2));
        wall.Chain().WithDisplay(5, [](auto& d) { d.faults.noReply = true; });
        wall.Chain().WithDisplay(7, [](auto& d) { sim::MakeOtherModel(d, 0); });
        wall.Chain().WithDisplay(4, [](auto& d) {
            d.backlight = 40;
            d.gains = {10, 20, 30};
        });
        wall.Chain().WithDisplay(9, [](auto& d) { d.modelName = "XY999"; });
    }

    // Step returns true for each step it carries out and false once nothing is left, so the loop
    // counts the steps. For 9 monitors that is 9 displays, 2 probes past the wall and 1 meter
    // reading, 12 in all. The count passed in may be smaller than the real wall, which is how
    // displays past its end are tested.
    WallSurvey RunSurvey(int monitorCount, int* meterConnected = nullptr) {
        WallSurveyRun run(*s, ReferenceLink(*s), monitorCount, 0, meterConnected);
        int steps = 0;
        while (run.Step()) ++steps;
        EXPECT_EQ(steps, monitorCount + kProbesPastWall + 1);
        EXPECT_TRUE(run.Done());
        return run.Survey();
    }
};

// Every setting a command could change, for comparing.
std::string Settings(const sim::VirtualDisplayState& d) {
    std::string text = d.modelName + " " + std::to_string(d.backlight) + " " + std::to_string(d.adjustMode) + " " +
                       std::to_string(d.colorTempCode) + " " + std::to_string(d.gammaNumber) + " " +
                       std::to_string(d.localDimming) + " " + std::to_string(d.correctionActive) + " " +
                       std::to_string(d.tables.size()) + " " + std::to_string(d.upload.has_value());
    for (int c = 0; c < 3; ++c) text += " " + std::to_string(d.gains[c]) + "/" + std::to_string(d.offsets[c]);
    return text;
}

TEST_F(WallSurveyTest, ClassifiesEveryDisplayOfTheWall) {
    struct Expected {
        int id;
        SurveyStatus status;
        const char* model;
        std::optional<int> backlight;
        std::optional<std::array<int, 3>> gains;
    };
    const std::array<int, 3> neutral{128, 128, 128};
    // A garbled or silent display has no model, backlight or gains in its row, while a display of
    // another model still has its values read. Display 9 shows that a name unlike the expected one
    // is enough for that status, even though it belongs to no group.
    const Expected cases[] = {
        {1, SurveyStatus::kReady, "KX410", 100, neutral},
        {2, SurveyStatus::kGarbled, "", std::nullopt, std::nullopt},  // two displays answer at once
        {3, SurveyStatus::kReady, "KX410", 100, neutral},
        {4, SurveyStatus::kReady, "KX410", 40, std::array<int, 3>{10, 20, 30}},
        {5, SurveyStatus::kSilent, "", std::nullopt, std::nullopt},
        {6, SurveyStatus::kReady, "KX410", 100, neutral},
        {7, SurveyStatus::kOtherModel, "RM7701", 100, neutral},
        {8, SurveyStatus::kReady, "KX410", 100, neutral},
        {9, SurveyStatus::kOtherModel, "XY999", 100, neutral},
    };
    const WallSurvey survey = RunSurvey(9);
    ASSERT_EQ(survey.displays.size(), 9u);
    for (const Expected& e : cases) {
        SCOPED_TRACE("monitor " + std::to_string(e.id));
        const DisplaySurvey& row = survey.displays[static_cast<std::size_t>(e.id - 1)];
        EXPECT_EQ(row.id, e.id);
        // The statuses are compared as text so that a failure prints words, not the numbers of an
        // enumeration.
        EXPECT_EQ(SurveyStatusText(row.status), std::string(SurveyStatusText(e.status)));
        EXPECT_EQ(row.model, e.model);
        EXPECT_EQ(row.backlight, e.backlight);
        EXPECT_EQ(row.gains, e.gains);
    }
    ASSERT_EQ(survey.beyond.size(), 2u);
    EXPECT_EQ(survey.beyond[0].id, 10);
    EXPECT_EQ(survey.beyond[1].id, 11);
    EXPECT_EQ(survey.beyond[0].status, SurveyStatus::kSilent);
    EXPECT_FALSE(WallReady(survey));
    // Displays 1, 3, 4, 6 and 8 make the five ready ones: the unusual backlight and gains of
    // display 4 do not count against it. IDs are named for the faults, not for the ready displays.
    EXPECT_EQ(SurveySummary(survey),
              "9 monitors: 5 ready, 1 silent (ID 5), 1 garbled (ID 2), 2 other model (IDs 7, 9)");
}

TEST_F(WallSurveyTest, OnlyAsksSoNoDisplayChanges) {
    // A snapshot by ID shows one of the two displays at ID 2, so its twin is read separately.
    // Monitor id is stored at index id - 1.
    std::vector<std::string> before, twinBefore = {Settings(wall.Chain().DuplicateSnapshot(2))};
    for (int id = 1; id <= 9; ++id) before.push_back(Settings(wall.Chain().Snapshot(id)));
    // Clearing here leaves just the survey's own frames in the record, so the check of the
    // questions below isn't disturbed by earlier traffic.
    wall.Chain().ClearReceived();
    RunSurvey(9);
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(Settings(wall.Chain().Snapshot(id)), before[id - 1]) << "monitor " << id;
    EXPECT_EQ(Settings(wall.Chain().DuplicateSnapshot(2)), twinBefore[0]);
    // Only the three questions went out: model name, backlight, gains.
    const auto frames = wall.Chain().ReceivedFrames();
    ASSERT_FALSE(frames.empty());
    // Byte 2 of a request is its op. The model name is an extended request with two more bytes to
    // identify it, which makes six bytes against four. Checking the length too rules out a frame
    // that has a known op but carries a value along.
    for (const auto& f : frames) {
        const bool modelName = f.size() == 6 && f[2] == kOpExtended && f[3] == kExtCommand && f[4] == kExtModelName;
        const bool backlight = f.size() == 4 && f[2] == kOpGetBacklight;
        const bool gains = f.size() == 4 && f[2] == kOpGetGain;
        EXPECT_TRUE(modelName || backlight || gains) << "a frame of " << f.size() << " bytes, op " << int(f[2]);
    }
}

TEST_F(WallSurveyTest, DisplaysAnsweringPastTheWallAreNamed) {
    // Told the wall has 7 displays: 8 answers where nothing should.
    WallSurvey survey = RunSurvey(7);
    ASSERT_EQ(survey.beyond.size(), 2u);
    EXPECT_EQ(survey.beyond[0].id, 8);
    EXPECT_EQ(survey.beyond[0].status, SurveyStatus::kReady);
    EXPECT_EQ(survey.beyond[1].status, SurveyStatus::kOtherModel);  // 9, "XY999"
    // The summary also lists the faults of displays 1 to 7, so only the part about the IDs past
    // the wall is searched for. A display of another model counts as answering just as a ready one
    // does.
    EXPECT_NE(SurveySummary(survey).find("; IDs 8, 9 answer past the wall"), std::string::npos) << SurveySummary(survey);

}

TEST_F(WallSurveyTest, TheMeterIsReadOnceAndLeftConnected) {
    int meterConnected = 0;
    const WallSurvey survey = RunSurvey(1, &meterConnected);
    ASSERT_TRUE(survey.meter);
    EXPECT_TRUE(survey.meter->ready) << survey.meter->problem;
    EXPECT_GT(survey.meter->Y, 0.0f);
    EXPECT_EQ(meterConnected, 1);
    // rfind with position 0 can match only at the start of the text, so it tests for a prefix. The
    // measured value that follows varies and is left out.
    EXPECT_EQ(MeterLine(survey).rfind("Meter: Y ", 0), 0u) << MeterLine(survey);

    testsupport::ScopedEnv unlistedMeter("WALLTUNE_METER_SOCKET", ::testing::TempDir() + "walltune-no-such-meter.sock");
    // The variable still holds 1 from the first survey, so the 0 expected below proves that the
    // run resets it when no meter is found. The survey still has a meter entry then, marked as not
    // ready.
    const WallSurvey without = RunSurvey(1, &meterConnected);
    EXPECT_FALSE(without.meter->ready);
    EXPECT_EQ(meterConnected, 0);
    EXPECT_EQ(MeterLine(without).rfind("Meter: no colour meter found", 0), 0u) << MeterLine(without);
}

TEST(SmallerWallHint, SilentIdsAfterWholeRowsThatAnswerSuggestASmallerWall) {
    using S = SurveyStatus;
    struct Case {
        int columns;
        std::vector<S> statuses;  // IDs 1 ...
        const char* hint;
    };
    const S r = S::kReady, x = S::kSilent, o = S::kOtherModel;
    // A hint needs an unbroken run of answering displays from ID 1 that fills whole rows, and then
    // silence to the end. Four answers in 2 columns make 4 / 2 = 2 rows, hence 2 x 2. A display of
    // the other model fills its place in a row like a ready one.
    const Case cases[] = {
        {2, {r, r, r, r, x, x, x, x}, "The wall may be 2 x 2: monitors 1 to 4 answer, 5 to 8 are silent."},
        {3, {r, o, r, x, x, x}, "The wall may be 3 x 1: monitors 1 to 3 answer, 4 to 6 are silent."},
        {2, {r, r, r, x, x, x, x, x}, ""},  // three: no whole rows of two
        {2, {r, r, x, r, x, x}, ""},        // a silent display inside the wall
        {2, {x, x, x, x}, ""},              // nothing answers: no size to suggest
        {2, {r, r, r, r}, ""},              // every display answers
    };
    for (const Case& c : cases) {
        WallSurvey survey;
        survey.monitorCount = static_cast<int>(c.statuses.size());
        for (std::size_t k = 0; k < c.statuses.size(); ++k) {
            DisplaySurvey d;
            d.id = static_cast<int>(k) + 1;
            d.status = c.statuses[k];
            survey.displays.push_back(d);
        }
        EXPECT_EQ(SmallerWallHint(survey, c.columns), c.hint) << survey.monitorCount;
        // Not before every display was asked.
        survey.displays.pop_back();
        EXPECT_EQ(SmallerWallHint(survey, c.columns), "");
    }
}

TEST_F(WallSurveyTest, ProgressNamesTheStepAndTheTimeLeft) {
    WallSurveyRun run(*s, ReferenceLink(*s), 9, 0);
    EXPECT_EQ(run.CurrentProgress().text, "Checking monitor 1 of 9");  // no pace yet
    // Three steps give the run a pace from which to estimate the time left; before the first step
    // the text has none. The maximum of 12 is 9 displays, 2 probes and the meter.
    for (int k = 0; k < 3; ++k) run.Step();
    Progress p = run.CurrentProgress();
    EXPECT_EQ(p.value, 3);
    EXPECT_EQ(p.maximum, 12);
    // The IDs past the wall wait out 2 x 3 time-outs of 300 ms (scaled) on top.
    EXPECT_EQ(p.text.rfind("Checking monitor 4 of 9, about ", 0), 0u) << p.text;
    // The number of seconds depends on how fast the machine ran the first steps, so only the
    // beginning and the last seven characters are fixed.
    EXPECT_EQ(p.text.substr(p.text.size() - 7), " s left") << p.text;
    while (run.StepsDone() < 9) run.Step();
    EXPECT_EQ(run.CurrentProgress().text, "Checking IDs past the wall, about 2 s left");
    // These two steps are the probes of IDs 10 and 11. The step after them reads the meter and is
    // the twelfth, after which Step has nothing left and returns false.
    run.Step();
    run.Step();
    EXPECT_EQ(run.CurrentProgress().text, "Checking the meter");
    run.Step();
    EXPECT_EQ(run.CurrentProgress().text, "Check complete");
    EXPECT_EQ(run.CurrentProgress().value, 12);
    EXPECT_FALSE(run.Step());
}

TEST_F(WallSurveyTest, AFailedLineEndsTheDisplaysButNotTheMeter) {
    WallSurveyRun run(*s, ReferenceLink(*s), 9, 0);
    for (int k = 0; k < 3; ++k) run.Step();
    Disconnect(*s);  // the adapter pulled out
    int steps = 0;
    while (run.Step()) ++steps;
    // The failure at ID 4 ends the displays and skips both probes, because they need the same
    // line. The meter has a connection of its own and is still read.
    EXPECT_EQ(steps, 2);  // ID 4, then the meter
    const WallSurvey& survey = run.Survey();
    // ID 4 gets no row, since a failed line says nothing about the display. It appears in
    // lineProblem instead, and the summary counts 3 of 9 monitors as checked.
    EXPECT_EQ(survey.displays.size(), 3u);
    EXPECT_TRUE(survey.beyond.empty());
    EXPECT_EQ(survey.lineProblem, "at ID 4, port not open");
    ASSERT_TRUE(survey.meter);
    EXPECT_TRUE(survey.meter->ready);
    EXPECT_FALSE(WallReady(survey));
    EXPECT_EQ(SurveySummary(survey), "3 of 9 monitors checked: 2 ready, 1 garbled (ID 2); the serial line failed: at ID 4, port not open");
}

// One display with a broken reply, and the healthy display after it.
class BrokenReplyTest : public testsupport::WallFixture {
protected:
    BrokenReplyTest() : WallFixture(2, 1, 3) {}
};

TEST_F(BrokenReplyTest, EachBrokenReplyIsGarbledAndLeavesTheNextDisplayReady) {
    struct Case {
        const char* name;
        std::function<void(sim::VirtualDisplayState&)> fault;
        SurveyStatus status;
        const char* model;
    };
    // A broken reply is garbled and a missing one silent. A question is asked again after a broken
    // reply, so a fault on the first reply alone still ends in ready. Where the backlight stays
    // unanswered, the model read before it is kept in the row. The silentOps strings are the op
    // bytes in hexadecimal, 33 being the backlight question.
    const Case cases[] = {
        {"length byte 0", [](auto& d) { d.faults.lengthByteOverride = 0; }, SurveyStatus::kGarbled, ""},
        {"longer than any reply", [](auto& d) { d.faults.lengthByteOverride = 0xFF; }, SurveyStatus::kGarbled, ""},
        {"broken off", [](auto& d) { d.faults.shortReplyBytes = 4; }, SurveyStatus::kGarbled, ""},
        {"wrong check byte", [](auto& d) { d.faults.replyBytes = std::vector<std::uint8_t>{0x05, 0x01, 0xE0, 0x00, 0x00}; },
         SurveyStatus::kGarbled, ""},
        {"bytes before the reply", [](auto& d) { d.faults.garbage = {0x00}; }, SurveyStatus::kGarbled, ""},
        {"another display's ID", [](auto& d) { d.faults.wrongReplyId = 2; }, SurveyStatus::kGarbled, ""},
        {"a payload byte changed", [](auto& d) { d.faults.corruptPayload = true; }, SurveyStatus::kGarbled, ""},
        {"only the first reply broken", [](auto& d) { d.faults.badCheckByte = true; d.faults.faultyReplies = 1; },
         SurveyStatus::kReady, "KX410"},
        {"no backlight", [](auto& d) { d.faults.silentOps = {"33"}; }, SurveyStatus::kSilent, "KX410"},
        {"no model name", [](auto& d) { d.faults.silentOps = {"460F"}; }, SurveyStatus::kSilent, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share display 1, so its faults are cleared before the next one is set;
        // otherwise they would pile up from case to case.
        wall.Chain().WithDisplay(1, [&](auto& d) {
            d.faults = {};
            c.fault(d);
        });
        std::string lineProblem;
        const DisplaySurvey broken = SurveyDisplay(*s, 1, 0, &lineProblem);
        EXPECT_EQ(SurveyStatusText(broken.status), std::string(SurveyStatusText(c.status)));
        EXPECT_EQ(broken.model, c.model);
        // A broken or missing reply is the display's fault and must not be reported as a failure
        // of the line, which would end the survey of the whole wall.
        EXPECT_EQ(lineProblem, "");
        // Display 2 is healthy and comes straight after. If bytes of display 1's reply were still
        // waiting, they would be taken for the start of this one and a good display would be
        // marked garbled.
        const DisplaySurvey next = SurveyDisplay(*s, 2, 0, &lineProblem);
        EXPECT_EQ(next.status, SurveyStatus::kReady);
        EXPECT_EQ(next.backlight, 100);
    }
}

TEST_F(BrokenReplyTest, TheTailOfAReplyIsDroppedOnceTheLineFallsQuiet) {
    wall.Chain().WithDisplay(1, [](auto& d) {
        d.faults.trailingBytes = 5;
        d.faults.trailingGapMs = 4;
    });
    std::uint8_t backlight = 0;
    ASSERT_EQ(GetBacklight(*s, 1, &backlight), 1);  // the tail is still to come
    std::vector<std::uint8_t> dropped;
    // The trace is set after the backlight reply has been read, so it records just the bytes that
    // are dropped. Outgoing bytes are left out.
    s->commTrace = [&](bool outgoing, const std::uint8_t* bytes, std::size_t count) {
        if (!outgoing) dropped.insert(dropped.end(), bytes, bytes + count);
    };
    // The 20 ms of quiet to wait for must be longer than the 4 ms gap before the tail. With a
    // shorter wait the line would seem quiet before the five bytes arrive, and they would spoil
    // the next exchange.
    DropUntilQuiet(*s, 20);
    EXPECT_EQ(dropped, std::vector<std::uint8_t>(5, 0x00));
    // The lambda refers to the local vector, while the link outlives this test's body. Leaving it
    // in place would let later traffic write to a vector that is gone.
    s->commTrace = nullptr;
    wall.Chain().WithDisplay(1, [](auto& d) { d.faults = {}; });
}

// Two displays at ID 2 on a line at its real speed: the tail of their
// colliding replies is still arriving when the reply ends.
class DuplicateAtLineSpeedTest : public testsupport::WallFixture {
protected:
    DuplicateAtLineSpeedTest() : WallFixture(3, 1, 3) {}
};

TEST_F(DuplicateAtLineSpeedTest, TheDisplaysBesideASharedIdAreReady) {
    // At 9600 baud and ten bits a byte, a reply of ten bytes takes about 10 ms on the line. The
    // time-outs have to be scaled less strongly than usual, or they would run out while a good
    // reply is still arriving.
    walltune::ScopedTimingScale slower(0.2);  // exchanges at 9600 baud take tens of milliseconds
    wall.SetLine(9600, 10);
    ASSERT_TRUE(wall.Chain().AddDuplicate(2));
    std::string lineProblem;
    // Display 3 is the one at risk: it is asked right after the collision at ID 2, whose late
    // bytes must be gone by then.
    const SurveyStatus expected[] = {SurveyStatus::kReady, SurveyStatus::kGarbled, SurveyStatus::kReady};
    for (int id = 1; id <= 3; ++id) {
        const DisplaySurvey row = SurveyDisplay(*s, id, 0, &lineProblem);
        EXPECT_EQ(SurveyStatusText(row.status), std::string(SurveyStatusText(expected[id - 1]))) << "monitor " << id;
    }
    const DisplaySurvey again = SurveyDisplay(*s, 3, 0, &lineProblem);
    EXPECT_EQ(again.gains, (std::array<int, 3>{128, 128, 128}));
}

TEST(WallSurveySummary, CountsAndNamesTheIds) {
    // This builds a finished survey of ready displays and then overwrites the status of the given
    // IDs. ID n is at index n - 1, so the IDs passed in have to lie between 1 and count.
    auto rows = [](int count, std::vector<std::pair<int, SurveyStatus>> faults) {
        WallSurvey s;
        s.monitorCount = count;
        for (int id = 1; id <= count; ++id) s.displays.push_back({id, SurveyStatus::kReady, "KX410", 100, {}});
        for (const auto& [id, status] : faults) s.displays[static_cast<std::size_t>(id - 1)].status = status;
        return s;
    };
    struct Case {
        WallSurvey survey;
        const char* summary;
    };
    WallSurvey partial = rows(225, {});
    // Cutting the rows while monitorCount stays at 225 imitates a survey that was stopped after 40
    // displays, and the summary then changes from a plain count to "40 of 225".
    partial.displays.resize(40);
    WallSurvey none = rows(4, {});
    none.displays.clear();
    std::vector<std::pair<int, SurveyStatus>> many;
    for (int id = 10; id <= 19; ++id) many.push_back({id, SurveyStatus::kSilent});
    // Faults are grouped by status, so silent ID 180 is named before ID 17 of the other model. Ten
    // silent IDs show the limit: eight are named, dots stand for the rest, and the count in front
    // still says 10.
    const Case cases[] = {
        {rows(225, {{180, SurveyStatus::kSilent}, {17, SurveyStatus::kOtherModel}}),
         "225 monitors: 223 ready, 1 silent (ID 180), 1 other model (ID 17)"},
        {rows(1, {}), "1 monitor: 1 ready"},
        {partial, "40 of 225 monitors checked: 40 ready"},
        {none, "0 of 4 monitors checked"},
        {rows(30, many), "30 monitors: 20 ready, 10 silent (IDs 10, 11, 12, 13, 14, 15, 16, 17, ...)"},
    };
    for (const Case& c : cases) EXPECT_EQ(SurveySummary(c.survey), c.summary);
}

TEST(ReplyFrame, SoundOnlyWhenWholeWithItsCheckByte) {
    const std::vector<std::uint8_t> ack = {0x05, 0x01, 0xE0, 0x00, 0xE4};
    struct Case {
        std::vector<std::uint8_t> reply;
        bool sound;
    };
    // The first byte is the length of the whole frame and the last is the XOR of the others: 05 ^
    // 01 ^ E0 ^ 00 = E4. The pair 02 02 satisfies both rules, with length 2 and check byte 02, and
    // is still refused because it is too short to be a reply.
    const Case cases[] = {
        {ack, true},
        {{0x05, 0x01, 0xE0, 0x00, 0xE5}, false},        // check byte off by one bit
        {{0x06, 0x01, 0xE0, 0x00, 0xE4}, false},        // announces more than came
        {{0x05, 0x01, 0xE0, 0x00, 0xE4, 0x00}, false},  // more than it announces
        {{0x02, 0x02}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplyFrameSound(c.reply), c.sound) << c.reply.size() << " bytes";
}

TEST(LineCollision, OneSenderPassesTwoAtOnceGarble) {
    const std::vector<std::uint8_t> reply = {0x0A, 0x02, 0x33, 0, 0, 0, 0, 0, 100, 0x9B};
    // With no second sender the bytes must pass unchanged, so a wall without shared IDs isn't
    // disturbed by the collision model.
    EXPECT_EQ(sim::CollideOnLine(reply, {}, sim::kDuplicateSkewBits), reply);
    EXPECT_EQ(sim::CollideOnLine(reply, reply, 0), reply);  // in step, identical bits
    // 0x0A against itself four bit times later: the receiver reads 0x02, then
    // a byte whose start bit is the second sender's last data bit.
    EXPECT_EQ(sim::CollideOnLine({0x0A}, {0x0A}, 4), (std::vector<std::uint8_t>{0x02, 0xFC}));
    const std::vector<std::uint8_t> collided = sim::CollideOnLine(reply, reply, sim::kDuplicateSkewBits);
    EXPECT_NE(collided, reply);
    EXPECT_FALSE(ReplyFrameSound(collided));
}

}  // namespace

// The service tool's survey of a virtual wall, meter included.
class CtlSurveyTest : public testsupport::WallFixture {
protected:
    CtlSurveyTest() : WallFixture(2, 2, 5) {}

    // The arguments of the test go behind the tool's path, its command and the port of this wall.
    // The tool is a separate process, so the time scale set in this one doesn't reach it and is
    // passed through its environment.
    testsupport::ProcessResult Survey(std::vector<std::string> args) {
        args.insert(args.begin(), {WALLTUNE_CTL_PATH, "survey", "--port", wall.SerialPath()});
        return testsupport::RunProcess(args, {"WALLTUNE_TIMING_SCALE=0.02"});
    }
};

TEST_F(CtlSurveyTest, ExitsZeroOnlyWhenTheWallIsReady) {
    auto r = Survey({"--wall", "2x2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole row is matched with its spacing and line end, so a change to the table's columns
    // shows up here.
    EXPECT_NE(r.out.find("   4  ready        KX410              100  128 128 128\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n4 monitors: 4 ready\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Meter: Y "), std::string::npos) << r.out;

    // The same wall taken for model group 1, or for a wall of 3 displays.
    EXPECT_EQ(Survey({"--wall", "2x2", "--model", "1"}).exitCode, 1);
    r = Survey({"--wall", "3x1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("; ID 4 answers past the wall"), std::string::npos) << r.out;
}

TEST_F(CtlSurveyTest, JsonNamesEveryDisplayThePastAndTheMeter) {
    wall.Chain().WithDisplay(3, [](auto& d) { d.faults.noReply = true; });
    wall.Chain().WithDisplay(2, [](auto& d) { sim::MakeOtherModel(d, 0); });
    ASSERT_TRUE(wall.Chain().AddDuplicate(4));
    const auto r = Survey({"--wall", "2x2", "--json"});
    // The exit code reports a wall that isn't ready, yet the JSON must still be complete on
    // standard output for a caller to read the reason from it.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["displays"].size(), 4u);
    const char* statuses[] = {"ready", "other model", "silent", "garbled"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(j["displays"][k]["id"], k + 1);
        EXPECT_EQ(j["displays"][k]["status"], statuses[k]);
    }
    EXPECT_EQ(j["displays"][0]["model"], "KX410");
    EXPECT_EQ(j["displays"][0]["backlight"], 100);
    EXPECT_EQ(j["displays"][0]["gains"], nlohmann::json::array({128, 128, 128}));
    EXPECT_EQ(j["displays"][1]["model"], "RM7701");
    // Values that were never received are null in the JSON and not an empty string or 0, so a
    // reader can tell a missing backlight from one that is set to 0.
    EXPECT_TRUE(j["displays"][2]["model"].is_null());
    EXPECT_TRUE(j["displays"][2]["backlight"].is_null());
    ASSERT_EQ(j["beyond"].size(), 2u);
    EXPECT_EQ(j["beyond"][0]["id"], 5);
    EXPECT_EQ(j["beyond"][0]["status"], "silent");
    EXPECT_EQ(j["meter"]["ready"], true);
    EXPECT_GT(j["meter"]["Y"].get<double>(), 0.0);
    EXPECT_EQ(j["ready"], false);
}

TEST_F(CtlSurveyTest, APortThatCannotBeUsedAndAMeterThatIsNotThere) {
    // The tool is run directly here because the Survey helper would put in the port of the virtual
    // wall.
    auto r = testsupport::RunProcess({WALLTUNE_CTL_PATH, "survey", "--port", "/dev/walltune-no-such-port", "--wall", "2x2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot use port"), std::string::npos) << r.err;
    testsupport::ScopedEnv unlistedMeter("WALLTUNE_METER_SOCKET", ::testing::TempDir() + "walltune-no-such-meter.sock");
    r = Survey({"--wall", "2x2", "--json"});
    // All four displays are ready, so the missing meter is reported in the JSON but does not
    // change the exit code.
    EXPECT_EQ(r.exitCode, 0) << r.err;  // the displays decide
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["meter"]["ready"], false);
    EXPECT_EQ(j["meter"]["problem"], "no colour meter found");
}

TEST_F(CtlSurveyTest, ALineThatFailsMidwayIsNamedAndEndsTheCheck) {
    // A silent display keeps the tool waiting, which gives the test time to stop the wall while
    // the question is still open.
    wall.Chain().WithDisplay(2, [](auto& d) { d.faults.noReply = true; });  // three time-outs of 30 ms
    testsupport::ProcessResult r;
    // Survey blocks until the tool ends, so it runs in a thread of its own while the test watches
    // the line.
    std::thread survey([&] { r = Survey({"--wall", "2x2"}); });
    auto askingDisplay2 = [&] {
        for (const auto& frame : wall.Chain().ReceivedFrames()) {
            // Byte 1 of a frame is the display's ID. The size is checked first so that a frame of
            // one byte isn't read past its end.
            if (frame.size() > 1 && frame[1] == 2) return true;
        }
        return false;
    };
    // The wait ends as soon as a frame for display 2 is seen, and after 1000 rounds of 5 ms at the
    // latest, so a tool that never gets that far cannot hang the test.
    for (int i = 0; i < 1000 && !askingDisplay2(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wall.Stop();  // the line goes while display 2 is being asked
    // The thread writes r, so it has to be joined before the result is read.
    survey.join();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("   1  ready "), std::string::npos) << r.out;
    // The ID itself is left open, because the lost line may be noticed at display 2 or at the one
    // after it.
    EXPECT_NE(r.err.find("the serial line failed at ID "), std::string::npos) << r.err;
    // Counting line ends makes sure the failure is reported once and not again for each display
    // that can no longer be asked.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(CtlSurveyTest, UsageErrorsSendNothing) {
    wall.Chain().ClearReceived();
    // These sizes cover a zero, a wall that is too wide, a wrong separator, a missing number on
    // either side, a third number and a negative one. Exit code 2 sets a usage error apart from 1,
    // the code for a wall that isn't ready.
    for (const char* size : {"0x3", "16x1", "3by3", "3x", "x3", "2x2x2", "-1x4"}) {
        const auto r = Survey({"--wall", size});
        EXPECT_EQ(r.exitCode, 2) << size << ": " << r.err;
    }
    EXPECT_EQ(Survey({"--wall", "2x2", "--model", "2"}).exitCode, 2);
    EXPECT_EQ(testsupport::RunProcess({WALLTUNE_CTL_PATH, "survey", "--wall", "2x2"}).exitCode, 2);  // no port
    // The port given in the size and model cases is a working one, so a single frame sent before
    // the arguments were checked would show up here.
    EXPECT_TRUE(wall.Chain().ReceivedFrames().empty());
}
