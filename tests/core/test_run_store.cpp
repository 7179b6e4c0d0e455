// The runs database on its own: schema and its version, readings kept to the
// last bit, and a writer killed in the middle of its commits.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/store/run_store.h"
#include "test_support.h"

using namespace walltune;

namespace {

class RunStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(store.Open(path)) << store.LastError();
    }

    // Asks the file directly, past the store.
    static std::string Query(const std::string& file, const char* sql) {
        sqlite3* db = nullptr;
        std::string answer;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_exec(db, sql, [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "NULL";
                return 0;
            }, &answer, nullptr);
        }
        sqlite3_close(db);
        return answer;
    }

    static RunHeader Wall(int h, int v) {
        RunHeader header;
        header.hMonitors = h;
        header.vMonitors = v;
        header.modelName = "KX410";
        header.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 12, 310};
        header.engine = {257, 12, 33, 128, 128, 16, 10, 20};
        return header;
    }

    // A display whose readings are awkward floats.
    static StoredDisplay Display(int id) {
        StoredDisplay d;
        d.id = id;
        for (int k = 0; k < kStoredReadings; ++k) {
            d.readings[static_cast<std::size_t>(k)] = {0.1f * static_cast<float>(k) + 1e-7f, 1.0f / 3.0f + static_cast<float>(k),
                                                       3.4028235e38f / static_cast<float>(k + 1), StoreTimestamp(), std::nullopt};
            // A matched meter's readings keep what it gave beside them.
            if (k % 2 == 0) d.readings[static_cast<std::size_t>(k)].raw = std::array<float, 3>{1.0f / 7.0f + static_cast<float>(k), 2.5e-6f, -0.0f};
        }
        d.meter = "B5678";
        for (int c = 0; c < 3; ++c) {
            for (int t = 0; t < 257; ++t) d.tables[static_cast<std::size_t>(c)].push_back(t * (c + 1) % 256);
        }
        d.gains = {128, 121, 117};
        d.offsets = {128, 128, 128};
        d.predictedPeak = 424.77215591795925;
        d.reachablePeak = 424.77215591795925;
        d.whiteYFull = 450.25;
        d.whiteYLow = 45.5;
        return d;
    }

    std::string dir = ::testing::TempDir() + "walltune-store-" + std::to_string(::getpid());
    std::string path = dir + "/nested/walltune.db";
    RunStore store;
};

constexpr const char* kTables =
    "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)";

TEST_F(RunStoreTest, NewFileGetsTheSchemaInWalMode) {
    EXPECT_EQ(Query(path, "PRAGMA user_version"), "7");
    EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Query(path, kTables), "displays meter_matches readings runs trims warm_ups");
    // Opening again leaves it as it is.
    RunStore again;
    ASSERT_TRUE(again.Open(path)) << again.LastError();
    EXPECT_EQ(Query(path, "PRAGMA user_version"), "7");
}

