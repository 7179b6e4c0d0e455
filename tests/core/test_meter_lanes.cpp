// Several meters through the calibration run on the virtual wall: the next
// displays signal together, each meter is found on the display it sits on,
// every pattern is read by every meter at once, and each display is measured
// once, by its own meter, in the reference meter's terms.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/meters/meter_matching.h"
#include "app/state/operator_texts.h"
#include "app/record/report.h"
#include "app/store/run_store.h"
#include "app/colour/trim.h"
#include "app/colour/verification.h"
#include "platform/number_text.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::WallRunTest;

namespace {

constexpr int kOperatorMs = 1500;  // the virtual operator's walk to the next display

class MeterLaneTest : public WallRunTest {
protected:
    MeterLaneTest() : WallRunTest(3, 3, 3) {}

    void SetUp() override {
        WallRunTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(s->meters.size(), 3u);
        s->handsFreeEnabled = 1;
        waitsPass = true;  // the displays and the operator take their time
        ASSERT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
    }

    // Match Meters as the Setting page runs it, every sensor on display 1.
    void MatchTheMeters() {
        for (int k = 0; k < wall.MeterCount(); ++k) wall.SetMeterSensor(k, kMatchDisplay);
        wall.SetIntegrationMs(0);
        std::vector<MatchReadings> readings(s->meters.size());
        for (std::size_t k = 0; k < s->meters.size(); ++k) {
            Tristimulus3* into[4] = {&readings[k].red, &readings[k].green, &readings[k].blue, &readings[k].white};
            for (std::size_t c = 0; c < kMatchColours.size(); ++c) {
                const std::uint32_t colour = kMatchColours[c];
                wall.SetScreenColour({static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                                      static_cast<int>(colour >> 16 & 0xFF)});
                const auto mean = ReadMeanXYZ(s->meters[k].link, messages, kMatchReadings);
                ASSERT_TRUE(mean);
                *into[c] = *mean;
            }
        }
        for (const MatchOutcome& o : MatchConnectedMeters(*s, store, kMatchDisplay, readings, StoreTimestamp())) {
            ASSERT_TRUE(o.refusal.empty()) << o.refusal;
        }
        wall.SetIntegrationMs(sim::kMeterIntegrationMs);
    }

    // "Matching off": every meter kept as matched with no correction at all.
    void MatchAsTheyAre() {
        for (std::size_t k = 1; k < s->meters.size(); ++k) {
            ASSERT_TRUE(store.SaveMeterMatch({s->meters[k].serial, s->meters[0].serial, kIdentityMatrix, 0.0, StoreTimestamp(), 1}));
        }
    }

    void Operator(const std::vector<int>& order) {
        sim::OperatorPlan plan;
        plan.moveMs = kOperatorMs;
        plan.meterOrder = order;
        wall.SetOperator(plan);
    }

    // Display `id`'s white as the wall emits it, seen without noise through
    // the reference meter's own error (the terms every meter is matched to),
    // against the run's target.
    WhiteCheck WhiteInReferenceTerms(int id, double target) {
        const auto light = wall.Light(id, {255, 255, 255});
        const sim::MeterError& e = wall.MeterErrorOf(0);
        std::array<double, 3> w{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) w[static_cast<std::size_t>(r)] += e[static_cast<std::size_t>(3 * r + c)] * light[static_cast<std::size_t>(c)];
        }
        const double sum = w[0] + w[1] + w[2];
        return CheckWhite(w[1], w[0] / sum, w[1] / sum, s->targetXY[0], s->targetXY[1], target);
    }

    // The trim round whose settings display `d` holds (the best of them,
    // should it have been sent twice), or none.
    std::optional<StoredTrimRound> KeptRound(const StoredDisplay& d, double target) const {
        std::optional<StoredTrimRound> kept;
        for (const StoredTrimRound& r : d.trimRounds) {
            if (!d.finalSettings || r.backlight != d.finalSettings->backlight || r.gains != d.finalSettings->gains) continue;
            if (!kept || Rank(d, r, target) < Rank(d, *kept, target)) kept = r;
        }
        return kept;
    }
    // How the trim ranks round `r` of display `d`: colour first.
    TrimRank Rank(const StoredDisplay& d, const StoredTrimRound& r, double target) const {
        const double first = d.trimRounds.empty() ? 0.0 : AsRead(d.trimRounds.front(), target).deltaE;
        return RankTrimRound(AsRead(r, target), KeptCeiling(first), d.reachablePeak < target);
    }
    // Round `r`'s white as its meter read it, against the target.
    WhiteCheck AsRead(const StoredTrimRound& r, double target) const {
        return CheckWhite(r.Y, r.x, r.y, s->targetXY[0], s->targetXY[1], target);
    }

