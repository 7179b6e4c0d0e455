// What the run keeps of what it sent, against the virtual wall: the result
// table may be cleared without the outcome pass losing track of what the
// displays hold; a run is complete without an outcome pass; a wall's runs
// are kept under its name.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/state/operator_texts.h"
#include "app/record/run_journal.h"
#include "app/store/run_store.h"
#include "platform/number_text.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::WallRunTest;

namespace {

FinalSettings Holds(sim::VirtualWall& wall, int id) {
    const auto d = wall.Chain().Snapshot(id);
    return {d.backlight, d.gains};
}

std::vector<StoredDisplay> StoredDisplays() {
    RunStore store;
    EXPECT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
    const auto runs = store.Runs();
    return runs.empty() ? std::vector<StoredDisplay>{} : store.Displays(runs[0].id);
}

testsupport::ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), WALLTUNE_CTL_PATH);
    return testsupport::RunProcess(args);
}

class RunRecordTest : public WallRunTest {
protected:
    RunRecordTest() : WallRunTest(2, 1) {}

    // Measured, transmitted, backlights set: the outcome pass is next.
    void UpToTheOutcomePass() {
        Begin();
        Execute();
        Execute();
        ASSERT_EQ(page.status, OutcomePrompt(1));
    }

    // The page's "Clear": the table empties.
    void Clear() { s->calResults.fill(CalResult{}); }

    // The page closes and opens again, on the same state.
    void Reopen() {
        run = std::make_unique<CalibrationRun>(*s, messages);
        messages.asked.clear();
        messages.answer = false;
        page = {};
        Begin();
    }
};

}  // namespace

TEST_F(RunRecordTest, ClearChangesNothingTheOutcomePassAndItsTrimRelyOn) {
    SelectLuminance(*s, 16);  // 350 cd/m²: the trim has work to do
    UpToTheOutcomePass();
    const FinalSettings sent = Holds(wall, 1);
    struct Case {
        const char* what;
        bool escape;
        std::vector<std::string> messages;
    };
    for (const Case& c : {Case{"Esc after a trim round", true, {}},
                          Case{"a failed reading after a trim round", false, {std::string(kCalibrationReadError) + "\n" + kMeterAgainAdvice}}}) {
        SCOPED_TRACE(c.what);
        Clear();
        page.messages.clear();
        wall.SetSensor(1);
        int pauses = 0;
        bool trimmed = false;
        // The third wait is the settle after the first trim round went out.
        auto atTheTrim = [&] {
            if (++pauses != 3) return false;
            trimmed = !(Holds(wall, 1) == sent);
            return true;
        };
        if (c.escape) {
            escapeWhen = atTheTrim;
        } else {
            beforeAdvance = [&] {
                if (!atTheTrim()) return;
                sim::MeterFaults faults;
                faults.measurementsBeforeFailure = 0;
                wall.Meter().SetFaults(faults);
            };
        }
        Execute();
        beforeAdvance = {};
        escapeWhen = {};
        wall.Meter().SetFaults({});
        ASSERT_TRUE(trimmed) << "no trim round went out";
        EXPECT_EQ(page.messages, c.messages);
        EXPECT_EQ(page.status, OutcomePrompt(1));
        // Given back exactly what the run sent it, not the cleared table's zeros.
        EXPECT_EQ(Holds(wall, 1), sent);
        EXPECT_EQ(StoredDisplays()[0].finalSettings, sent);
    }
    // Cleared once more, the trim starts from what the display holds, and
    // the stored final settings are what it holds afterwards.
    Clear();
    Execute();
    ASSERT_EQ(page.status, OutcomePrompt(2));
    const auto stored = StoredDisplays();
    ASSERT_FALSE(stored[0].trimRounds.empty());
    EXPECT_EQ((FinalSettings{stored[0].trimRounds[0].backlight, stored[0].trimRounds[0].gains}), sent);
    EXPECT_EQ(stored[0].finalSettings, Holds(wall, 1));
    const CalResult& shown = s->calResults[0];
    EXPECT_EQ((FinalSettings{shown.backlight, {shown.rGain, shown.gGain, shown.bGain}}), Holds(wall, 1));
    // The report takes them as the run kept them.
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    const std::string html = ::testing::TempDir() + "walltune-record-report.html";
    const auto report = Ctl({"report", std::to_string(store.Runs()[0].id), "--out", html, "--json"});
    // Display 2 has no outcome reading yet: the run is not within its tolerances.
    ASSERT_EQ(report.exitCode, 1) << report.err;
    EXPECT_EQ(report.err, "wrote " + html + ": 1 of 2 monitors within tolerance\n");
    const FinalSettings holds = Holds(wall, 1);
    EXPECT_NE(report.out.find(FormatText("{\"id\":1,\"column\":1,\"row\":1,\"backlight\":%d,\"gains\":[%d,%d,%d]",
                                         holds.backlight, holds.gains[0], holds.gains[1], holds.gains[2])),
              std::string::npos)
        << report.out;
}

