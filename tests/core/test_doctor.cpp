// walltune-ctl doctor against the virtual wall: a usable port and meter,
// no meter, a runs database that cannot be written, is damaged, foreign or
// newer, or on a full disk; as text and JSON. Neither the doctor nor `runs`
// changes the database.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/store/run_store.h"
#include "wall_fixture.h"

using testsupport::RunProcess;

namespace {

// Runs one or more statements, separated by semicolons, on a connection of its own. Closing it
// matters: the last connection to a WAL database folds the log back into the main file, so a
// snapshot taken afterwards sees the finished state. The ASSERT macros return from this helper
// only; the calling test goes on.
void Sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A database as WallTune leaves it (WAL mode): run 1 of the 2x2 wall
// "Lobby", its display 1 measured.
void SoundDatabase(const std::string& file) {
    // Builds the file through the real store and not with SQL, so the schema is the one this build
    // writes, whatever kRunSchemaVersion is.
    walltune::RunStore store;
    ASSERT_TRUE(store.Open(file)) << store.LastError();
    walltune::RunHeader h;
    h.hMonitors = h.vMonitors = 2;
    h.wallName = "Lobby";
    h.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 12, 310};
    const auto run = store.BeginRun(h);
    // The run number is dereferenced below, so a failed BeginRun has to end the helper here.
    ASSERT_TRUE(run) << store.LastError();
    walltune::StoredDisplay d;
    d.id = 1;
    for (auto& table : d.tables) {
        // A ramp of 257 entries that stays within 0 to 255: entry 255 holds 255, and entry 256
        // wraps to 0.
        for (int k = 0; k < 257; ++k) table.push_back(k % 256);
    }
    ASSERT_TRUE(store.SaveDisplay(*run, d)) << store.LastError();
}

// Runs the real walltune-ctl program against the fixture's 2x2 wall and meter, so exit codes and
// printed text are checked as a user would get them.
class DoctorTest : public testsupport::WallFixture {
protected:
    DoctorTest() : WallFixture(2, 2, 5) {}
    testsupport::ProcessResult Doctor(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // Program and subcommand go in front of the caller's arguments: {"--json"} becomes
        // walltune-ctl doctor --json.
        args.insert(args.begin(), {WALLTUNE_CTL_PATH, "doctor"});
        env.push_back("WALLTUNE_TIMING_SCALE=0.05");
        return RunProcess(args, env);
    }
};

}  // namespace

// The JSON run names the wall's size and so gets a survey of 2 x 2 = 4 monitors. The text run
// leaves the size out and is checked for monitor ID 1 alone.
TEST_F(DoctorTest, AUsablePortAndMeterAreReadyAndTheReportSaysWhatItFound) {
    const auto json = Doctor({"--port", "COM1", "--wall", "2x2", "--json"});
    // Stops here on failure with the program's own output, since parsing text that is not JSON
    // would throw and hide the cause.
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["usable"], true);
    EXPECT_FALSE(report["walltune"].get<std::string>().empty());
    EXPECT_FALSE(report["sqlite"].get<std::string>().empty());
    EXPECT_FALSE(report["hidapi"].get<std::string>().empty());
    // Asserted, not expected, because the lines below index meter 0. The report is const, and
    // operator[] on a const json value has no defined result for a missing element.
    ASSERT_EQ(report["meters"].size(), 1u);
    EXPECT_EQ(report["meters"][0]["unlocked"], true);
    // A virtual meter's serial number is its socket's name.
    const std::string serial = socket.substr(socket.rfind('/') + 1, socket.size() - socket.rfind('/') - 1 - 5);
    // The name is cut between the last slash and a five-character ending: for "/tmp/abc.sock", 13
    // - 4 - 1 - 5 leaves the 3 characters "abc".
    EXPECT_EQ(report["meters"][0]["serial"], serial);
    EXPECT_GT(report["meters"][0]["reading"]["Y"].get<double>(), 0.0);
    EXPECT_EQ(report["line"]["opens"], true);
    EXPECT_EQ(report["line"]["monitor_1"], "KX410");
    EXPECT_EQ(report["line"]["survey"], "4 monitors: 4 ready");
    EXPECT_EQ(report["runs_database"]["path"], dataDir + "/walltune.db");
    EXPECT_EQ(report["runs_database"]["writable"], true);
    // COM1 among the ports, with its device's group and mode.
    bool com1 = false;
    // Name and device have to match in the same entry; a COM1 with another port's device does not
    // count.
    for (const auto& port : report["ports"]) com1 = com1 || (port["name"] == "COM1" && port["device"] == wall.SerialPath());
    EXPECT_TRUE(com1);

    const auto text = Doctor({"--port", "COM1"});
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    for (const char* line : {"WallTune ", "serial ports:", "meters:", "udev rule: ", "runs database: ",
                             "port COM1: open; monitor ID 1 is \"KX410\"", "ready: a port and a meter are usable"}) {
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    // Checks socket, serial number, unlocked state and a luminance in one string, so they must
    // stand together on one meter's line and in this order.
    EXPECT_NE(text.out.find(socket + ", serial " + serial + ": unlocked, Y "), std::string::npos) << text.out;
}

