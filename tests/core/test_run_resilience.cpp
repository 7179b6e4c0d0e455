// Nothing lost, nothing mixed: a wall calibrated again over an earlier
// calibration, a second WallTune on the same data folder, a store that fails
// for a while, and an outcome pass taken up again after the program stopped.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/run/calibration_run.h"
#include "app/record/run_journal.h"
#include "app/store/run_store.h"
#include "app/colour/verification.h"
#include "app/store/wall_claim.h"
#include "meter/meter_protocol.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

namespace {

using namespace walltune;

// The display's own light for full white against the run's target white.
WhiteCheck TrueWhite(sim::VirtualWall& wall, int id, const AppState& s) {
    const auto w = wall.Light(id, {255, 255, 255});
    const double sum = w[0] + w[1] + w[2];
    return CheckWhite(w[1], w[0] / sum, w[1] / sum, s.targetXY[0], s.targetXY[1], w[1]);
}

std::vector<RunHeader> StoredRuns() {
    RunStore store;
    EXPECT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
    return store.Runs();
}

std::vector<StoredDisplay> StoredDisplays(std::int64_t run) {
    RunStore store;
    EXPECT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
    return store.Displays(run);
}

class ResilienceTest : public testsupport::WallRunTest {
protected:
    ResilienceTest() : WallRunTest(2, 1) {}

    // A whole calibration without the outcome pass: the gains sent and
    // each display's true white afterwards.
    struct Calibrated {
        std::vector<std::array<int, 3>> gains;
        std::vector<double> deltaE;
    };
    Calibrated CalibrateWall() {
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
        for (int id = 1; id <= s->monitorCount; ++id) Execute();
        EXPECT_TRUE(Completed(page.status)) << page.status;
        Calibrated c;
        for (int id = 1; id <= s->monitorCount; ++id) {
            c.gains.push_back(wall.Chain().Snapshot(id).gains);
            c.deltaE.push_back(TrueWhite(wall, id, *s).deltaE);
        }
        return c;
    }
};

}  // namespace

TEST_F(ResilienceTest, AWallCalibratedAgainOverAnEarlierCalibrationEndsAsAFreshOne) {
    s->verifyEnabled = 0;
    const Calibrated fresh = CalibrateWall();
    for (std::size_t k = 0; k < fresh.deltaE.size(); ++k) EXPECT_LE(fresh.deltaE[k], 1.0) << k + 1;
    struct Case {
        const char* what;
        bool disturb;  // another preset and other gains left on the displays
    };
    for (const Case& c : {Case{"as the last calibration left it", false}, Case{"COOL and other gains left on it", true}}) {
        SCOPED_TRACE(c.what);
        if (c.disturb) {
            for (int id = 1; id <= 2; ++id) {
                wall.Chain().WithDisplay(id, [](auto& d) {
                    d.colorTempCode = 3;
                    d.gains = {150, 110, 95};
                });
            }
        }
        const Calibrated again = CalibrateWall();
        for (std::size_t k = 0; k < fresh.gains.size(); ++k) {
            SCOPED_TRACE(k + 1);
            EXPECT_LE(again.deltaE[k], std::max(1.0, fresh.deltaE[k] + 0.3));
            for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(again.gains[k][ch], fresh.gains[k][ch], 2) << ch;
            EXPECT_EQ(wall.Chain().Snapshot(static_cast<int>(k + 1)).colorTempCode, s->colorTempCodes[s->colorTempIndex]);
        }
    }
    EXPECT_TRUE(page.messages.empty());
}