    // How far from the target display `d`'s white may lie after the trim,
    // as the wall emits it. The trim aims at kTrimMaxDeltaE as its meter
    // reads the white (the mean of kTrimReadings readings); where no round
    // meets that and the luminance tolerance, as when one gain step moves
    // the luminance by more than its tolerance, it keeps the round that
    // misses them least, and the white lies where that round read it. The
    // meter that reads it may differ from the reference by up to
    // kMatchedWhite after its match, on top of its noise.
    double TrimmedWhiteBound(const StoredDisplay& d, double target) const {
        const std::optional<StoredTrimRound> kept = KeptRound(d, target);
        const double read = kept ? AsRead(*kept, target).deltaE : 0.0;
        return std::max(read, kTrimMaxDeltaE) + kMatchedWhite + kReadingNoise;
    }

    // Each display's meter in the outcome pass, as the run's statuses name
    // them ("(Outcome Measures) Sensors found: measuring monitor IDs 4 (B…),
    // 5 (A…)", "… Sensor found: measuring monitor ID 6 (C…)"); a display
    // read again keeps its last.
    std::map<int, std::string> OutcomeMeters() const {
        std::map<int, std::string> meters;
        for (const std::string& status : page.statuses) {
            std::size_t at = std::string::npos, length = 0;
            for (const std::string lead : {"(Outcome Measures) Sensors found: measuring monitor IDs ",
                                           "(Outcome Measures) Sensor found: measuring monitor ID "}) {
                if ((at = status.find(lead)) != std::string::npos) {
                    length = lead.size();
                    break;
                }
            }
            if (at == std::string::npos) continue;
            std::istringstream in(status.substr(at + length));
            int id = 0;
            std::string serial;
            while (in >> id && in.get() == ' ' && in.get() == '(' && std::getline(in, serial, ')')) {
                meters[id] = serial;
                in.ignore(1);  // the comma
            }
        }
        return meters;
    }

    static constexpr double kMatchedWhite = 0.3;   // ΔE2000: a matched meter's white against the reference's
    static constexpr double kReadingNoise = 0.1;   // ΔE2000: the mean of kTrimReadings readings

    // Every display of the newest run holds the backlight and gains the run
    // says it does, with local dimming on.
    void ExpectEveryDisplayHoldsWhatTheRunSays() {
        const auto runs = store.Runs();
        ASSERT_FALSE(runs.empty());
        for (const StoredDisplay& d : store.Displays(runs[0].id)) {
            SCOPED_TRACE(d.id);
            ASSERT_TRUE(d.finalSettings.has_value());
            const sim::VirtualDisplayState held = wall.Chain().Snapshot(d.id);
            EXPECT_EQ(held.backlight, d.finalSettings->backlight);
            EXPECT_EQ(held.gains, d.finalSettings->gains);
            EXPECT_TRUE(held.localDimming);
        }
    }

    // The wall from power-on again, for a second run.
    void FreshDisplays() {
        for (int id = 1; id <= wall.Count(); ++id) {
            wall.Chain().WithDisplay(id, [](sim::VirtualDisplayState& d) {
                sim::VirtualDisplayState fresh;
                fresh.id = d.id;
                d = fresh;
            });
        }
    }

    std::string SerialOf(int meter) const { return wall.MeterSerial(meter); }

    RunStore store;
    // The run's timings at a twentieth: long enough for the displays to ramp
    // and the meters to integrate against the machine's own jitter.
    ScopedTimingScale slower{0.05};
};

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

}  // namespace