// The two troubles weigh differently: without a meter the doctor exits with 1, while a database
// that cannot be written is reported and the exit code stays 0.
TEST_F(DoctorTest, NoMeterOrAnUnwritableDatabaseIsNamed) {
    const auto unlistedMeter = Doctor({"--port", "COM1"}, {"WALLTUNE_METER_SOCKET=/tmp/walltune-no-such-meter.sock"});
    EXPECT_EQ(unlistedMeter.exitCode, 1);
    EXPECT_NE(unlistedMeter.out.find("meters: none found"), std::string::npos) << unlistedMeter.out;
    EXPECT_NE(unlistedMeter.out.find("not ready: no meter can be used"), std::string::npos) << unlistedMeter.out;

    // Nobody can create a folder under /proc, not even root, so this data directory is unwritable
    // whichever user runs the tests.
    const auto unwritable = Doctor({"--port", "COM1", "--json"}, {"WALLTUNE_DATA_DIR=/proc/walltune"});
    ASSERT_EQ(unwritable.exitCode, 0) << unwritable.err;  // port and meter usable: named, not failed
    const auto report = nlohmann::json::parse(unwritable.out);
    EXPECT_EQ(report["runs_database"]["writable"], false);
    // Asked without a port: the database line does not depend on one being given. The exit code is
    // left unchecked here.
    const auto text = Doctor({}, {"WALLTUNE_DATA_DIR=/proc/walltune"});
    EXPECT_NE(text.out.find("runs database: /proc/walltune/walltune.db (NOT writable)"), std::string::npos) << text.out;
}