TEST_F(ResilienceTest, ADisplayStoppedBeforeItsUploadGetsBackTheGainsItHeld) {
    struct Case {
        const char* how;
        bool escape;  // else the page closes
    };
    for (const Case& c : {Case{"Esc", true}, Case{"the page closed", false}}) {
        SCOPED_TRACE(c.how);
        wall.Chain().WithDisplay(1, [](auto& d) { d.gains = {150, 110, 95}; });
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
        bool neutralSeen = false;
        auto midway = [&] {
            if (run->Where().patternsRead != 50) return false;
            neutralSeen = wall.Chain().Snapshot(1).gains == std::array<int, 3>{128, 128, 128};
            return true;
        };
        if (c.escape) escapeWhen = midway;
        else stopWhen = midway;
        Execute();
        if (!c.escape) run.reset();
        EXPECT_TRUE(neutralSeen);  // measured at neutral gains
        const auto d1 = wall.Chain().Snapshot(1);
        EXPECT_EQ(d1.gains, (std::array<int, 3>{150, 110, 95}));
        EXPECT_TRUE(d1.correctionActive);
        EXPECT_TRUE(d1.localDimming);
        EXPECT_FALSE(d1.adjustMode);
        EXPECT_EQ(d1.backlight, 100);
        if (c.escape) {
            EXPECT_EQ(page.status, CalibrationPrompt(1));
        }
    }
}

// --- One live run per wall ---

namespace {

// Another program that holds a wall's lock file, as a second WallTune
// would, until its standard input closes.
class OtherHolder {
public:
    explicit OtherHolder(const std::string& lockFile) {
        std::filesystem::create_directories(std::filesystem::path(lockFile).parent_path());
        const std::string command =
            "exec flock -x '" + lockFile + "' sh -c 'echo $$ > \"" + lockFile + "\"; read line'";
        pipe_ = ::popen(command.c_str(), "w");
    }
    ~OtherHolder() { Quit(); }
    void Quit() {
        if (pipe_) ::pclose(pipe_);
        pipe_ = nullptr;
    }
    bool Running() const { return pipe_ != nullptr; }

private:
    FILE* pipe_ = nullptr;
};

}  // namespace

TEST_F(ResilienceTest, AWallAnotherWallTuneCalibratesIsNeitherOfferedNorAbandoned) {
    s->wallName = "Lobby";
    // A lock file left by a WallTune that ended long ago keeps nobody out.
    const std::string lock = WallClaim::LockPath(RunDatabasePath(), {"Lobby", 2, 1, s->modelIndex});
    std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
    { std::ofstream(lock) << "4711\n"; }
    Begin();
    Execute();  // display 1 is in, the run goes on
    ASSERT_EQ(page.status, CalibrationPrompt(2));
    const std::int64_t live = StoredRuns().at(0).id;

    // A second WallTune opens the Calibration page of the same wall.
    AppState second;
    SetWallSize(second, 2, 1);
    second.modelIndex = s->modelIndex;
    second.wallName = "Lobby";
    second.commConnected = 1;
    second.meterConnected = 1;
    CalibrationRun other(second, messages);
    const int framesBefore = wall.Chain().Snapshot(1).framesHandled + wall.Chain().Snapshot(2).framesHandled;
    const std::string text = "Wall \"Lobby\" is being calibrated by another WallTune (process " + std::to_string(::getpid()) + ").";
    const RunStep opened = other.Begin();
    EXPECT_EQ(opened.status.value_or(""), text);
    EXPECT_TRUE(messages.asked.empty());  // nothing offered
    const RunStep clicked = other.Execute();
    EXPECT_EQ(clicked.message.value_or(""), text);
    EXPECT_EQ(clicked.next, RunStep::Next::kOperator);
    EXPECT_EQ(wall.Chain().Snapshot(1).framesHandled + wall.Chain().Snapshot(2).framesHandled, framesBefore);
    EXPECT_EQ(StoredRuns().at(0).end, RunEnd::kRunning);

    // The first window goes on and completes its run, untouched.
    Execute();
    wall.SetSensor(1);
    Execute();
    wall.SetSensor(2);
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    const auto runs = StoredRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, live);
    EXPECT_EQ(runs[0].end, RunEnd::kCompleted);
    EXPECT_EQ(runs[0].displaysMeasured, 2);
}