TEST_F(MeterLaneTest, EachDisplayIsMeasuredOnceByTheMeterOnItWhateverTheOrderOfPlacing) {
    MatchTheMeters();
    Operator({2, 0, 1});  // the third meter first
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    // Where each meter of an outcome lane sits while the lane is read.
    std::map<int, std::set<int>> outcomeSensorAt;
    beforeAdvance = [&] {
        if (!run->Where().allMeasured || run->LaneSignalling()) return;
        for (const auto& [id, serial] : run->LaneMeters()) {
            for (int k = 0; k < wall.MeterCount(); ++k) {
                if (SerialOf(k) == serial) outcomeSensorAt[id].insert(wall.MeterSensor(k));
            }
        }
    };
    Begin();
    Execute();
    beforeAdvance = {};
    ASSERT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(page.messages.empty());
    EXPECT_TRUE(Contains(page.statuses, "Put the sensors on monitor IDs 1, 2, 3 (they are blinking)"));
    EXPECT_TRUE(Contains(page.statuses, "Sensors found: measuring monitor IDs 1 (" + SerialOf(2) + "), 2 (" + SerialOf(0) +
                                            "), 3 (" + SerialOf(1) + ")"));
    // The outcome pass and its trim run in lanes too, each display read by
    // the meter on it: never one display at a time.
    EXPECT_TRUE(Contains(page.statuses, "(Outcome Measures) Put the sensors on monitor IDs 1, 2, 3 (they are blinking)"));
    EXPECT_FALSE(Contains(page.statuses, "(Outcome Measures) Put the sensor on"));
    // Every display read for its outcome by one of the meters (in whatever
    // order the operator got there).
    const std::map<int, std::string> outcomeMeterOf = OutcomeMeters();
    ASSERT_EQ(outcomeMeterOf.size(), 9u);
    for (int id = 1; id <= 9; ++id) {
        const auto m = outcomeMeterOf.find(id);
        ASSERT_NE(m, outcomeMeterOf.end()) << id;
        EXPECT_TRUE(m->second == SerialOf(0) || m->second == SerialOf(1) || m->second == SerialOf(2)) << m->second;
        // The meter the run named sat on the display all through its reading.
        EXPECT_EQ(outcomeSensorAt[id], std::set<int>{id}) << id;
    }

    // Each display once, read by exactly one meter, sitting on it.
    std::map<int, std::string> meterOf;
    std::map<int, int> windows;
    for (const sim::MeasurementWindow& w : wall.Measurements()) {
        ++windows[w.id];
        ASSERT_EQ(w.meters.size(), 1u) << w.id;
        EXPECT_EQ(w.sensorAt, std::set<int>{w.id});
        EXPECT_EQ(w.readings, kPatternSteps) << w.id;
        meterOf[w.id] = SerialOf(*w.meters.begin());
    }
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(windows[id], 1) << id;
    // The operator's order: the lane's first display got the third meter.
    EXPECT_EQ(meterOf[1], SerialOf(2));
    EXPECT_EQ(meterOf[2], SerialOf(0));
    EXPECT_EQ(meterOf[3], SerialOf(1));

    // Stored: the meter of each display, its raw readings beside their
    // correction through that meter's match; the reference's as they came.
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    const std::vector<StoredDisplay> displays = store.Displays(runs[0].id);
    ASSERT_EQ(displays.size(), 9u);
    for (const StoredDisplay& d : displays) {
        SCOPED_TRACE(d.id);
        EXPECT_EQ(d.meter, meterOf[d.id]);
        const bool reference = d.meter == SerialOf(0);
        const std::optional<MeterMatch> match = store.LatestMeterMatch(d.meter, SerialOf(0));
        ASSERT_TRUE(reference || match);
        for (const StoredReading& r : d.readings) {
            ASSERT_EQ(r.raw.has_value(), !reference);
            if (reference) continue;
            const Tristimulus3 raw{(*r.raw)[0], (*r.raw)[1], (*r.raw)[2]};
            const Tristimulus3 corrected = walltune::Apply(match->matrix, raw);
            EXPECT_EQ(r.X, static_cast<float>(corrected[0]));
            EXPECT_EQ(r.Y, static_cast<float>(corrected[1]));
            EXPECT_EQ(r.Z, static_cast<float>(corrected[2]));
        }
    }
    // The report names the meter of each display.
    const ReportData report = BuildReport(runs[0], displays, ReportOptions{});
    const std::string html = ReportHtml(report), json = ReportJson(report);
    for (const ReportDisplay& d : report.displays) {
        EXPECT_EQ(d.meter, meterOf[d.id]);
        EXPECT_NE(json.find(FormatText("{\"id\":%d,", d.id)), std::string::npos);
    }
    EXPECT_NE(html.find("<th rowspan=\"2\">Meter</th>"), std::string::npos);
    EXPECT_NE(html.find("column 1, row 1</td><td class=\"l\">" + meterOf[1] + "</td>"), std::string::npos);
    EXPECT_NE(json.find("\"meter\":\"" + meterOf[1] + "\""), std::string::npos);

    // After the trim every white is on the target, as the wall emits it: each
    // display's meter trims it in the reference's terms (through its match;
    // unmatched, the meters' own errors alone are 2 to 3 ΔE2000).
    const double target = BacklightTarget(*s);
    for (const StoredDisplay& d : store.Displays(runs[0].id)) {
        EXPECT_LE(WhiteInReferenceTerms(d.id, target).deltaE, TrimmedWhiteBound(d, target)) << d.id;
    }
    for (const StoredDisplay& d : store.Displays(runs[0].id)) {
        EXPECT_TRUE(d.outcome.has_value()) << d.id;
        ASSERT_FALSE(d.trimRounds.empty()) << d.id;
        ASSERT_TRUE(d.finalSettings.has_value()) << d.id;
        // What the display holds is the round the trim kept, its best.
        const std::optional<StoredTrimRound> kept = KeptRound(d, target);
        ASSERT_TRUE(kept.has_value()) << d.id;
        for (const StoredTrimRound& r : d.trimRounds) EXPECT_LE(Rank(d, *kept, target), Rank(d, r, target)) << d.id;
        // Never further from the target white than before the first round.
        EXPECT_LE(AsRead(*kept, target).deltaE, AsRead(d.trimRounds.front(), target).deltaE + kTrimChromaNoise) << d.id;
        // The trim converges: where it cannot meet both tolerances, the
        // colour of the round it keeps still lies close.
        EXPECT_LE(AsRead(*kept, target).deltaE, 2 * kTrimMaxDeltaE) << d.id;
        const sim::VirtualDisplayState held = wall.Chain().Snapshot(d.id);
        EXPECT_EQ(held.backlight, d.finalSettings->backlight) << d.id;
        EXPECT_EQ(held.gains, d.finalSettings->gains) << d.id;
        // Each white of the outcome pass names its meter, and a matched
        // meter's is kept as it gave it beside its correction.
        const std::string outcomeMeter = outcomeMeterOf.at(d.id);
        const bool reference = outcomeMeter == SerialOf(0);
        const std::optional<MeterMatch> match = store.LatestMeterMatch(outcomeMeter, SerialOf(0));
        ASSERT_TRUE(reference || match) << d.id;
        EXPECT_EQ(d.outcomeBy.meter, outcomeMeter) << d.id;
        EXPECT_EQ(d.outcomeBy.raw.has_value(), !reference) << d.id;
        for (const StoredTrimRound& r : d.trimRounds) {
            EXPECT_EQ(r.by.meter, outcomeMeter) << d.id;
            ASSERT_EQ(r.by.raw.has_value(), !reference) << d.id;
            if (reference) continue;
            const Tristimulus3 corrected = walltune::Apply(match->matrix, XYZFromYxy((*r.by.raw)[0], (*r.by.raw)[1], (*r.by.raw)[2]));
            const double sum = corrected[0] + corrected[1] + corrected[2];
            EXPECT_NEAR(r.Y, corrected[1], 1e-5 * corrected[1]) << d.id;
            EXPECT_NEAR(r.x, corrected[0] / sum, 1e-5) << d.id;
            EXPECT_NEAR(r.y, corrected[1] / sum, 1e-5) << d.id;
        }
    }
}