// Each case builds a database in a folder of its own, takes a snapshot of the folder, runs the
// doctor twice and `runs` once or twice, and compares the folder with the snapshot at the end.
TEST_F(DoctorTest, TheRunsDatabaseAsItIsAndNeitherTheDoctorNorRunsChangesIt) {
    const std::string known = std::to_string(walltune::kRunSchemaVersion);
    const std::string newer = std::to_string(walltune::kRunSchemaVersion + 2);
    // Run as root, a read-only file is written all the same; in a user
    // namespace of its own root is held to the file's mode.
    const bool root = ::geteuid() == 0;
    // A trial run shows whether this machine allows user namespaces. For an ordinary user the &&
    // stops before any process is started.
    const bool dropsRoot = root && RunProcess({"/usr/bin/unshare", "-U", "--", "/bin/true"}).exitCode == 0;
    // Shared ending of the two unusable kinds; it begins with the bracket that closes the state's
    // description.
    const char* moveAside = ") - move it aside; WallTune starts a new one";
    struct Case {
        std::string what;
        std::function<void(const std::string&)> make;  // none: no file
        std::string line;  // after "runs database: PATH "; a '*' stands for any text
        std::string state;
        int doctorExit;
        int runsExit;
        std::string runsSay;  // in what `runs` prints
        bool unprivileged = false;
    };
    // The expected exit codes part the cases in two: a sound, older, empty or missing database
    // leaves both commands at 0, while one that is damaged, foreign or newer makes both return 1.
    const Case cases[] = {
        {"sound", SoundDatabase, "(writable, schema " + known + ")", "sound", 0, 0, "2x2 \"Lobby\""},
        {"rollback journal",
         [](const std::string& f) {
             // The journal mode is stored in the file itself, so a command that opened this file
             // and switched it to WAL would change its bytes and fail the comparison at the end.
             SoundDatabase(f);
             Sql(f, "PRAGMA journal_mode = DELETE");
         },
         "(writable, schema " + known + ")", "sound", 0, 0, "2x2 \"Lobby\""},
        {"older schema",
         [](const std::string& f) {
             // Columns and version number both go back one step. `runs` and `runs show` therefore
             // have to read the run with those columns absent, not merely accept a lower number.
             SoundDatabase(f);
             Sql(f, "ALTER TABLE trims DROP COLUMN meter; ALTER TABLE trims DROP COLUMN raw_y; "
                    "ALTER TABLE trims DROP COLUMN raw_cx; ALTER TABLE trims DROP COLUMN raw_cy; "
                    "ALTER TABLE displays DROP COLUMN outcome_meter; ALTER TABLE displays DROP COLUMN outcome_raw_y; "
                    "ALTER TABLE displays DROP COLUMN outcome_raw_cx; ALTER TABLE displays DROP COLUMN outcome_raw_cy; "
                    "PRAGMA user_version = " + std::to_string(walltune::kRunSchemaVersion - 1));
         },
         "(writable, schema " + std::to_string(walltune::kRunSchemaVersion - 1) +
             ") - older: brought up to date when WallTune next writes to it",
         "older", 0, 0, "2x2 \"Lobby\""},
        {"zero bytes", [](const std::string& f) { std::ofstream{f}; },
         "(writable, empty) - WallTune sets it up with its first run", "empty", 0, 0, "no runs kept in "},
        {"none", nullptr, "(writable) - none yet: WallTune makes it with its first run", "missing", 0, 0,
         "nothing has been calibrated yet"},
        {"random bytes",
         [](const std::string& f) {
             // A fixed seed and a generator whose sequence the C++ standard lays down give the
             // same 8192 bytes in each run and on each platform.
             std::mt19937 bytes(7);
             std::ofstream out(f, std::ios::binary);
             for (int k = 0; k < 8192; ++k) out.put(static_cast<char>(bytes() & 0xFF));
         },
         std::string("(not a database") + moveAside, "not_a_database", 1, 1, "file is not a database"},
        {"cut in half",
         [](const std::string& f) {
             // The first page with SQLite's header survives the cut, but pages it counts on are
             // gone. That is why the state is "damaged" and not "not_a_database". SQLite's own
             // wording of the damage varies, hence the '*' in the expected line.
             SoundDatabase(f);
             std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
         },
         std::string("(damaged: *") + moveAside, "damaged", 1, 1, "malformed"},
        {"newer schema",
         [newer](const std::string& f) {
             // Only the number is raised; the tables stay as this build made them. The refusal
             // must therefore come from the version alone, before anything in the tables could
             // look wrong.
             SoundDatabase(f);
             Sql(f, "PRAGMA user_version = " + newer);
         },
         "(from a newer WallTune: schema " + newer + ", this one knows " + known + ") - use that WallTune, or move it aside",
         "newer", 1, 1, "written by a newer WallTune (schema " + newer + ", this one knows " + known + ")"},
        {"read-only file",
         [](const std::string& f) {
             // The mode is changed last, once the store has finished writing. What is expected
             // then depends on whether the doctor can be held to that mode, as worked out at the
             // top of the test.
             SoundDatabase(f);
             ::chmod(f.c_str(), 0444);
         },
         root && !dropsRoot ? "(writable, schema " + known + ")"
                            : "(NOT writable, schema " + known + ") - this user may not write the file",
         "sound", 0, 0, "2x2 \"Lobby\"", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbered folders keep the cases apart, so one case's leftovers cannot appear in
        // another's snapshot.
        const std::string folder = dataDir + "/" + std::to_string(++n);
        const std::string file = folder + "/walltune.db";
        std::filesystem::create_directories(folder);
        // The "none" case was given nullptr, which makes an empty std::function; calling that
        // would throw.
        if (c.make) c.make(file);
        // Taken after the file is made and before any command runs, so a difference at the end can
        // only come from the commands.
        const auto before = testsupport::FilesUnder(folder);
        const std::vector<std::string> env = {"WALLTUNE_DATA_DIR=" + folder};
        std::vector<std::string> prefix;
        if (c.unprivileged && dropsRoot) prefix = {"/usr/bin/unshare", "-U", "--"};
        auto doctor = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {WALLTUNE_CTL_PATH, "doctor"});
            // Inserted second and at the front, so the prefix ends up before the program: unshare
            // -U -- walltune-ctl doctor --json. Swapping the two inserts would make unshare an
            // argument of the doctor.
            args.insert(args.begin(), prefix.begin(), prefix.end());
            return RunProcess(args, {env[0], "WALLTUNE_TIMING_SCALE=0.05"});
        };

        const auto text = doctor({});
        EXPECT_EQ(text.exitCode, c.doctorExit) << text.out << text.err;
        const std::string lead = "runs database: " + file + " ";
        const std::size_t at = text.out.find(lead);
        ASSERT_NE(at, std::string::npos) << text.out;
        // Takes the rest of the line after the path. With the lead found at 10 and 30 characters
        // long and the line break at 60, it starts at 40 and is 60 - 10 - 30 = 20 long.
        const std::string line = text.out.substr(at + lead.size(), text.out.find('\n', at) - at - lead.size());
        const std::size_t star = c.line.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(line, c.line);
        } else {
            // The text before the star must begin the line. For "(damaged: *" the star is at index
            // 10, so the first 10 characters are compared.
            EXPECT_EQ(line.substr(0, star), c.line.substr(0, star)) << line;
            // The pattern's length includes the star itself, so a longer line means that the star
            // stands for at least two characters: the damage has to be described.
            EXPECT_GT(line.size(), c.line.size()) << line;
            // The text after the star, c.line.size() - star - 1 characters of it, must end the
            // line.
            EXPECT_EQ(line.substr(line.size() - (c.line.size() - star - 1)), c.line.substr(star + 1)) << line;
        }
        if (c.doctorExit != 0) {
            EXPECT_NE(text.out.find("not ready: the runs database cannot be used"), std::string::npos) << text.out;
        }
        const auto json = doctor({"--json"});
        const auto report = nlohmann::json::parse(json.out);
        EXPECT_EQ(report["runs_database"]["state"], c.state);
        // Ties the JSON verdict to the text run's exit code: usable is true exactly where 0 is
        // expected.
        EXPECT_EQ(report["usable"], c.doctorExit == 0);

        // Runs without the unshare prefix, so it reads the file as the test's own user even where
        // the doctor was held to the file's mode.
        const auto list = RunProcess({WALLTUNE_CTL_PATH, "runs"}, env);
        EXPECT_EQ(list.exitCode, c.runsExit) << list.out << list.err;
        // Both streams are searched together, so the table need not say whether a message is a
        // listing or an error.
        EXPECT_NE((list.out + list.err).find(c.runsSay), std::string::npos) << list.out << list.err;
        if (c.runsExit == 0 && c.make) {
            const auto show = RunProcess({WALLTUNE_CTL_PATH, "runs", "show", "1"}, env);
            // An empty database can be opened but holds no run 1, which gives 2, a different code
            // from the 1 of a database that cannot be used.
            EXPECT_EQ(show.exitCode, c.state == "empty" ? 2 : 0) << show.err;
        }
        // Byte for byte as it was: no schema in the empty file, the journal
        // mode kept, no file made beside it, no database where there was none.
        EXPECT_EQ(testsupport::FilesUnder(folder), before);
    }
}