TEST_F(ResilienceTest, TheClaimOfAnotherProcessEndsWithIt) {
    if (::system("command -v flock >/dev/null 2>&1") != 0) GTEST_SKIP() << "flock(1) is not installed";
    const WallIdentity wall{"", 2, 1, s->modelIndex};
    const std::string lock = WallClaim::LockPath(RunDatabasePath(), wall);
    OtherHolder holder(lock);
    ASSERT_TRUE(holder.Running());
    // Wait until the other program holds the wall and has said who it is.
    WallClaim probe;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe.Take(RunDatabasePath(), wall) != WallClaim::Outcome::kTaken || probe.Holder() <= 0 ||
           probe.Holder() == static_cast<long>(::getpid())) {
        probe.Release();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the other program never held the wall";
        std::this_thread::yield();
    }
    const long pid = probe.Holder();
    Begin();
    EXPECT_EQ(page.status, "This wall is being calibrated by another WallTune (process " + std::to_string(pid) + ").");
    holder.Quit();  // the other WallTune ends
    // Its claim went with it: Execute measures display 1.
    Execute();
    EXPECT_TRUE(page.messages.empty()) << page.messages.front();
    EXPECT_EQ(page.status, CalibrationPrompt(2));
}

// --- A store that fails for a while ---

namespace {

// Another connection that holds the database locked.
class DatabaseLock {
public:
    explicit DatabaseLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    }
    ~DatabaseLock() {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }

private:
    sqlite3* db_ = nullptr;
};

// The files this process writes may not grow: the disk takes nothing more.
class NoRoom {
public:
    explicit NoRoom(const std::string& path) {
        signalBefore_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &before_);
        std::error_code ec;
        rlimit limit = before_;
        const auto wal = std::filesystem::file_size(path + "-wal", ec);
        limit.rlim_cur = ec ? 0 : wal;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~NoRoom() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, signalBefore_);
    }

private:
    rlimit before_{};
    void (*signalBefore_)(int) = SIG_DFL;
};

}  // namespace

TEST_F(ResilienceTest, ReadingsKeptWhileTheStoreFailsAreAllStoredOnceItWorks) {
    s->trimEnabled = 0;
    const std::string blocker = ::testing::TempDir() + "walltune-runs-blocker-" + std::to_string(::getpid());
    struct Case {
        const char* what;
        const char* reason;  // in the warning
    };
    for (const Case& c : {Case{"locked by another program", "database is locked"}, Case{"a disk that takes nothing more", ""},
                          Case{"a data folder that cannot be made, then can", ""}}) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        std::filesystem::remove_all(dataDir);
        std::filesystem::remove_all(blocker);
        messages.shown.clear();
        const bool noFolder = what.rfind("a data folder", 0) == 0;
        std::optional<testsupport::ScopedEnv> folder;
        if (noFolder) {
            { std::ofstream(blocker) << "x"; }
            folder.emplace("WALLTUNE_DATA_DIR", (blocker + "/runs").c_str());
        }
        std::unique_ptr<DatabaseLock> lock;
        std::unique_ptr<NoRoom> full;
        // The store fails from the middle of display 1's patterns until
        // the operator has been told, then works again.
        beforeAdvance = [&] {
            if (run->Where().display == 1 && run->Where().patternsRead == 50 && !lock && !full && messages.shown.empty()) {
                if (what.rfind("locked", 0) == 0) lock = std::make_unique<DatabaseLock>(RunDatabasePath());
                if (what.rfind("a disk", 0) == 0) full = std::make_unique<NoRoom>(RunDatabasePath());
            }
            if (!messages.shown.empty()) {
                lock.reset();
                full.reset();
                if (noFolder && std::filesystem::is_regular_file(blocker)) std::filesystem::remove(blocker);
            }
        };
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Begin();
        Execute();
        Execute();
        wall.SetSensor(1);
        Execute();
        wall.SetSensor(2);
        Execute();
        beforeAdvance = {};
        EXPECT_TRUE(Completed(page.status)) << page.status;
        ASSERT_EQ(messages.shown.size(), 2u);
        EXPECT_EQ(messages.shown[0].rfind("WARNING : Measurements cannot be saved (", 0), 0u) << messages.shown[0];
        EXPECT_NE(messages.shown[0].find(c.reason), std::string::npos) << messages.shown[0];
        EXPECT_EQ(messages.shown[1], kSavedAgainText);

        // Every reading of the run is stored and the run complete.
        const auto runs = StoredRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].end, RunEnd::kCompleted);
        const auto displays = StoredDisplays(runs[0].id);
        ASSERT_EQ(displays.size(), 2u);
        for (const StoredDisplay& d : displays) {
            SCOPED_TRACE(d.id);
            for (const StoredReading& r : d.readings) EXPECT_FALSE(r.taken.empty());
            EXPECT_EQ(d.readings[kWhitePatternStep].Y, static_cast<float>(s->whiteYFull[static_cast<std::size_t>(d.id - 1)]));
            EXPECT_TRUE(d.transmitted.value_or(false));
            ASSERT_TRUE(d.outcome);
            EXPECT_EQ((*d.outcome)[0], s->calResults[static_cast<std::size_t>(d.id - 1)].luminance);
        }
        // Nothing is offered again: the wall is calibrated.
        run = std::make_unique<CalibrationRun>(*s, messages);
        messages.asked.clear();
        Begin();
        EXPECT_TRUE(messages.asked.empty());
        if (noFolder) std::filesystem::remove_all(blocker);
    }
}