TEST_F(RunRecordTest, OutcomeUntickedAfterTheTransmissionCompletesTheRun) {
    // Unticked while a display is measured: nothing is complete yet.
    Begin();
    RunStep measuring = run->Execute();
    ASSERT_EQ(measuring.next, RunStep::Next::kTimer);
    s->verifyEnabled = 0;
    EXPECT_EQ(run->OutcomeDeclined().next, RunStep::Next::kOperator);
    EXPECT_FALSE(run->CompletedRun());
    s->verifyEnabled = 1;
    run->Stop();
    run = std::make_unique<CalibrationRun>(*s, messages);
    messages.answer = false;  // start over
    page = {};
    UpToTheOutcomePass();
    EXPECT_FALSE(run->CompletedRun());
    s->verifyEnabled = 0;
    Apply(run->OutcomeDeclined());
    EXPECT_TRUE(run->CompletedRun());  // the page's Report is enabled
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_FALSE(page.executeEnabled);
    {
        RunStore store;
        ASSERT_TRUE(store.Open(RunDatabasePath()));
        EXPECT_EQ(store.Runs()[0].end, RunEnd::kCompleted);
    }
    // The page opened again offers nothing to go on with.
    Reopen();
    EXPECT_TRUE(messages.asked.empty());

    // Unticked, then ticked again before Execute: the outcome pass as ever,
    // written into the run.
    run = std::make_unique<CalibrationRun>(*s, messages);
    s->verifyEnabled = 1;
    page = {};
    UpToTheOutcomePass();
    s->verifyEnabled = 0;
    Apply(run->OutcomeDeclined());
    s->verifyEnabled = 1;
    wall.SetSensor(1);
    Execute();
    EXPECT_EQ(page.status, OutcomePrompt(2));
    EXPECT_TRUE(StoredDisplays()[0].outcome);

    // Hands-free, unticked while display 2 signals for its outcome reading:
    // it gets its own backlight back and the run is complete.
    s->handsFreeEnabled = 1;
    wall.SetSensor(1);  // not on display 2: it keeps signalling
    const FinalSettings before = Holds(wall, 2);
    RunStep signalling = run->Execute();
    for (int k = 0; k < 30 && signalling.next == RunStep::Next::kTimer; ++k) signalling = run->Advance();
    ASSERT_EQ(run->SignallingDisplay(), 2);
    s->verifyEnabled = 0;
    const RunStep declined = run->OutcomeDeclined();
    EXPECT_EQ(declined.pattern, RunStep::Pattern::kClose);
    EXPECT_EQ(run->SignallingDisplay(), 0);
    EXPECT_EQ(Holds(wall, 2), before);
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    EXPECT_EQ(store.Runs()[0].end, RunEnd::kCompleted);
}