TEST_F(MeterLaneTest, WithoutTheMatchingTheSameWallIsMeasurablyLessUniform) {
    // No outcome pass, no trim: what the measurement alone gives.
    s->verifyEnabled = 0;
    s->trimEnabled = 0;
    auto measure = [&](bool matched) {
        FreshDisplays();
        if (matched) MatchTheMeters();
        else MatchAsTheyAre();
        Operator({});
        run = std::make_unique<CalibrationRun>(*s, messages);
        Begin();
        Execute();
        EXPECT_TRUE(Completed(page.status)) << page.status;
        const double target = BacklightTarget(*s);
        std::vector<double> deltaE;
        for (int id = 1; id <= 9; ++id) deltaE.push_back(WhiteInReferenceTerms(id, target).deltaE);
        return deltaE;
    };
    const std::vector<double> matched = measure(true);
    const std::vector<double> unmatched = measure(false);
    const double worstMatched = *std::max_element(matched.begin(), matched.end());
    const double worstUnmatched = *std::max_element(unmatched.begin(), unmatched.end());
    // Without the trim no white is exactly on the target either way; the
    // meters' own errors add a whole ΔE2000 and more to the worst display.
    EXPECT_GT(worstUnmatched, worstMatched + 1.0) << "matched " << worstMatched << ", unmatched " << worstUnmatched;
}

TEST_F(MeterLaneTest, AMeterUnpluggedInTheMiddleOfALaneCostsOnlyItsDisplay) {
    MatchTheMeters();
    Operator({});
    s->verifyEnabled = 0;
    beforeAdvance = [this] {
        // The second meter's cable is pulled at pattern 40 of the first lane.
        if (run->Where().patternsRead == 40 && run->LaneDisplays().size() == 3 && wall.Measurements().size() == 3) wall.UnplugMeter(1);
    };
    Begin();
    Execute();
    beforeAdvance = {};
    ASSERT_TRUE(Completed(page.status)) << page.status;
    std::map<int, int> windows;
    std::map<int, std::set<int>> meters;
    for (const sim::MeasurementWindow& w : wall.Measurements()) {
        ++windows[w.id];
        meters[w.id].insert(w.meters.begin(), w.meters.end());
    }
    // Meter 1 sat on display 2: display 2 is measured again by another;
    // displays 1 and 3 keep their readings.
    EXPECT_EQ(windows[1], 1);
    EXPECT_EQ(windows[2], 2);
    EXPECT_EQ(windows[3], 1);
    for (int id = 4; id <= 9; ++id) EXPECT_EQ(windows[id], 1) << id;
    EXPECT_TRUE(Contains(page.statuses, "Meter " + SerialOf(1) + " stopped answering: monitor ID 2 is measured again."));
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    const std::vector<StoredDisplay> displays = store.Displays(runs[0].id);
    ASSERT_EQ(displays.size(), 9u);
    EXPECT_NE(displays[1].meter, SerialOf(1));
    for (const StoredDisplay& d : displays) EXPECT_NE(d.meter, SerialOf(1)) << d.id;
}