// --- An outcome pass taken up again ---

using OutcomeResumeTest = testsupport::WallRunTest;  // a 2 x 2 wall

TEST_F(OutcomeResumeTest, AnOutcomePassStoppedMidwayGoesOnWithOnlyTheDisplaysItLacks) {
    Begin();
    for (int id = 1; id <= 4; ++id) Execute();
    ASSERT_EQ(page.status, OutcomePrompt(1));
    for (int id = 1; id <= 2; ++id) {
        wall.SetSensor(id);
        Execute();
    }
    // The program stops during display 3's outcome reading.
    wall.SetSensor(3);
    int steps = 0;
    stopWhen = [&] { return ++steps == 2; };  // its white shown, its local dimming off
    Execute();
    const std::int64_t id = StoredRuns().at(0).id;
    const auto before = StoredDisplays(id);
    ASSERT_TRUE(before[0].outcome && before[1].outcome);
    ASSERT_FALSE(before[2].outcome || before[3].outcome);
    std::array<int, 4> uploads{};
    for (int k = 1; k <= 4; ++k) uploads[static_cast<std::size_t>(k - 1)] = wall.Chain().Snapshot(k).tablesUploaded;
    const auto backlight1 = wall.Chain().Snapshot(1).backlight;
    const auto gains1 = wall.Chain().Snapshot(1).gains;

    wall.Meter().ClearReceived();
    StartAgain();
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_NE(messages.asked[0].find("Finish the calibration?"), std::string::npos) << messages.asked[0];
    EXPECT_EQ(page.status, OutcomePrompt(3));
    // Displays 1 and 2 keep what they hold; 3 and 4 get their settings again.
    EXPECT_EQ(wall.Chain().Snapshot(1).tablesUploaded, uploads[0]);
    EXPECT_EQ(wall.Chain().Snapshot(2).tablesUploaded, uploads[1]);
    EXPECT_EQ(wall.Chain().Snapshot(3).tablesUploaded, uploads[2] + 3);
    EXPECT_EQ(wall.Chain().Snapshot(4).tablesUploaded, uploads[3] + 3);
    EXPECT_EQ(wall.Chain().Snapshot(1).backlight, backlight1);
    EXPECT_EQ(wall.Chain().Snapshot(1).gains, gains1);
    for (int k = 3; k <= 4; ++k) {
        wall.SetSensor(k);
        Execute();
    }
    EXPECT_TRUE(Completed(page.status)) << page.status;
    const auto after = StoredDisplays(id);
    // The stored outcomes of 1 and 2 are those of before; nothing read them again.
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(*after[k].outcome, *before[k].outcome) << k + 1;
        EXPECT_EQ(after[k].outcomeTaken, before[k].outcomeTaken) << k + 1;
    }
    for (std::size_t k = 2; k < 4; ++k) EXPECT_TRUE(after[k].outcome) << k + 1;
    EXPECT_EQ(StoredRuns().at(0).end, RunEnd::kCompleted);
    // Only displays 3 and 4 were read (at most the trim's rounds each).
    const auto reads = wall.Meter().ReceivedCommands();
    const auto count = std::count(reads.begin(), reads.end(), kMeterCmdRead);
    EXPECT_LE(count, 2 * kTrimReadings * (1 + kTrimRounds));
    EXPECT_GE(count, 2);
}
