#pragma once
// Every calibration run kept in one SQLite database, written as the run goes:
// the wall and its targets, each display's 101 readings exactly as the meter
// gave them, the engine's results, what was sent and the outcome reading.
// Nothing measured is lost to a crash, a closed window or a power cut, and an
// interrupted run can go on where it stopped.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/colour/meter_match.h"

struct sqlite3;

namespace walltune {

// The database file: $WALLTUNE_DATA_DIR/walltune.db when that is set, else
// $XDG_DATA_HOME/walltune/walltune.db, else ~/.local/share/walltune/walltune.db.
std::string RunDatabasePath();

inline constexpr int kRunSchemaVersion = 7;
// How long a write waits, at most, for another program's lock on the database.
inline constexpr int kStorePatienceMs = 5000;
inline constexpr int kStoredReadings = 101;

// How a run ended; kRunning until it does (or while it can still go on).
enum class RunEnd { kRunning, kCompleted, kAbandoned };
const char* RunEndName(RunEnd end);

// What a run aims at.
struct RunTargets {
    int gammaIndex = 0;
    double targetGamma = 2.2;
    int colorTempIndex = 0;
    std::string colorTempName;
    int colorTempCode = 0;
    double targetX = 0.0;
    double targetY = 0.0;
    int luminanceIndex = 0;  // 0: AUTOMATIC
    int targetLuminance = 0;

    bool operator==(const RunTargets&) const = default;
};

// The engine's fixed parameters of a run.
struct RunEngineSettings {
    int lutSize = 0;
    int curveBits = 0;
    int grayLevelCount = 0;
    int gainScale = 0;
    int offsetDefault = 0;
    int matchWindow = 0;
    int balanceWindow = 0;
    int blackRampLevel = 0;

    bool operator==(const RunEngineSettings&) const = default;
};

struct RunHeader {
    std::int64_t id = 0;
    std::string started;  // UTC, ISO 8601
    std::string ended;    // empty while running
    RunEnd end = RunEnd::kRunning;
    int hMonitors = 1;
    int vMonitors = 1;
    int modelGroup = 0;
    std::string modelName;  // as the first display reported it
    RunTargets targets;
    RunEngineSettings engine;
    int displaysMeasured = 0;  // filled in when read back
    std::string wallName;      // empty: unnamed
    // The luminance the backlights aimed at from the first display finished
    // in one visit; none when no display was.
    std::optional<double> visitTarget;
};

// One reading of a warm-up: the seconds since it started, the luminance.
struct WarmUpPoint {
    double seconds = 0.0;
    double Y = 0.0;
    std::string taken;  // UTC, ISO 8601 with milliseconds
};

struct StoredReading {
    float X = 0.0f;  // in the reference meter's terms
    float Y = 0.0f;
    float Z = 0.0f;
    std::string taken;  // UTC, ISO 8601 with milliseconds
    // As a matched meter gave it, before its match; none when the reading
    // came from the reference (or the only meter) and X, Y, Z are its own.
    std::optional<std::array<float, 3>> raw;
};

// Who read a white of the outcome pass: the serial number of the meter
// (empty when not known) and, for a matched meter, Y, x, y as it gave them
// before its match.
struct ReadBy {
    std::string meter;
    std::optional<std::array<float, 3>> raw;
};

// One reading of the outcome pass's trim: round 0 is the outcome reading
// before any trim, round k the reading after the k-th correction.
struct StoredTrimRound {
    int round = 0;
    int backlight = 0;
    std::array<int, 3> gains{};
    float Y = 0.0f, x = 0.0f, y = 0.0f;
    bool limited = false;  // the correction met the end of the gains' or the backlight's range
    ReadBy by;
};

// What a display holds from the run: the backlight and gains it was last
// sent and kept.
struct FinalSettings {
    int backlight = 0;
    std::array<int, 3> gains{};
    bool operator==(const FinalSettings&) const = default;
};

// One display of a run.
struct StoredDisplay {
    int id = 0;
    std::string measured;  // when its last reading was in
    std::array<StoredReading, kStoredReadings> readings{};
    std::array<std::vector<int>, 3> tables;  // R, G, B
    std::array<int, 3> gains{};
    std::array<int, 3> offsets{};
    double predictedPeak = 0.0;
    double reachablePeak = 0.0;
    double whiteYFull = 0.0;
    double whiteYLow = 0.0;
    // Filled in as the run goes on.
    std::optional<bool> transmitted;
    std::optional<std::array<int, 3>> gainsSent;
    std::optional<int> backlightSent;
    std::optional<std::array<float, 3>> outcome;  // Y, x, y, after the trim
    std::string outcomeTaken;
    ReadBy outcomeBy;
    std::vector<StoredTrimRound> trimRounds;  // in round order; empty without a trim
    std::optional<FinalSettings> finalSettings;  // none in runs stored before they were kept
    std::string meter;  // the serial number of the meter that measured it; empty when not known
};

class RunStore {
public:
    RunStore();
    ~RunStore();
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    // Opens the database at `path`, creating it and its folder when missing
    // and bringing an older schema up to date. False with LastError() set.
    bool Open(const std::string& path);
    // Opens the database at `path` to read it and nothing else: no folder or
    // file is made, no schema set up, no journal mode changed, nothing
    // written. An older schema is read through a copy in memory brought up
    // to date; a newer one is refused. False with LastError() set (a missing
    // file too).
    bool OpenReadOnly(const std::string& path);
    bool IsOpen() const { return db_ != nullptr; }
    void Close();
    // Why the last call failed.
    const std::string& LastError() const { return error_; }