TEST_F(MeterLaneTest, AMeterUnpluggedDuringTheOutcomeTrimCostsOnlyItsDisplay) {
    MatchTheMeters();
    Operator({});
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    int lostDisplay = 0, reads = 0;
    beforeAdvance = [&] {
        // The second meter's cable is pulled as the first outcome lane is
        // read the second time: its display holds the trim's first round.
        if (lostDisplay != 0 || !run->Where().allMeasured || run->LaneSignalling() || run->LaneDisplays().empty()) return;
        if (++reads < 2) return;
        for (const auto& [id, serial] : run->LaneMeters()) {
            if (serial == SerialOf(1)) lostDisplay = id;
        }
        if (lostDisplay != 0) wall.UnplugMeter(1);
    };
    Begin();
    Execute();
    beforeAdvance = {};
    ASSERT_TRUE(Completed(page.status)) << page.status;
    ASSERT_NE(lostDisplay, 0);
    EXPECT_TRUE(Contains(page.statuses, FormatText("Meter %s stopped answering: monitor ID %d is measured again.",
                                                   SerialOf(1).c_str(), lostDisplay)));
    // Its display is read again by another meter; every display is trimmed
    // and holds the round its trim kept.
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    const double target = BacklightTarget(*s);
    for (const StoredDisplay& d : store.Displays(runs[0].id)) {
        SCOPED_TRACE(d.id);
        ASSERT_TRUE(d.outcome.has_value());
        EXPECT_LE(WhiteInReferenceTerms(d.id, target).deltaE, TrimmedWhiteBound(d, target));
    }
    ExpectEveryDisplayHoldsWhatTheRunSays();
}