TEST_F(RunStoreTest, AnOlderFileIsBroughtUpToDateKeepingItsRuns) {
    // The file as each earlier version left it.
    constexpr const char* kBackToSixth =
        "ALTER TABLE trims DROP COLUMN meter; ALTER TABLE trims DROP COLUMN raw_y; ALTER TABLE trims DROP COLUMN raw_cx; "
        "ALTER TABLE trims DROP COLUMN raw_cy; ALTER TABLE displays DROP COLUMN outcome_meter; "
        "ALTER TABLE displays DROP COLUMN outcome_raw_y; ALTER TABLE displays DROP COLUMN outcome_raw_cx; "
        "ALTER TABLE displays DROP COLUMN outcome_raw_cy; PRAGMA user_version = 6;";
    const std::string kBackToFifth = std::string(kBackToSixth) +
        "ALTER TABLE readings DROP COLUMN raw_x; ALTER TABLE readings DROP COLUMN raw_y; "
        "ALTER TABLE readings DROP COLUMN raw_z; ALTER TABLE displays DROP COLUMN meter; PRAGMA user_version = 5;";
    const std::string kBackToFourth = kBackToFifth + "DROP TABLE meter_matches; PRAGMA user_version = 4;";
    const std::string kBackToThird = kBackToFourth +
        "DROP TABLE warm_ups; ALTER TABLE runs DROP COLUMN visit_target; PRAGMA user_version = 3;";
    const std::string kBackToSecond = kBackToThird +
        "DROP INDEX runs_by_wall; ALTER TABLE runs DROP COLUMN wall_name; "
        "CREATE INDEX runs_by_wall ON runs (h_monitors, v_monitors, model_group, id); "
        "ALTER TABLE displays DROP COLUMN final_backlight; ALTER TABLE displays DROP COLUMN final_r; "
        "ALTER TABLE displays DROP COLUMN final_g; ALTER TABLE displays DROP COLUMN final_b; PRAGMA user_version = 2;";
    struct Case {
        int version;
        std::string sql;
        const char* tables;
    };
    const Case cases[] = {{6, kBackToSixth, "displays meter_matches readings runs trims warm_ups"},
                          {5, kBackToFifth, "displays meter_matches readings runs trims warm_ups"},
                          {4, kBackToFourth, "displays readings runs trims warm_ups"},
                          {3, kBackToThird, "displays readings runs trims"},
                          {2, kBackToSecond, "displays readings runs trims"},
                          {1, kBackToSecond + "DROP TABLE trims; PRAGMA user_version = 1;", "displays readings runs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(store.Open(path)) << store.LastError();
        RunHeader named = Wall(2, 2);
        const auto run = store.BeginRun(named);
        ASSERT_TRUE(run && store.SaveDisplay(*run, Display(1)));
        store.Close();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        ASSERT_EQ(Query(path, kTables), c.tables);

        // Read only, it is read as brought up to date, and the file stays as it was.
        const std::string before = testsupport::FilesUnder(dir)[path];
        {
            RunStore reader;
            ASSERT_TRUE(reader.OpenReadOnly(path)) << reader.LastError();
            ASSERT_EQ(reader.Displays(*run).size(), 1u);
            EXPECT_EQ(reader.Run(*run)->wallName, "");
            EXPECT_FALSE(reader.Displays(*run)[0].finalSettings);
            EXPECT_FALSE(reader.BeginRun(Wall(1, 1)));  // nothing is written, not even to the copy
        }
        EXPECT_EQ(testsupport::FilesUnder(dir)[path], before);
        EXPECT_EQ(Query(path, "PRAGMA user_version"), std::to_string(c.version));

        ASSERT_TRUE(store.Open(path)) << store.LastError();
        EXPECT_EQ(Query(path, "PRAGMA user_version"), "7");
        EXPECT_EQ(Query(path, kTables), "displays meter_matches readings runs trims warm_ups");
        // The run is the unnamed wall's, its display holds nothing kept yet.
        ASSERT_EQ(store.Displays(*run).size(), 1u);
        EXPECT_EQ(store.Run(*run)->wallName, "");
        EXPECT_EQ(store.LatestRun(2, 2, 0, "")->id, *run);
        EXPECT_FALSE(store.Displays(*run)[0].finalSettings);
        EXPECT_TRUE(store.SaveTrimRound(*run, 1, {0, 87, {128, 120, 117}, 352.0f, 0.3125f, 0.3291f, false, {}}));
        EXPECT_EQ(store.Displays(*run)[0].trimRounds.size(), 1u);
        EXPECT_TRUE(store.SaveFinalSettings(*run, 1, 87, {128, 120, 117}));
        EXPECT_EQ(store.Displays(*run)[0].finalSettings, (FinalSettings{87, {128, 120, 117}}));
        // No display was finished in one visit, no warm-up was read.
        EXPECT_FALSE(store.Run(*run)->visitTarget);
        EXPECT_TRUE(store.WarmUps(*run).empty());
        EXPECT_TRUE(store.SaveVisitTarget(*run, 412.5));
        EXPECT_EQ(store.Run(*run)->visitTarget, 412.5);
        store.Close();
    }
}

TEST_F(RunStoreTest, RunsOfNamedWallsAreFoundByTheirNameOnly) {
    RunHeader lobby = Wall(4, 4), atrium = Wall(4, 4), unnamed = Wall(4, 4);
    lobby.wallName = "Lobby";
    atrium.wallName = "Atrium";
    const auto a = store.BeginRun(lobby), b = store.BeginRun(unnamed), c = store.BeginRun(atrium), d = store.BeginRun(lobby);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(store.LatestRun(4, 4, 0, "Lobby")->id, *d);
    EXPECT_EQ(store.LatestRun(4, 4, 0, "Atrium")->id, *c);
    EXPECT_EQ(store.LatestRun(4, 4, 0, "")->id, *b);
    EXPECT_FALSE(store.LatestRun(4, 4, 0, "Foyer"));
    EXPECT_EQ(store.Run(*c)->wallName, "Atrium");
    // The names, the wall of the newest run first, each once.
    EXPECT_EQ(store.WallNames(), (std::vector<std::string>{"Lobby", "Atrium"}));
}

TEST_F(RunStoreTest, TheLastCompletedRunOfAWallAndItsWarmUps) {
    RunHeader lobby = Wall(2, 2);
    lobby.wallName = "Lobby";
    const auto done = store.BeginRun(lobby), other = store.BeginRun(Wall(2, 2)), running = store.BeginRun(lobby);
    ASSERT_TRUE(done && other && running);
    EXPECT_FALSE(store.LatestCompletedRun(2, 2, 0, "Lobby"));
    ASSERT_TRUE(store.EndRun(*done, RunEnd::kCompleted) && store.EndRun(*other, RunEnd::kCompleted));
    // Neither the unnamed wall's nor the newer one still running.
    EXPECT_EQ(store.LatestCompletedRun(2, 2, 0, "Lobby")->id, *done);
    EXPECT_EQ(store.LatestCompletedRun(2, 2, 0, "")->id, *other);
    EXPECT_FALSE(store.LatestCompletedRun(3, 2, 0, "Lobby"));

    // Two warm-ups, their readings in time order whatever order they came in.
    ASSERT_TRUE(store.SaveWarmUpReading(*running, 1, {10.0, 401.5, "2026-12-16T01:00:10.000Z"}));
    ASSERT_TRUE(store.SaveWarmUpReading(*running, 1, {0.0, 398.0, "2026-12-16T01:00:00.000Z"}));
    ASSERT_TRUE(store.SaveWarmUpReading(*running, 2, {0.0, 405.0, "2026-12-16T01:09:00.000Z"}));
    const auto warmUps = store.WarmUps(*running);
    ASSERT_EQ(warmUps.size(), 2u);
    ASSERT_EQ(warmUps[0].size(), 2u);
    EXPECT_EQ(warmUps[0][0].Y, 398.0);
    EXPECT_EQ(warmUps[0][1].seconds, 10.0);
    EXPECT_EQ(warmUps[0][1].taken, "2026-12-16T01:00:10.000Z");
    EXPECT_EQ(warmUps[1][0].Y, 405.0);
    EXPECT_TRUE(store.WarmUps(*done).empty());
}

TEST_F(RunStoreTest, AFileOfANewerSchemaIsRefusedAndLeftAlone) {
    store.Close();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string newer = std::to_string(kRunSchemaVersion + 1);
    sqlite3_exec(db, ("PRAGMA user_version = " + newer).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(store.Open(path));
    EXPECT_NE(store.LastError().find("newer WallTune"), std::string::npos) << store.LastError();
    EXPECT_EQ(Query(path, "PRAGMA user_version"), newer);
    RunStore reader;
    EXPECT_FALSE(reader.OpenReadOnly(path));
    EXPECT_NE(reader.LastError().find("newer WallTune (schema " + newer + ", this one knows 7)"), std::string::npos)
        << reader.LastError();
}

TEST_F(RunStoreTest, OpenReadOnlyMakesNothingAndChangesNothing) {
    const auto run = store.BeginRun(Wall(2, 1));
    ASSERT_TRUE(run && store.SaveDisplay(*run, Display(1)));
    {
        // While the writer has it open its commits are in its -wal: read too.
        RunStore reader;
        ASSERT_TRUE(reader.OpenReadOnly(path)) << reader.LastError();
        EXPECT_EQ(reader.Displays(*run).size(), 1u);
    }
    store.Close();
    const std::string rollback = dir + "/rollback.db", empty = dir + "/empty.db";
    std::filesystem::copy_file(path, rollback);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(rollback.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::ofstream{empty};
    struct Case {
        std::string file;
        bool opens;
        std::size_t runs;
    };
    const Case cases[] = {{path, true, 1}, {rollback, true, 1}, {empty, true, 0}, {dir + "/none/walltune.db", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto before = testsupport::FilesUnder(dir);
        RunStore reader;
        ASSERT_EQ(reader.OpenReadOnly(c.file), c.opens) << reader.LastError();
        EXPECT_EQ(reader.Runs().size(), c.runs);
        EXPECT_FALSE(reader.BeginRun(Wall(1, 1)));
        reader.Close();
        // No file or folder made (no -wal, no -shm, no schema in the empty
        // file), none changed.
        EXPECT_EQ(testsupport::FilesUnder(dir), before);
    }
    EXPECT_EQ(Query(rollback, "PRAGMA journal_mode"), "delete");
}

TEST(DatabaseWriteProblem, WhatTryingToldAndTheFreeSpace) {
    struct Case {
        bool exists;
        int fileError, folderError;
        std::uint64_t freeBytes;
        const char* problem;
    };
    const Case cases[] = {
        {true, 0, 0, kDatabaseMinFreeBytes, ""},
        {false, 0, 0, 1ull << 40, ""},
        {true, 0, 0, kDatabaseMinFreeBytes - 1, "the disk is full"},
        {false, 0, 0, 0, "the disk is full"},
        // A write refused for want of space whatever the free space said (a quota).
        {true, 0, ENOSPC, 1ull << 40, "the disk is full"},
        {true, EDQUOT, 0, 1ull << 40, "the disk is full"},
        {true, EROFS, EROFS, 1ull << 40, "its file system is read-only"},
        {true, EACCES, 0, 1ull << 40, "this user may not write the file"},
        {true, 0, EACCES, 1ull << 40, "this user may not make files in its folder"},
        // A folder where no file can be made (/proc/walltune) has no free
        // space either: the folder is what tells.
        {false, 0, ENOENT, 0, "its folder cannot be made"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteProblem(c.exists, c.fileError, c.folderError, c.freeBytes), c.problem)
            << c.exists << " " << c.fileError << " " << c.folderError << " " << c.freeBytes;
    }
}

TEST_F(RunStoreTest, FolderThatCannotBeMadeSaysWhy) {
    { std::ofstream(dir + "/file") << "x"; }
    RunStore other;
    EXPECT_FALSE(other.Open(dir + "/file/walltune.db"));
    EXPECT_NE(other.LastError().find(dir + "/file"), std::string::npos) << other.LastError();
}

TEST_F(RunStoreTest, ADisplayComesBackExactlyAsStored) {
    const auto run = store.BeginRun(Wall(2, 2));
    ASSERT_TRUE(run) << store.LastError();
    const StoredDisplay d = Display(1);
    ASSERT_TRUE(store.SaveDisplay(*run, d)) << store.LastError();
    ASSERT_TRUE(store.SaveTransmission(*run, 1, true, {128, 121, 117}));
    ASSERT_TRUE(store.SaveBacklight(*run, 1, 87));
    // Read by a matched meter: its white as it gave it kept beside.
    const ReadBy by{"C9012", std::array<float, 3>{351.25f, 0.31377f, 0.32812f}};
    ASSERT_TRUE(store.SaveOutcome(*run, 1, 349.87f, 0.31301f, 0.32899f, false, std::nullopt, by));
    ASSERT_TRUE(store.SaveTrimRound(*run, 1, {0, 87, {128, 121, 117}, 344.1f, 0.3150f, 0.3302f, false, {}}));
    ASSERT_TRUE(store.SaveTrimRound(*run, 1, {1, 89, {127, 120, 118}, 349.87f, 0.31301f, 0.32899f, true, by}));

    const auto back = store.Displays(*run);
    ASSERT_EQ(back.size(), 1u);
    const StoredDisplay& b = back[0];
    for (int k = 0; k < kStoredReadings; ++k) {
        const auto& r = b.readings[static_cast<std::size_t>(k)];
        const auto& w = d.readings[static_cast<std::size_t>(k)];
        ASSERT_EQ(r.X, w.X) << k;  // single precision, to the last bit
        ASSERT_EQ(r.Y, w.Y) << k;
        ASSERT_EQ(r.Z, w.Z) << k;
        ASSERT_EQ(r.taken, w.taken) << k;
        ASSERT_EQ(r.raw, w.raw) << k;
    }
    EXPECT_EQ(b.meter, "B5678");
    EXPECT_EQ(b.tables, d.tables);
    EXPECT_EQ(b.gains, d.gains);
    EXPECT_EQ(b.predictedPeak, d.predictedPeak);
    EXPECT_EQ(b.whiteYLow, d.whiteYLow);
    EXPECT_EQ(b.transmitted, true);
    EXPECT_EQ(b.gainsSent, (std::array<int, 3>{128, 121, 117}));
    EXPECT_EQ(b.backlightSent, 87);
    ASSERT_TRUE(b.outcome);
    EXPECT_EQ((*b.outcome)[0], 349.87f);
    ASSERT_EQ(b.trimRounds.size(), 2u);
    EXPECT_EQ(b.trimRounds[1].backlight, 89);
    EXPECT_EQ(b.trimRounds[1].gains, (std::array<int, 3>{127, 120, 118}));
    EXPECT_TRUE(b.trimRounds[1].limited);
    EXPECT_EQ(b.trimRounds[0].Y, 344.1f);
    EXPECT_EQ(b.trimRounds[0].by.meter, "");
    EXPECT_FALSE(b.trimRounds[0].by.raw);
    EXPECT_EQ(b.trimRounds[1].by.meter, by.meter);
    EXPECT_EQ(b.trimRounds[1].by.raw, by.raw);
    EXPECT_EQ(b.outcomeBy.meter, by.meter);
    EXPECT_EQ(b.outcomeBy.raw, by.raw);
    // A new trim of the display starts afresh.
    ASSERT_TRUE(store.SaveTrimRound(*run, 1, {0, 87, {128, 121, 117}, 345.0f, 0.3150f, 0.3302f, false, {}}));
    EXPECT_EQ(store.Displays(*run)[0].trimRounds.size(), 1u);

    const auto header = store.Run(*run);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->targets, Wall(2, 2).targets);
    EXPECT_EQ(header->engine, Wall(2, 2).engine);
    EXPECT_EQ(header->modelName, "KX410");
    EXPECT_EQ(header->displaysMeasured, 1);
    EXPECT_EQ(header->end, RunEnd::kRunning);
}

TEST_F(RunStoreTest, LatestRunIsPerWallSizeAndModelGroup) {
    const auto a = store.BeginRun(Wall(2, 2));
    const auto b = store.BeginRun(Wall(3, 1));
    const auto c = store.BeginRun(Wall(2, 2));
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(store.EndRun(*a, RunEnd::kAbandoned));
    EXPECT_EQ(store.LatestRun(2, 2, 0, "")->id, *c);
    EXPECT_EQ(store.LatestRun(3, 1, 0, "")->id, *b);
    EXPECT_FALSE(store.LatestRun(2, 2, 1, ""));
    const auto runs = store.Runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, *c);  // newest first
    EXPECT_EQ(runs[2].end, RunEnd::kAbandoned);
    EXPECT_FALSE(runs[2].ended.empty());
}

TEST_F(RunStoreTest, AWriterKilledMidCommitLeavesWholeDisplaysOnly) {
    store.Close();
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        RunStore w;
        if (!w.Open(path)) ::_exit(3);
        const auto run = w.BeginRun(Wall(15, 15));
        for (int id = 1;; id = id % 225 + 1) w.SaveDisplay(*run, Display(id));
    }
    // Let it commit for a while, then pull the plug.
    for (int i = 0; i < 200 && std::atoi(Query(path, "SELECT count(*) FROM displays").c_str()) < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(store.Open(path)) << store.LastError();
    EXPECT_EQ(Query(path, "PRAGMA integrity_check"), "ok");
    const auto runs = store.Runs();
    ASSERT_EQ(runs.size(), 1u);
    const auto displays = store.Displays(runs[0].id);
    EXPECT_GE(displays.size(), 1u);
    // Every display that is in has all its readings: a commit is whole or absent.
    EXPECT_EQ(Query(path, "SELECT count(*) FROM readings"), std::to_string(displays.size() * kStoredReadings));
    for (const StoredDisplay& d : displays) EXPECT_EQ(d.tables[2].size(), 257u);
}

TEST(RunDatabasePath, DataDirThenXdgThenHome) {
    testsupport::ScopedEnv home("HOME", "/home/op");
    {
        testsupport::ScopedEnv dataDir("WALLTUNE_DATA_DIR", "/srv/walltune");
        EXPECT_EQ(RunDatabasePath(), "/srv/walltune/walltune.db");
    }
    testsupport::ScopedEnv noDataDir("WALLTUNE_DATA_DIR", nullptr);
    {
        testsupport::ScopedEnv xdg("XDG_DATA_HOME", "/data");
        EXPECT_EQ(RunDatabasePath(), "/data/walltune/walltune.db");
    }
    testsupport::ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(RunDatabasePath(), "/home/op/.local/share/walltune/walltune.db");
}

}  // namespace
