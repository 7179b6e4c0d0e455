// The service tool as a new integrator meets it: the doctor on a wall that
// is not ready, a report whose run fails its tolerances, mistyped words, a
// port or a meter that is not there, and the help of commands that talk to
// no device. Exit codes and texts, one table per behaviour.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store/run_store.h"
#include "wall_fixture.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

ProcessResult Ctl(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), WALLTUNE_CTL_PATH);
    env.push_back("WALLTUNE_TIMING_SCALE=0.05");
    return RunProcess(args, env);
}

std::string LastLine(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // npos + 1: from the start
}

const std::string kHint = "\nRun with --help for more information.\n";

// The doctor against an in-process 2 x 2 wall on COM1.
class CtlFirstHourTest : public testsupport::WallFixture {
protected:
    CtlFirstHourTest() : WallFixture(2, 2, 5) {}
    void SetUp() override {
        WallFixture::SetUp();
        walltune::DisconnectDisplayLink(*s);  // the doctor's line alone
    }
};

TEST_F(CtlFirstHourTest, DoctorFailsAWallThatIsNotReadyAndSaysWhyLast) {
    const std::string unlistedMeter = ::testing::TempDir() + "walltune-first-hour-no-meter.sock";
    struct Case {
        const char* what;
        std::function<void()> fault;  // added to those before
        std::vector<std::string> env;
        int exitCode;
        std::string lastLine;
    };
    const Case cases[] = {
        {"a ready wall", {}, {}, 0, "ready: a port and a meter are usable, and the wall's 4 monitors are ready"},
        {"a dead display, a duplicated ID and another model",
         [&] {
             wall.Chain().WithDisplay(2, [](auto& d) { d.faults.noReply = true; });
             ASSERT_TRUE(wall.Chain().AddDuplicate(3));
             wall.Chain().WithDisplay(4, [](auto& d) { walltune::sim::MakeOtherModel(d, 0); });
         },
         {}, 1, "not ready: the wall check found 1 silent, 1 garbled, 1 other model (see above)"},
        {"and no meter either", {}, {"WALLTUNE_METER_SOCKET=" + unlistedMeter}, 1,
         "not ready: no meter can be used; the wall check found 1 silent, 1 garbled, 1 other model (see above)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) c.fault();
        const auto r = Ctl({"doctor", "--port", "COM1", "--wall", "2x2"}, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(LastLine(r.out), c.lastLine) << r.out;
    }
    // The missing meter is named by its socket.
    const auto text = Ctl({"doctor", "--port", "COM1"}, {"WALLTUNE_METER_SOCKET=" + unlistedMeter});
    EXPECT_NE(text.out.find("\nmeters: none found: no virtual meter at " + unlistedMeter + " (the socket does not exist)\n"),
              std::string::npos)
        << text.out;
    // JSON tells the same.
    const auto json = Ctl({"doctor", "--port", "COM1", "--wall", "2x2", "--json"});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["usable"], false);
    EXPECT_EQ(report["line"]["wall_ready"], false);
}

// A stored run of a 2 x 2 wall at 310 cd/m²: display 1 on its target,
// displays 2 to 4 13 to 19 % short of it.
class CtlReport : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(dir);
        walltune::RunStore store;
        ASSERT_TRUE(store.Open(walltune::RunDatabasePath())) << store.LastError();
        walltune::RunHeader h;
        h.hMonitors = h.vMonitors = 2;
        h.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 12, 310};
        const auto id = store.BeginRun(h);
        ASSERT_TRUE(id);
        run = std::to_string(*id);
        const float luminance[] = {310.0f, 250.0f, 260.0f, 270.0f};
        for (int k = 0; k < 4; ++k) {
            walltune::StoredDisplay d;
            d.id = k + 1;
            for (auto& table : d.tables) table.assign(257, 0);
            ASSERT_TRUE(store.SaveDisplay(*id, d));
            ASSERT_TRUE(store.SaveOutcome(*id, d.id, luminance[k], 0.313f, 0.329f, false));
        }
    }
    std::string dir = ::testing::TempDir() + "walltune-first-hour-" + std::to_string(::getpid());
    testsupport::ScopedEnv data{"WALLTUNE_DATA_DIR", dir};
    std::string run;
};