TEST_F(MeterLaneTest, HoweverAnOutcomeLaneStopsItsDisplaysHoldWhatTheRunSentThem) {
    MatchTheMeters();
    Operator({});
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    // The whole wall measured, transmitted and given its backlights; the
    // outcome pass's first lane then stops one way after another.
    stopWhen = [this] { return run->Where().allMeasured && run->LaneSignalling(); };
    Begin();
    Execute();
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    auto holdWhatTheRunSays = [&] {
        EXPECT_TRUE(run->LaneDisplays().empty());
        EXPECT_TRUE(run->LaneMeters().empty());
        ExpectEveryDisplayHoldsWhatTheRunSays();
    };
    // Asked for again: the first display whose outcome is not in.
    auto firstWithoutOutcome = [&] {
        for (const StoredDisplay& d : store.Displays(runs[0].id)) {
            if (!d.outcome) return d.id;
        }
        return 0;
    };
    int reads = 0;
    // The lane is about to be read a second time: its displays hold the
    // trim's first round (or the one they keep).
    auto secondRead = [&] {
        return run->Where().allMeasured && !run->LaneSignalling() && !run->LaneDisplays().empty() && ++reads == 2;
    };
    auto signalling = [this] { return run->Where().allMeasured && run->LaneSignalling(); };
    struct Case {
        const char* how;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"leaving the page while the lane signals", [&] { run->Stop(); }},
        {"Esc while the lane is read", [&] {
             reads = 0;
             escapeWhen = secondRead;
             Execute();
             EXPECT_EQ(page.status, OutcomePrompt(firstWithoutOutcome()));
             EXPECT_FALSE(page.patternUp);
         }},
        {"leaving the page while the lane is read", [&] {
             reads = 0;
             stopWhen = secondRead;
             Execute();
             run->Stop();
         }},
        {"Esc while the lane signals", [&] {
             escapeWhen = signalling;
             Execute();
             EXPECT_EQ(page.status, OutcomePrompt(firstWithoutOutcome()));
         }},
        {"Outcome Measures unticked while the lane signals", [&] {
             stopWhen = signalling;
             Execute();
             s->verifyEnabled = 0;
             Apply(run->OutcomeDeclined());
             EXPECT_EQ(store.Runs()[0].end, RunEnd::kCompleted);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.stop();
        holdWhatTheRunSays();
    }
    // Ticked again, Execute reads every outcome in lanes.
    s->verifyEnabled = 1;
    Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    holdWhatTheRunSays();
    for (const StoredDisplay& d : store.Displays(runs[0].id)) EXPECT_TRUE(d.outcome.has_value()) << d.id;
}

TEST_F(MeterLaneTest, ADisplaySilentDuringAnOutcomeLaneEndsHoldingWhatTheRunSentIt) {
    MatchTheMeters();
    Operator({});
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    // The second display of the first outcome lane goes silent as the lane
    // is first read (whatever is sent to it after is lost) and answers again
    // once the next lane signals.
    int silent = 0;
    bool answering = true;
    beforeAdvance = [&] {
        if (silent == 0 && run->Where().allMeasured && !run->LaneSignalling() && run->LaneDisplays().size() == 3) {
            silent = run->LaneDisplays()[1];
            answering = false;
            wall.Chain().WithDisplay(silent, [](auto& d) { d.faults.noReply = true; });
        } else if (!answering && run->LaneSignalling()) {
            answering = true;
            wall.Chain().WithDisplay(silent, [](auto& d) { d.faults.noReply = false; });
        }
    };
    Begin();
    Execute();
    ASSERT_NE(silent, 0);
    if (!Completed(page.status)) {
        // Its trim's settings did not reach it: it is asked for again, and
        // still silent when its next lane would start, the operator is told.
        EXPECT_TRUE(Contains(page.statuses, FormatText("ERROR : Failure to connect the monitor ID %d: it is asked for again.", silent)));
        EXPECT_EQ(page.status, OutcomePrompt(silent));
        EXPECT_EQ(page.messages, std::vector<std::string>{std::string(kMonitorFailure) + "\nMonitor ID: 2 (no answer after 3 attempts)"});
        answering = true;
        wall.Chain().WithDisplay(silent, [](auto& d) { d.faults.noReply = false; });
        Execute();
    }
    beforeAdvance = {};
    ASSERT_TRUE(Completed(page.status)) << page.status;
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    for (const StoredDisplay& d : store.Displays(runs[0].id)) EXPECT_TRUE(d.outcome.has_value()) << d.id;
    ExpectEveryDisplayHoldsWhatTheRunSays();
}

TEST_F(MeterLaneTest, ALocalDimmingThatDidNotComeBackIsSentAgainBeforeTheRunCompletes) {
    struct Case {
        const char* name;
        bool answersAgain;  // once the next lane signals
    };
    MatchTheMeters();
    bool first = true;
    for (const Case c : {Case{"answers again", true}, Case{"never answers it again", false}}) {
        SCOPED_TRACE(c.name);
        if (!first) {
            FreshDisplays();
            run = std::make_unique<CalibrationRun>(*s, messages);
            page = {};
        }
        first = false;
        Operator({});
        s->verifyEnabled = 1;
        s->trimEnabled = 0;
        // The second display of the first outcome lane, its local dimming
        // off for the reading, answers nothing more to that command.
        int silent = 0;
        bool refusing = false;
        beforeAdvance = [&] {
            const std::vector<int> lane = run->LaneDisplays();
            if (silent == 0 && run->Where().allMeasured && !run->LaneSignalling() && lane.size() == 3 &&
                !wall.Chain().Snapshot(lane[1]).localDimming) {
                silent = lane[1];
                refusing = true;
                wall.Chain().WithDisplay(silent, [](auto& d) { d.faults.silentOps = {"460C"}; });
            } else if (refusing && c.answersAgain && run->LaneSignalling()) {
                refusing = false;
                wall.Chain().WithDisplay(silent, [](auto& d) { d.faults.silentOps.clear(); });
            }
        };
        Begin();
        Execute();
        beforeAdvance = {};
        ASSERT_NE(silent, 0);
        // Every outcome is in either way; a display still without its local
        // dimming is named, and no other display is.
        EXPECT_TRUE(Completed(page.status)) << page.status;
        EXPECT_EQ(page.messages, c.answersAgain ? std::vector<std::string>{}
                                                : std::vector<std::string>{FormatText("%s\nMonitor ID: %d", kMonitorFailure, silent)});
        const auto runs = store.Runs();
        ASSERT_FALSE(runs.empty());
        for (const StoredDisplay& d : store.Displays(runs[0].id)) {
            EXPECT_TRUE(d.outcome.has_value()) << d.id;
            EXPECT_EQ(wall.Chain().Snapshot(d.id).localDimming, c.answersAgain || d.id != silent) << d.id;
        }
        wall.Chain().WithDisplay(silent, [](auto& d) { d.faults.silentOps.clear(); });
    }
}

TEST_F(MeterLaneTest, AnInterruptedRunWithEveryDisplayMeasuredGoesOnToItsOutcomeLanes) {
    MatchTheMeters();
    Operator({});
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    stopWhen = [this] { return run->Where().allMeasured; };  // the program stops as the last lane is filed
    Begin();
    Execute();

    // Started again: the results are transmitted again, and the meters go
    // straight on to the outcome lanes with their matches.
    StartAgain();
    ASSERT_EQ(messages.asked.size(), 1u);
    ASSERT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    EXPECT_TRUE(Contains(page.statuses, "(Outcome Measures) Put the sensors on monitor IDs 1, 2, 3 (they are blinking)"));
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    const double target = BacklightTarget(*s);
    for (const StoredDisplay& d : store.Displays(runs[0].id)) {
        SCOPED_TRACE(d.id);
        EXPECT_TRUE(d.outcome.has_value());
        EXPECT_LE(WhiteInReferenceTerms(d.id, target).deltaE, TrimmedWhiteBound(d, target));
        // Read through the matches taken up again: a matched meter's white
        // is kept as it gave it.
        EXPECT_FALSE(d.outcomeBy.meter.empty());
        EXPECT_EQ(d.outcomeBy.raw.has_value(), d.outcomeBy.meter != SerialOf(0));
    }
}

TEST_F(MeterLaneTest, HandsFreeMatchMetersFindsEachMeterOnTheDisplayBeforeItReads) {
    wall.SetScreenColour({255, 255, 255});  // the pattern's white under the signal
    const std::uint8_t before = static_cast<std::uint8_t>(wall.Chain().Snapshot(kMatchDisplay).backlight);
    std::string why;
    wall.SetMeterSensor(1, kMatchDisplay);
    EXPECT_TRUE(ConfirmMeterOn(*s, s->meters[1].link, SerialOf(1), kMatchDisplay, messages, &why)) << why;
    EXPECT_EQ(wall.Chain().Snapshot(kMatchDisplay).backlight, before);
    // On the display beside it: not found, and nothing read for the match.
    wall.SetMeterSensor(1, kMatchDisplay + 1);
    EXPECT_FALSE(ConfirmMeterOn(*s, s->meters[1].link, SerialOf(1), kMatchDisplay, messages, &why));
    EXPECT_EQ(why, "Meter " + SerialOf(1) + " was not found on monitor ID 1: its readings do not follow the display's blinking.");
    EXPECT_EQ(wall.Chain().Snapshot(kMatchDisplay).backlight, before);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MeterLaneTest, DisplaysThatFadeSlowerThanASlotAreStillFound) {
    MatchTheMeters();
    Operator({});
    wall.SetResponseMs(1500);  // every backlight change takes 1.5 s
    s->verifyEnabled = 0;
    Begin();
    Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    std::map<int, int> windows;
    for (const sim::MeasurementWindow& w : wall.Measurements()) {
        ++windows[w.id];
        EXPECT_EQ(w.meters.size(), 1u) << w.id;
        EXPECT_EQ(w.sensorAt, std::set<int>{w.id});
    }
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(windows[id], 1) << id;
    EXPECT_TRUE(page.messages.empty());
}

TEST_F(MeterLaneTest, AnInterruptedRunWithGapsGoesOnWithTheDisplaysMissingOnly) {
    MatchTheMeters();
    Operator({});
    s->verifyEnabled = 0;
    // The first lane loses its second meter (display 2); the program stops
    // as the next lane, displays 2 and 4, starts to signal.
    beforeAdvance = [this] {
        if (run->Where().patternsRead == 40 && run->LaneDisplays().size() == 3 && wall.Measurements().size() == 3) wall.UnplugMeter(1);
    };
    stopWhen = [this] { return run->LaneSignalling() && run->LaneDisplays() == std::vector<int>{2, 4}; };
    Begin();
    Execute();
    beforeAdvance = {};

    // Started again: displays 1 and 3 are in; 2 and the rest are measured.
    StartAgain();
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].rfind("2 of 9 monitors of this wall were measured ", 0), 0u) << messages.asked[0];
    EXPECT_NE(messages.asked[0].find("Continue with monitor 2?"), std::string::npos) << messages.asked[0];
    Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    std::map<int, int> windows;
    for (const sim::MeasurementWindow& w : wall.Measurements()) ++windows[w.id];
    EXPECT_EQ(windows[1], 1);
    EXPECT_EQ(windows[2], 2);  // its broken lane, then once more
    EXPECT_EQ(windows[3], 1);
    for (int id = 4; id <= 9; ++id) EXPECT_EQ(windows[id], 1) << id;
    const auto runs = store.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(store.Displays(runs[0].id).size(), 9u);
}