    // A new run; its id, or nothing on failure.
    std::optional<std::int64_t> BeginRun(const RunHeader& header);
    bool UpdateTargets(std::int64_t run, const RunTargets& targets);
    // A display's readings and engine results in one transaction; a display
    // stored before is replaced with everything after it (sent values, outcome).
    bool SaveDisplay(std::int64_t run, const StoredDisplay& display);
    bool SaveTransmission(std::int64_t run, int id, bool ok, const std::array<int, 3>& gainsSent);
    // With `gains`, the backlight and those gains are also what the display
    // holds from the run now.
    bool SaveBacklight(std::int64_t run, int id, int backlight, const std::optional<std::array<int, 3>>& gains = std::nullopt);
    // What display `id` holds from the run now.
    bool SaveFinalSettings(std::int64_t run, int id, int backlight, const std::array<int, 3>& gains);
    // The final outcome white; `dropTrims` clears the rounds of an earlier
    // trim (the outcome was read without one); with `holds`, what the display
    // holds from the run after it, in the same transaction; `by`, the meter
    // that read it.
    bool SaveOutcome(std::int64_t run, int id, float Y, float x, float y, bool dropTrims,
                     const std::optional<FinalSettings>& holds = std::nullopt, const ReadBy& by = {},
                     const std::string& taken = {});
    // Round 0 starts the display's trim afresh (an earlier one is dropped).
    // `taken` / `ended`: when it happened, UTC as StoreTimestamp() gives it;
    // empty for now.
    bool SaveTrimRound(std::int64_t run, int id, const StoredTrimRound& round, const std::string& taken = {});
    bool EndRun(std::int64_t run, RunEnd end, const std::string& ended = {});
    // How long a write waits for another program's lock before it fails.
    void SetPatience(int ms);
    // This store becomes a copy of `source`, every run of it.
    bool CopyFrom(RunStore& source);