TEST_F(DoctorTest, ADatabaseOnAFullDiskIsNotWritable) {
    // On a small file system of its own, filled up. Only where the test may
    // mount one: the rule itself is tested everywhere through WriteProblem.
    const std::string folder = dataDir + "/full", sound = dataDir + "/sound.db";
    std::filesystem::create_directories(folder);
    // Made outside the mount folder, because mounting hides whatever the folder held before. The
    // script copies it in afterwards.
    SoundDatabase(sound);
    // Prints three reports parted by "@@": JSON with room left, JSON on the full disk, and text on
    // the full disk. Writing 8388608 bytes (8 MiB) into a 4 MiB file system is bound to fill it,
    // and head's complaint about that is discarded.
    const std::string script =
        "mount -t tmpfs -o size=4m tmpfs \"$1\" || exit 97; cp \"$2\" \"$1/walltune.db\" || exit 98; "
        "\"$3\" doctor --json; echo @@; head -c 8388608 /dev/zero > \"$1/fill\" 2>/dev/null; "
        "\"$3\" doctor --json; echo @@; \"$3\" doctor";
    // The user namespace with root mapped makes the mount possible for an ordinary user, and the
    // mount namespace makes it vanish with the shell. The "sh" after the script is $0, so folder,
    // database and program become $1, $2 and $3.
    const auto r = RunProcess({"/usr/bin/unshare", "-Urm", "--", "/bin/sh", "-c", script, "sh", folder, sound, WALLTUNE_CTL_PATH},
                              {"WALLTUNE_DATA_DIR=" + folder, "WALLTUNE_TIMING_SCALE=0.05"});
    // The first "@@" is printed whatever the doctor returned, so its absence means that the script
    // ended earlier, at the mount (97) or the copy (98), or never started.
    if (r.out.find("@@") == std::string::npos) {
        GTEST_SKIP() << "no tmpfs can be mounted here (exit " << r.exitCode << ": " << r.err
                     << "); WriteProblem's table tests the free-space rule";
    }
    // Each separator is three characters with its line break; adding 3 steps over it to the next
    // report.
    const std::size_t first = r.out.find("@@\n"), second = r.out.find("@@\n", first + 3);
    ASSERT_NE(second, std::string::npos) << r.out << r.err;
    const auto roomy = nlohmann::json::parse(r.out.substr(0, first))["runs_database"];
    EXPECT_EQ(roomy["writable"], true);
    EXPECT_GE(roomy["free_bytes"].get<std::uint64_t>(), walltune::kDatabaseMinFreeBytes);
    const auto full = nlohmann::json::parse(r.out.substr(first + 3, second - first - 3))["runs_database"];
    // State and writability are separate answers: the file's contents are still sound although
    // nothing more can be written.
    EXPECT_EQ(full["state"], "sound");
    EXPECT_EQ(full["writable"], false);
    EXPECT_EQ(full["not_writable"], "the disk is full");
    EXPECT_LT(full["free_bytes"].get<std::uint64_t>(), walltune::kDatabaseMinFreeBytes);
    const std::string line = "runs database: " + folder + "/walltune.db (NOT writable, schema " +
                             std::to_string(walltune::kRunSchemaVersion) + ") - the disk is full\n";
    // Searched from the second separator on, so only the text report can satisfy it.
    EXPECT_NE(r.out.find(line, second), std::string::npos) << r.out;
    // The shell returns the status of its last command, which is the text report on the full disk.
    EXPECT_EQ(r.exitCode, 0) << r.err;  // named, not failed: WallTune calibrates on and says it cannot save
}