namespace {

using testsupport::Held;

class OneVisitLaneTest : public MeterLaneTest {
protected:
    void SetUp() override {
        MeterLaneTest::SetUp();
        if (HasFatalFailure()) return;
        MatchTheMeters();
        Operator({});
        s->verifyEnabled = 1;
        s->oneVisitEnabled = 1;
        SelectLuminance(*s, 11);  // 300 cd/m²
    }

    // As each lane starts to signal: what every display before it holds,
    // and whether its outcome is in the runs database.
    void WatchEarlierLanes() {
        beforeAdvance = [this] {
            if (!run->LaneSignalling() || run->LaneDisplays().empty()) return;
            const int first = run->LaneDisplays().front();
            if (heldAtLane_.count(first)) return;
            const auto runs = store.Runs();
            const std::vector<StoredDisplay> stored = runs.empty() ? std::vector<StoredDisplay>{} : store.Displays(runs[0].id);
            for (int id = 1; id < first; ++id) {
                heldAtLane_[first].push_back(HeldBy(id));
                const auto d = std::find_if(stored.begin(), stored.end(), [id](const StoredDisplay& x) { return x.id == id; });
                outcomeAtLane_[first].push_back(d != stored.end() && d->outcome.has_value());
            }
        };
    }

    std::map<int, int> WindowsPerDisplay() const {
        std::map<int, int> windows;
        for (const sim::MeasurementWindow& w : wall.Measurements()) {
            ++windows[w.id];
            EXPECT_EQ(w.meters.size(), 1u) << w.id;
            EXPECT_EQ(w.sensorAt, std::set<int>{w.id}) << w.id;
        }
        return windows;
    }

