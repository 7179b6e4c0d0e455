// walltune-ctl doctor against the virtual wall: a usable port and meter,
// no meter, a runs database that cannot be written; as text and JSON.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wall_fixture.h"

using testsupport::RunProcess;

namespace {

// Runs the real command as a child process against a virtual 2 x 2 wall, so each test sees what a
// user would see: exit code, standard output and standard error.
class DoctorTest : public testsupport::WallFixture {
protected:
    DoctorTest() : WallFixture(2, 2, 5) {}
    // The subcommand goes in front of the caller's arguments. The timing setting is added to
    // whatever environment the test asks for and shrinks the waits to a twentieth.
    testsupport::ProcessResult Doctor(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {WALLTUNE_CTL_PATH, "doctor"});
        env.push_back("WALLTUNE_TIMING_SCALE=0.05");
        return RunProcess(args, env);
    }
};

}  // namespace

TEST_F(DoctorTest, AUsablePortAndMeterAreReadyAndTheReportSaysWhatItFound) {
    const auto json = Doctor({"--port", "COM1", "--wall", "2x2", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["usable"], true);
    // Versions differ between machines, so they only have to be present.
    EXPECT_FALSE(report["walltune"].get<std::string>().empty());
    EXPECT_FALSE(report["sqlite"].get<std::string>().empty());
    EXPECT_FALSE(report["hidapi"].get<std::string>().empty());
    ASSERT_EQ(report["meters"].size(), 1u);
    EXPECT_EQ(report["meters"][0]["unlocked"], true);
    // A virtual meter's serial number is its socket's name.
    const std::string serial = socket.substr(socket.rfind('/') + 1, socket.size() - socket.rfind('/') - 1 - 5);
    EXPECT_EQ(report["meters"][0]["serial"], serial);
    EXPECT_GT(report["meters"][0]["reading"]["Y"].get<double>(), 0.0);
    EXPECT_EQ(report["line"]["opens"], true);
    EXPECT_EQ(report["line"]["monitor_1"], "KX410");
    EXPECT_EQ(report["line"]["survey"], "4 monitors: 4 ready");
    EXPECT_EQ(report["runs_database"]["path"], dataDir + "/walltune.db");
    EXPECT_EQ(report["runs_database"]["writable"], true);
    // COM1 among the ports, with its device's group and mode.
    bool com1 = false;
    // The machine's own ports may be listed too, so the test looks for the right pair of name and
    // device at any position.
    for (const auto& port : report["ports"]) com1 = com1 || (port["name"] == "COM1" && port["device"] == wall.SerialPath());
    EXPECT_TRUE(com1);

    // Without --wall only monitor 1 is asked, so the text has a line for that monitor and no
    // survey is expected.
    const auto text = Doctor({"--port", "COM1"});
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    for (const char* line : {"WallTune ", "serial ports:", "meters:", "udev rule: ", "runs database: ",
                             "port COM1: open; monitor ID 1 is \"KX410\"", "ready: a port and a meter are usable"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    EXPECT_NE(text.out.find(socket + ", serial " + serial + ": unlocked, Y "), std::string::npos) << text.out;
}

TEST_F(DoctorTest, NoMeterOrAnUnwritableDatabaseIsNamed) {
    const auto noMeter = Doctor({"--port", "COM1"}, {"WALLTUNE_METER_SOCKET=/tmp/walltune-no-such-meter.sock"});
    // The port works here, yet the exit code is 1: both a port and a meter are needed to be ready.
    EXPECT_EQ(noMeter.exitCode, 1);
    EXPECT_NE(noMeter.out.find("meters: none found"), std::string::npos) << noMeter.out;
    EXPECT_NE(noMeter.out.find("not ready: no meter can be used"), std::string::npos) << noMeter.out;

    // No directory can be created under /proc, not even by root, so the database is unwritable
    // whoever runs the test.
    const auto unwritable = Doctor({"--port", "COM1", "--json"}, {"WALLTUNE_DATA_DIR=/proc/walltune"});
    ASSERT_EQ(unwritable.exitCode, 0) << unwritable.err;  // port and meter usable: named, not failed
    const auto report = nlohmann::json::parse(unwritable.out);
    EXPECT_EQ(report["runs_database"]["writable"], false);
    // Run without a port, since the database line has to appear in any case.
    const auto text = Doctor({}, {"WALLTUNE_DATA_DIR=/proc/walltune"});
    EXPECT_NE(text.out.find("runs database: /proc/walltune/walltune.db (NOT writable)"), std::string::npos) << text.out;
}