    // Every run, newest first.
    std::vector<RunHeader> Runs();
    std::optional<RunHeader> Run(std::int64_t id);
    // The newest run of this wall: its name (empty: unnamed), size and model group.
    std::optional<RunHeader> LatestRun(int hMonitors, int vMonitors, int modelGroup, const std::string& wallName);
    // The newest completed run of this wall.
    std::optional<RunHeader> LatestCompletedRun(int hMonitors, int vMonitors, int modelGroup, const std::string& wallName);
    bool SaveVisitTarget(std::int64_t run, double luminance);
    // A reading of warm-up `warmUp` (1, 2 ... in the run's order).
    bool SaveWarmUpReading(std::int64_t run, int warmUp, const WarmUpPoint& point);
    // The highest warm-up number of the run, 0 for none.
    int LastWarmUp(std::int64_t run);
    // The run's warm-ups in order, each its readings in time order.
    std::vector<std::vector<WarmUpPoint>> WarmUps(std::int64_t run);
    // A meter matched to a reference meter (kept with every earlier match).
    bool SaveMeterMatch(const MeterMatch& match);
    // The newest match of `meter` to `reference`.
    std::optional<MeterMatch> LatestMeterMatch(const std::string& meter, const std::string& reference);
    // The names of the walls of the stored runs, the newest run's first.
    std::vector<std::string> WallNames();
    // The same, read from the file at `path` without changing it (none
    // when it cannot be read).
    static std::vector<std::string> WallNamesIn(const std::string& path);
    // The displays stored for a run, in ID order.
    std::vector<StoredDisplay> Displays(std::int64_t run);

private:
    bool Exec(const char* sql);
    std::optional<RunHeader> NewestRun(int hMonitors, int vMonitors, int modelGroup, const std::string& wallName,
                                       bool completed);
    // Removes display `id`'s rows of `table` (one of the store's own tables).
    bool DeleteRows(const char* table, std::int64_t run, int id);
    bool Fail(const std::string& what);
    bool Migrate();

    sqlite3* db_ = nullptr;
    std::string error_;
};

// What the runs database at a path is, as the doctor tells it.
enum class DatabaseState {
    kMissing,       // no file yet: WallTune makes it with its first run
    kUnreadable,    // there, but it cannot be opened or read
    kNotADatabase,  // not an SQLite database
    kDamaged,       // SQLite's quick check finds it damaged
    kNewer,         // written by a newer WallTune
    kEmpty,         // a database without WallTune's tables yet (a zero-byte file is one)
    kOlder,         // an older schema: brought up to date when WallTune next writes to it
    kSound,
};
// "missing", "unreadable", "not_a_database", "damaged", "newer", "empty", "older", "sound".
const char* DatabaseStateName(DatabaseState state);

// The free space below which the database counts as not writable: a
// display's commit takes tens of kilobytes with SQLite's journal.
inline constexpr std::uint64_t kDatabaseMinFreeBytes = 1 << 20;

struct DatabaseCheck {
    DatabaseState state = DatabaseState::kMissing;
    int schema = 0;           // the file's schema step (kNewer, kOlder, kSound)
    std::string problem;      // kUnreadable, kDamaged (and a kNotADatabase that is no file): what the system or SQLite said
    std::string notWritable;  // why WallTune cannot write it; empty when it can
    std::uint64_t freeBytes = 0;  // on its file system, for this user
    // Whether WallTune can keep runs in it as it is (or make it).
    bool Usable() const;
};

// Looks at the database at `path` without changing it: whether it is there,
// an SQLite database, undamaged (PRAGMA quick_check) and of a schema this
// WallTune reads, and whether this user can write it (the file, a file
// made and removed again in its folder, or the nearest folder there is, and
// the free space there).
DatabaseCheck CheckDatabase(const std::string& path);

// Why the database cannot be written, from what trying told: the errno of
// asking to write the file (0: allowed, or no file yet), of making a file in
// its folder (0: made) and the free bytes there. Empty when it can be.
std::string WriteProblem(bool exists, int fileError, int folderError, std::uint64_t freeBytes);

// The time now as stored: UTC, ISO 8601 with milliseconds.
std::string StoreTimestamp();

}  // namespace walltune