    std::map<int, std::vector<Held>> heldAtLane_;
    std::map<int, std::vector<bool>> outcomeAtLane_;
};

}  // namespace

TEST_F(OneVisitLaneTest, EachLaneIsFinishedWhileItsMetersSitOnItBeforeTheNextLaneSignals) {
    s->trimEnabled = 1;
    WatchEarlierLanes();
    Begin();
    Execute();  // the one click
    beforeAdvance = {};
    ASSERT_TRUE(Completed(page.status)) << page.status;
    // The plan the one click made.
    EXPECT_EQ(PlanText(run->Plan()),
              "displays: 1 to 9 (3 at once)\nplacement: lane code\n"
              "each display: find sensor, measure, restore, process, upload, backlight, outcome, trim\n"
              "whole wall: nothing\nluminance: fixed, 300 cd/m\xC2\xB2\na failure: costs only its display\n");
    EXPECT_TRUE(page.messages.empty()) << page.messages.front();
    EXPECT_TRUE(messages.shown.empty());
    // One placement and one measurement per display, by the meter on it
    // (display 1 kept a meter from the matching): none again for its outcome.
    EXPECT_EQ(wall.Placements(), 8);
    const std::map<int, int> windows = WindowsPerDisplay();
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(windows.at(id), 1) << id;
    EXPECT_TRUE(Contains(page.statuses, "Target luminance 300 cd/m\xC2\xB2\nPut the sensors on monitor IDs 1, 2, 3 (they are blinking)"));
    EXPECT_TRUE(Contains(page.statuses, "Keep the sensors on monitor IDs 1, 2 and 3: transmitting data"));
    // No outcome lanes of their own: each lane's outcome is read in its visit.
    EXPECT_FALSE(Contains(page.statuses, "(Outcome Measures) Put the sensors on"));
    EXPECT_TRUE(Contains(page.statuses, "(Outcome Measures) Sensors found: measuring monitor IDs 1 ("));
    // Before the next lane signalled, every display before it held its
    // tables and the settings it ends with, and its outcome was in.
    for (int first : {4, 7}) {
        ASSERT_EQ(heldAtLane_[first].size(), static_cast<std::size_t>(first - 1)) << first;
        for (int id = 1; id < first; ++id) {
            EXPECT_EQ(heldAtLane_[first][static_cast<std::size_t>(id - 1)], HeldBy(id)) << "display " << id << " at lane " << first;
            EXPECT_EQ(HeldBy(id).tablesUploaded, 3) << id;
            EXPECT_TRUE(outcomeAtLane_[first][static_cast<std::size_t>(id - 1)]) << "display " << id << " at lane " << first;
        }
    }
    // The backlights aim at the target, the trim brings each white there
    // as the wall emits it, and each display holds what the run says.
    const auto runs = store.Runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].end, RunEnd::kCompleted);
    EXPECT_EQ(runs[0].visitTarget, 300.0);
    for (const StoredDisplay& d : store.Displays(runs[0].id)) {
        SCOPED_TRACE(d.id);
        ASSERT_TRUE(d.outcome.has_value());
        EXPECT_LE(WhiteInReferenceTerms(d.id, 300.0).deltaE, TrimmedWhiteBound(d, 300.0));
        EXPECT_FALSE(d.outcomeBy.meter.empty());
    }
    ExpectEveryDisplayHoldsWhatTheRunSays();
}

TEST_F(OneVisitLaneTest, AnInterruptedRunGoesOnWithoutMeasuringOrUploadingAFinishedDisplayAgain) {
    s->trimEnabled = 0;
    // The program stops as the second lane signals, the first finished.
    stopWhen = [this] { return run->LaneSignalling() && run->LaneDisplays() == std::vector<int>{4, 5, 6}; };
    Begin();
    Execute();
    std::vector<Held> finished;
    for (int id = 1; id <= 3; ++id) {
        finished.push_back(HeldBy(id));
        EXPECT_EQ(finished.back().tablesUploaded, 3) << id;
    }

    s->oneVisitEnabled = 0;  // the box as a new start leaves it
    StartAgain();
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(s->oneVisitEnabled, 1);  // the run goes on as it began
    Execute();
    ASSERT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    const std::map<int, int> windows = WindowsPerDisplay();
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(windows.at(id), 1) << id;
    // Neither measured nor uploaded again, nor read again.
    for (int id = 1; id <= 3; ++id) EXPECT_EQ(HeldBy(id), finished[static_cast<std::size_t>(id - 1)]) << id;
    for (int id = 4; id <= 9; ++id) EXPECT_EQ(HeldBy(id).tablesUploaded, 3) << id;
    const auto runs = store.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, RunEnd::kCompleted);
    for (const StoredDisplay& d : store.Displays(runs[0].id)) EXPECT_TRUE(d.outcome.has_value()) << d.id;
    ExpectEveryDisplayHoldsWhatTheRunSays();
}