TEST(ResumeQuestion, SaysHowOldTheReadingsAreAfterADay) {
    // Taken on 2026/12/06 at 14:02:30 UTC: 23:02 where the clocks run nine
    // hours ahead (a POSIX zone, no zone files needed).
    const std::string stored = "2026-12-06T14:02:30.000Z";
    std::tm utc{};
    utc.tm_year = 2026 - 1900;
    utc.tm_mon = 11;
    utc.tm_mday = 6;
    utc.tm_hour = 14;
    utc.tm_min = 2;
    utc.tm_sec = 30;
    const std::time_t then = timegm(&utc);
    const std::time_t day = 24 * 60 * 60;
    {
        testsupport::ScopedEnv zone{"TZ", "JST-9"};
        tzset();
        EXPECT_EQ(MeasuredWhen(stored, then + 9 * day + 3600), "9 days ago, on 2026/12/06 23:02");
        EXPECT_EQ(MeasuredWhen(stored, then + day + 60), "1 day ago, on 2026/12/06 23:02");
        EXPECT_EQ(MeasuredWhen(stored, then + day - 60), "on 2026/12/06 23:02");  // within a day: as ever
    }
    tzset();
}

TEST_F(RunRecordTest, AnUnfinishedRunIsOfferedOnlyToItsOwnWall) {
    s->verifyEnabled = 0;
    s->wallName = "Lobby";
    Begin();
    Execute();  // display 1 of "Lobby", then the page closes
    // Another wall of the same size and model group.
    s->wallName = "Atrium";
    Reopen();
    EXPECT_TRUE(messages.asked.empty());
    Execute();  // display 1 of "Atrium"
    // Unnamed, as before names: its own unnamed runs only.
    s->wallName.clear();
    Reopen();
    EXPECT_TRUE(messages.asked.empty());

    // Back at the Lobby, whose readings are nine days old.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(RunDatabasePath().c_str(), &db), SQLITE_OK);
        const std::time_t old = std::time(nullptr) - 9 * 24 * 60 * 60 - 600;
        std::tm utc{};
        gmtime_r(&old, &utc);
        char when[40];
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
        const std::string sql = std::string("UPDATE displays SET measured = '") + when +
                                "' WHERE run = (SELECT id FROM runs WHERE wall_name = 'Lobby')";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    s->wallName = "Lobby";
    Reopen();
    ASSERT_EQ(messages.asked.size(), 1u);
    const std::string& question = messages.asked[0];
    EXPECT_EQ(question.rfind("Monitors 1 to 1 of wall \"Lobby\" were measured 9 days ago, on ", 0), 0u) << question;
    EXPECT_NE(question.find(". Continue with monitor 2?"), std::string::npos) << question;

    // The names in the service tool's list and in a report.
    const auto list = Ctl({"runs"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("2x1 \"Lobby\"  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2x1 \"Atrium\"  "), std::string::npos) << list.out;
    RunStore store;
    ASSERT_TRUE(store.Open(RunDatabasePath()));
    std::string atrium;
    for (const RunHeader& r : store.Runs()) {
        if (r.wallName == "Atrium") atrium = std::to_string(r.id);
    }
    ASSERT_FALSE(atrium.empty());
    const auto show = Ctl({"runs", "show", atrium, "--json"});
    EXPECT_NE(show.out.find("\"wall_name\":\"Atrium\""), std::string::npos) << show.out;
    const std::string html = ::testing::TempDir() + "walltune-named-report.html";
    const auto report = Ctl({"report", atrium, "--out", html});
    EXPECT_EQ(report.exitCode, 1) << report.err;  // unfinished: not every monitor is within tolerance
    EXPECT_EQ(report.out.rfind("wrote " + html + ": ", 0), 0u) << report.out;
    std::ifstream in(html);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<title>Atrium</title>"), std::string::npos);
    EXPECT_NE(text.find("<h1>Atrium</h1>"), std::string::npos);
    EXPECT_NE(text.find("<dt>Wall name</dt><dd>Atrium</dd>"), std::string::npos);
}

TEST(CtlRuns, StoredTextIsPrintedWithItsControlCharactersEscaped) {
    const std::string dir = ::testing::TempDir() + "walltune-escapes-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    testsupport::ScopedEnv data("WALLTUNE_DATA_DIR", dir);
    // C1 as UTF-8 (NEL, CSI) and as a stray byte, C0, DEL, a right-to-left
    // override, an overlong form, a surrogate, a backslash and a quote; and
    // an accent, which is text.
    const std::string wall = "Lobby\xC2\x85\x9B[2J\x1B]0;x\x07\x7F\xE2\x80\xAE\xC0\xAF\xED\xA0\x80\\\"Caf\xC3\xA9";
    const std::string model = "KX\xC2\x9B" "410", meter = "A\xC2\x9B" "1B", temperature = "WARM\x1B[5m";
    {
        RunStore store;
        ASSERT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
        RunHeader h;
        h.hMonitors = h.vMonitors = 2;
        h.wallName = wall;
        h.modelName = model;
        h.targets = {1, 2.4, 2, temperature, 6, 0.313, 0.329, 12, 310};
        const auto run = store.BeginRun(h);
        ASSERT_TRUE(run);
        StoredDisplay d;
        d.id = 1;
        d.meter = meter;
        for (auto& table : d.tables) table.assign(257, 0);
        ASSERT_TRUE(store.SaveDisplay(*run, d));
        ASSERT_TRUE(store.SaveTransmission(*run, 1, true, {128, 128, 128}));
        ASSERT_TRUE(store.SaveBacklight(*run, 1, 87));
        ASSERT_TRUE(store.SaveOutcome(*run, 1, 300.0f, 0.313f, 0.329f, false, FinalSettings{80, {127, 128, 129}}, {meter, {}}));
    }
    // Printable ASCII, line ends and the accent only.
    auto raw = [](const std::string& text) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (c == '\n' || (c >= 0x20 && c < 0x7F)) continue;
            if (text.compare(k, 2, "\xC3\xA9") == 0) {
                ++k;
                continue;
            }
            return FormatText("byte 0x%02X at %zu", c, k);
        }
        return std::string();
    };
    const std::string shownWall =
        "2x2 \"Lobby\\u0085\\x9B[2J\\u001B]0;x\\u0007\\u007F\\u202E\\xC0\\xAF\\xED\\xA0\\x80\\\\\\\"Caf\xC3\xA9\"";
    const auto list = Ctl({"runs"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(raw(list.out), "") << list.out;
    EXPECT_NE(list.out.find(shownWall), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("(KX\\u009B410)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("WARM\\u001B[5m"), std::string::npos) << list.out;

    const auto show = Ctl({"runs", "show", "1"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(raw(show.out), "") << show.out;
    EXPECT_NE(show.out.find("wall " + shownWall + ", "), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(", meter A\\u009B1B"), std::string::npos) << show.out;
    // What the transmission sent and what the display ends with, each named.
    EXPECT_NE(show.out.find(", transmitted, backlight sent 87, final backlight 80 gains 127 128 129, outcome "), std::string::npos)
        << show.out;

    // JSON in ASCII, the UTF-8 texts as they were.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"runs", "show", "1", "--json"},
          std::vector<std::string>{"report", "1", "--out", dir + "/report.html", "--json"}}) {
        SCOPED_TRACE(args[0]);
        const auto json = Ctl(args);
        // The run's one display is 3 % below its target luminance: the report fails it.
        ASSERT_EQ(json.exitCode, args[0] == "report" ? 1 : 0) << json.err;
        if (args[0] == "report") {
            EXPECT_EQ(json.err, "wrote " + dir + "/report.html: 0 of 1 monitor within tolerance\n");
        }
        for (const char c : json.out) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << json.out;
        const auto parsed = nlohmann::json::parse(json.out);
        EXPECT_EQ(parsed["displays"][0]["meter"], meter);
        if (args[0] == "runs") {
            EXPECT_EQ(parsed["model_name"], model);
        }
    }
}