TEST_F(CtlReport, NamesTheFileAndThePassCountAndFailsARunOutsideItsTolerances) {
    const std::string html = dir + "/wall.html";
    const std::string oneOfFour = "wrote " + html + ": 1 of 4 monitors within tolerance\n";
    struct Case {
        std::vector<std::string> extra;
        int exitCode;
        std::string out;  // "{": one JSON object
        std::string err;
    };
    const Case cases[] = {
        {{}, 1, oneOfFour, ""},
        {{"--exit-zero"}, 0, oneOfFour, ""},
        {{"--max-lum-dev", "25"}, 0, "wrote " + html + ": 4 of 4 monitors within tolerance\n", ""},
        {{"--json"}, 1, "{", oneOfFour},  // standard output stays JSON
        {{"--json", "--exit-zero"}, 0, "{", oneOfFour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        std::filesystem::remove(html);
        std::vector<std::string> args = {"report", run, "--out", html};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = Ctl(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.out == "{") {
            const auto j = nlohmann::json::parse(r.out);
            EXPECT_EQ(j["figures"]["passing"], 1) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_TRUE(std::filesystem::exists(html));
    }
    // A file that cannot be written says so, and no more.
    const auto r = Ctl({"report", run, "--out", dir + "/no/such/folder/wall.html"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "walltune-ctl: " + dir + "/no/such/folder/wall.html cannot be written\n");
}

TEST(CtlFirstHour, MistypedWordsMissingDevicesAndHelpTexts) {
    const std::string missing = ::testing::TempDir() + "walltune-first-hour-no-adapter";
    const std::string noSocket = ::testing::TempDir() + "walltune-first-hour-none.sock";
    const std::string notASocket = ::testing::TempDir() + "walltune-first-hour-file.sock";
    std::ofstream(notASocket) << "x";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        std::string err;          // exactly
        const char* outHas;       // nullptr: nothing on standard output
        const char* outLacks;
    };
    const Case cases[] = {
        // A word no command takes is named, with the one meant.
        {{"surve"}, {}, 2, "walltune-ctl: unknown command 'surve': did you mean 'survey'?" + kHint, nullptr, nullptr},
        {{"survey", "--wal", "2x2"}, {}, 2, "walltune-ctl survey: unknown option '--wal': did you mean '--wall'?" + kHint, nullptr, nullptr},
        {{"survey", "--port", "COM1", "--wal=2x2"}, {}, 2,
         "walltune-ctl survey: unknown option '--wal': did you mean '--wall'?" + kHint, nullptr, nullptr},
        {{"--trac", "ports"}, {}, 2, "walltune-ctl: unknown option '--trac': did you mean '--trace'?" + kHint, nullptr, nullptr},
        {{"meter", "reed"}, {}, 2, "walltune-ctl meter: unknown command 'reed': did you mean 'read'?" + kHint, nullptr, nullptr},
        {{"display", "--port", missing, "--id", "1", "get-backlite"}, {}, 2,
         "walltune-ctl display: unknown command 'get-backlite': did you mean 'get-backlight'?" + kHint, nullptr, nullptr},
        {{"runs", "shwo", "1"}, {}, 2, "walltune-ctl runs: unknown command 'shwo': did you mean 'show'?" + kHint, nullptr, nullptr},
        {{"surv\x1b"}, {}, 2, "walltune-ctl: unknown command 'surv\\x1B': did you mean 'survey'?" + kHint, nullptr, nullptr},
        // Nothing near: the commands, or the word alone.
        {{"frobnicate"}, {}, 2,
         "walltune-ctl: unknown command 'frobnicate'; the commands: display, meter, engine, runs, report, survey, ports, doctor" + kHint,
         nullptr, nullptr},
        {{"report", "1", "--out", "r.html", "--colour"}, {}, 2, "walltune-ctl report: unknown option '--colour'" + kHint, nullptr, nullptr},
        {{"survey", "--port", missing, "--wall", "2x2", "extra"}, {}, 2, "walltune-ctl survey: unexpected argument 'extra'" + kHint,
         nullptr, nullptr},
        // A port that is not there: the device, and what to do.
        {{"display", "--port", "COM2", "--id", "1", "get-backlight"}, {"WALLTUNE_COM2=" + missing}, 1,
         "walltune-ctl: cannot use port \"COM2\": " + missing +
             " does not exist; is the adapter plugged in? `walltune-ctl ports` lists the ports.\n",
         nullptr, nullptr},
        // A virtual meter that is not there is named by its socket.
        {{"meter", "read"}, {"WALLTUNE_METER_SOCKET=" + noSocket}, 1,
         "walltune-ctl: no virtual meter at " + noSocket + " (the socket does not exist)\n", nullptr, nullptr},
        {{"meter", "read"}, {"WALLTUNE_METER_SOCKET=" + noSocket + ":" + notASocket}, 1,
         "walltune-ctl: no virtual meter at " + noSocket + " (the socket does not exist); no virtual meter at " + notASocket +
             " (it is not a socket)\n",
         nullptr, nullptr},
        // The help of commands that talk to no device.
        {{"runs", "--help"}, {}, 0, "", "Usage: walltune-ctl runs [OPTIONS] [show ID | export ID]\n", "(0x)"},
        {{"report", "--help"}, {}, 0, "", "Exit codes: 0 written and every monitor within the tolerances", "the device refused"},
        {{"report", "--help"}, {}, 0, "", "--exit-zero", nullptr},
        {{"ports", "--help"}, {}, 0, "", "Exit codes: 0 done, 2 usage error.", "the device refused"},
        {{"doctor", "--help"}, {}, 0, "", "Exit codes: 0 ready, 1 not ready (the last line says why)", "the device refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = Ctl(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (!c.outHas) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        }
        if (c.outLacks) {
            EXPECT_EQ(r.out.find(c.outLacks), std::string::npos) << r.out;
        }
    }
    std::filesystem::remove(notASocket);
}

}  // namespace
