/*
 * Keeps the measurement runs of a display wall in an SQLite database and reads them back as
 * structs. Open or OpenReadOnly must succeed first: both bring the schema to the step this code
 * knows, the second in a memory copy so that the file stays as it is. BeginRun then gives the run
 * id under which the saves file their rows, and SaveDisplay makes the display row that the later
 * saves for transmission, backlight and outcome only update. Failures return false or nothing,
 * mostly with a text in error_. CheckDatabase stands apart and judges a file without a store.
 */
#include "run_store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/number_text.h"

namespace walltune {
namespace {

// Schema steps: entry k brings a database from version k to k + 1.
constexpr const char* kMigrations[] = {
    // 0 -> 1: runs, their readings and their displays.
    R"sql(
    CREATE TABLE runs (
      id INTEGER PRIMARY KEY,
      started TEXT NOT NULL,
      ended TEXT,
      end_state TEXT NOT NULL DEFAULT 'running' CHECK (end_state IN ('running', 'completed', 'abandoned')),
      h_monitors INTEGER NOT NULL,
      v_monitors INTEGER NOT NULL,
      model_group INTEGER NOT NULL,
      model_name TEXT NOT NULL DEFAULT '',
      gamma_index INTEGER NOT NULL,
      target_gamma REAL NOT NULL,
      color_temp_index INTEGER NOT NULL,
      color_temp_name TEXT NOT NULL,
      color_temp_code INTEGER NOT NULL,
      target_x REAL NOT NULL,
      target_y REAL NOT NULL,
      luminance_index INTEGER NOT NULL,
      target_luminance INTEGER NOT NULL,
      lut_size INTEGER NOT NULL,
      curve_bits INTEGER NOT NULL,
      gray_level_count INTEGER NOT NULL,
      gain_scale INTEGER NOT NULL,
      offset_default INTEGER NOT NULL,
      match_window INTEGER NOT NULL,
      balance_window INTEGER NOT NULL,
      black_ramp_level INTEGER NOT NULL
    );
    CREATE INDEX runs_by_wall ON runs (h_monitors, v_monitors, model_group, id);
    CREATE TABLE readings (
      run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
      display INTEGER NOT NULL,
      step INTEGER NOT NULL CHECK (step BETWEEN 0 AND 100),
      x REAL NOT NULL,
      y REAL NOT NULL,
      z REAL NOT NULL,
      taken TEXT NOT NULL,
      PRIMARY KEY (run, display, step)
    ) WITHOUT ROWID;
    CREATE TABLE displays (
      run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
      display INTEGER NOT NULL,
      measured TEXT NOT NULL,
      table_r TEXT NOT NULL,
      table_g TEXT NOT NULL,
      table_b TEXT NOT NULL,
      gain_r INTEGER NOT NULL, gain_g INTEGER NOT NULL, gain_b INTEGER NOT NULL,
      offset_r INTEGER NOT NULL, offset_g INTEGER NOT NULL, offset_b INTEGER NOT NULL,
      predicted_peak REAL NOT NULL,
      reachable_peak REAL NOT NULL,
      white_y_full REAL NOT NULL,
      white_y_low REAL NOT NULL,
      transmitted INTEGER,
      sent_r INTEGER, sent_g INTEGER, sent_b INTEGER,
      sent_backlight INTEGER,
      outcome_y REAL, outcome_cx REAL, outcome_cy REAL,
      outcome_taken TEXT,
      PRIMARY KEY (run, display)
    ) WITHOUT ROWID;
    )sql",
    // 1 -> 2: the readings of the outcome pass's trim.
    R"sql(
    CREATE TABLE trims (
      run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
      display INTEGER NOT NULL,
      round INTEGER NOT NULL CHECK (round >= 0),
      backlight INTEGER NOT NULL,
      gain_r INTEGER NOT NULL, gain_g INTEGER NOT NULL, gain_b INTEGER NOT NULL,
      y REAL NOT NULL, cx REAL NOT NULL, cy REAL NOT NULL,
      limited INTEGER NOT NULL DEFAULT 0,
      taken TEXT NOT NULL,
      PRIMARY KEY (run, display, round)
    ) WITHOUT ROWID;
    )sql",
    // 2 -> 3: the wall's name, and the settings each display holds from the
    // run (the transmission's gains, the backlight, what a trim kept).
    R"sql(
    ALTER TABLE runs ADD COLUMN wall_name TEXT NOT NULL DEFAULT '';
    DROP INDEX IF EXISTS runs_by_wall;
    CREATE INDEX runs_by_wall ON runs (h_monitors, v_monitors, model_group, wall_name, id);
    ALTER TABLE displays ADD COLUMN final_backlight INTEGER;
    ALTER TABLE displays ADD COLUMN final_r INTEGER;
    ALTER TABLE displays ADD COLUMN final_g INTEGER;
    ALTER TABLE displays ADD COLUMN final_b INTEGER;
    )sql",
    // 3 -> 4: the luminance the backlights aim at when displays are finished
    // one visit each, and the wall's warm-up readings.
    R"sql(
    ALTER TABLE runs ADD COLUMN visit_target REAL;
    CREATE TABLE warm_ups (
      run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
      warm_up INTEGER NOT NULL,
      seconds REAL NOT NULL,
      y REAL NOT NULL,
      taken TEXT NOT NULL,
      PRIMARY KEY (run, warm_up, seconds)
    ) WITHOUT ROWID;
    )sql",
    // 4 -> 5: every meter matched to a reference meter.
    R"sql(
    CREATE TABLE meter_matches (
      id INTEGER PRIMARY KEY,
      meter TEXT NOT NULL,
      reference TEXT NOT NULL,
      m11 REAL NOT NULL, m12 REAL NOT NULL, m13 REAL NOT NULL,
      m21 REAL NOT NULL, m22 REAL NOT NULL, m23 REAL NOT NULL,
      m31 REAL NOT NULL, m32 REAL NOT NULL, m33 REAL NOT NULL,
      white_delta_e REAL NOT NULL,
      matched TEXT NOT NULL,
      display INTEGER NOT NULL
    );
    CREATE INDEX meter_matches_by_pair ON meter_matches (meter, reference, id);
    )sql",
    // 5 -> 6: readings of a matched meter as it gave them beside their
    // corrected values, and the meter that measured each display.
    R"sql(
    ALTER TABLE readings ADD COLUMN raw_x REAL;
    ALTER TABLE readings ADD COLUMN raw_y REAL;
    ALTER TABLE readings ADD COLUMN raw_z REAL;
    ALTER TABLE displays ADD COLUMN meter TEXT;
    )sql",
    // 6 -> 7: the meter that read each white of the outcome pass, and a
    // matched meter's white as it gave it.
    R"sql(
    ALTER TABLE trims ADD COLUMN meter TEXT;
    ALTER TABLE trims ADD COLUMN raw_y REAL;
    ALTER TABLE trims ADD COLUMN raw_cx REAL;
    ALTER TABLE trims ADD COLUMN raw_cy REAL;
    ALTER TABLE displays ADD COLUMN outcome_meter TEXT;
    ALTER TABLE displays ADD COLUMN outcome_raw_y REAL;
    ALTER TABLE displays ADD COLUMN outcome_raw_cx REAL;
    ALTER TABLE displays ADD COLUMN outcome_raw_cy REAL;
    )sql",
};
// Ties the list to the constant: seven entries need kRunSchemaVersion to be 7, so a step added
// without raising it does not compile. Migrate uses the stored version as the index. A change to
// an entry never reaches a database that has already passed it, which is why a schema change goes
// in as a new entry at the end.
static_assert(std::size(kMigrations) == kRunSchemaVersion);

// A prepared statement that finalizes itself.
class Statement {
public:
    // A failed prepare leaves stmt_ null. Binding to a null statement only returns an error code,
    // and Step then answers SQLITE_ERROR, so callers learn of bad SQL from Run or Step and need no
    // test in between.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would hold the same handle and finalize it a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    // Parameters count from 1, as in ?1, while the columns read further down count from 0. Each
    // overload returns the statement so that binds can be chained. A parameter left unbound is
    // NULL in SQL, and several saves rely on that for values they do not have.
    Statement& Bind(int index, std::int64_t v) {
        sqlite3_bind_int64(stmt_, index, v);
        return *this;
    }
    Statement& Bind(int index, int v) {
        sqlite3_bind_int(stmt_, index, v);
        return *this;
    }
    Statement& Bind(int index, double v) {
        sqlite3_bind_double(stmt_, index, v);
        return *this;
    }
    Statement& Bind(int index, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy. Callers pass temporaries such as the
        // result of JoinInts or StoreTimestamp, which are gone before the statement runs.
        sqlite3_bind_text(stmt_, index, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // For statements that return no rows: a row counts as failure here, just as an error does. An
    // UPDATE or DELETE that matches nothing still ends in SQLITE_DONE and so counts as success.
    bool Run() { return Step() == SQLITE_DONE; }
    // Both calls are needed before the next round of binds. sqlite3_reset alone keeps the old
    // bindings, so a reading without raw values would be stored with those of the reading before
    // it.
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    // These getters are valid only after Step has returned SQLITE_ROW. A NULL column reads as 0
    // through the numeric ones, so where NULL has a meaning the caller asks Null first.
    int Int(int column) const { return sqlite3_column_int(stmt_, column); }
    std::int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    double Double(int column) const { return sqlite3_column_double(stmt_, column); }
    bool Null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        // SQLite gives a null pointer for a NULL column, and a std::string must not be built from
        // one.
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Who read a white: the meter at `first`, its raw Y, x, y at the next
// three (left NULL when not known).
void BindReadBy(Statement& q, int first, const ReadBy& by) {
    // Takes four parameters in a row. SaveOutcome passes 7, so the meter goes to ?7 and the raw
    // values to ?8, ?9 and ?10; SaveTrimRound passes 13 and fills ?13 to ?16.
    if (!by.meter.empty()) q.Bind(first, by.meter);
    if (!by.raw) return;
    for (int k = 0; k < 3; ++k) q.Bind(first + 1 + k, static_cast<double>((*by.raw)[static_cast<std::size_t>(k)]));
}

// The reverse of BindReadBy, with columns counted from 0: Displays passes 29, so the meter is
// column 29 and the raw values are 30 to 32. The first raw column decides for all three, since
// BindReadBy writes them together or not at all.
ReadBy ReadByAt(const Statement& q, int first) {
    ReadBy by{q.Text(first), std::nullopt};
    if (!q.Null(first + 1)) {
        by.raw = std::array<float, 3>{static_cast<float>(q.Double(first + 1)), static_cast<float>(q.Double(first + 2)),
                                      static_cast<float>(q.Double(first + 3))};
    }
    return by;
}

// A transaction that rolls back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here, under
    // the busy timeout, and not halfway through the changes. SQLite does not nest BEGIN: a method
    // that runs inside another's transaction must not make one of its own.
    explicit Transaction(sqlite3* db) : db_(db) { begun_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
    ~Transaction() {
        // Every early return in a save undoes its earlier statements through this line. Without
        // begun_, a failed BEGIN could end a transaction that belongs to someone else.
        if (begun_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool Begun() const { return begun_; }
    bool Commit() {
        // A failed COMMIT can leave the transaction open, for instance when the database is busy;
        // committed_ then stays false and the destructor rolls it back.
        committed_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return committed_;
    }

private:
    sqlite3* db_;
    bool begun_ = false;
    bool committed_ = false;
};

// Writes a table as one text value: {0, 5, 12} becomes "0,5,12". SplitInts reads it back.
std::string JoinInts(const std::vector<int>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

// Reads "0,5,12" with `at` going 0, 2, 4: the commas at 1 and 3 end the first two numbers, the
// text's end at 6 stands in for the last comma, and `at` = 7 ends the loop. An empty text gives an
// empty list, and a part that does not begin with a number gives 0.
std::vector<int> SplitInts(const std::string& text) {
    std::vector<int> values;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        values.push_back(std::atoi(text.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return values;
}

// The reverse of RunEndName. A name it does not know counts as running; the CHECK on end_state
// allows just the three.
RunEnd EndFromName(const std::string& name) {
    if (name == "completed") return RunEnd::kCompleted;
    if (name == "abandoned") return RunEnd::kAbandoned;
    return RunEnd::kRunning;
}

// The order here is the contract with ReadHeader, which reads by position from 0 (r.id) to 27
// (r.visit_target). A column put in the middle shifts all that follow, so a new one belongs at the
// end. Queries that use this text must call the runs table r, as the counting subquery also refers
// to r.id.
constexpr const char* kRunColumns =
    "r.id, r.started, coalesce(r.ended, ''), r.end_state, r.h_monitors, r.v_monitors, r.model_group, r.model_name, "
    "r.gamma_index, r.target_gamma, r.color_temp_index, r.color_temp_name, r.color_temp_code, r.target_x, r.target_y, "
    "r.luminance_index, r.target_luminance, r.lut_size, r.curve_bits, r.gray_level_count, r.gain_scale, "
    "r.offset_default, r.match_window, r.balance_window, r.black_ramp_level, "
    "(SELECT count(*) FROM displays d WHERE d.run = r.id), r.wall_name, r.visit_target";

// The schema step of the open database: its user_version, which the steps
// above count. Nothing when it cannot be read, with SQLite's error code in
// *code.
std::optional<int> SchemaStep(sqlite3* db, int* code = nullptr) {
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr);
    std::optional<int> step;
    // sqlite3_open_v2 does not read the file's content yet, so a file that is no database or
    // cannot be read may first show itself here, at the prepare or at the step.
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            step = sqlite3_column_int(q, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(q);
    // A query that ends without a row becomes SQLITE_ERROR. That way SQLITE_OK in *code comes only
    // with a step, and callers can go by either.
    if (code) *code = step ? SQLITE_OK : (rc == SQLITE_DONE || rc == SQLITE_OK ? SQLITE_ERROR : rc);
    return step;
}

// For example, a database at step 9 gives "written by a newer WallTune (schema 9, this one knows
// 7)". The path is put in front by the callers that know it.
std::string NewerSchemaText(int step) {
    return "written by a newer WallTune (schema " + std::to_string(step) + ", this one knows " +
           std::to_string(kRunSchemaVersion) + ")";
}

// The first bytes of every SQLite database; bytes 18 and 19 of its header
// are 2 in WAL mode.
constexpr char kSqliteMagic[] = "SQLite format 3";

bool IsWalFile(const std::string& path) {
    unsigned char header[20] = {};
    // O_NONBLOCK keeps the open from hanging when the path is a pipe with no writer, and O_NOCTTY
    // keeps a terminal from becoming the process's own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
    // A file shorter than 20 bytes fails the first test, so bytes 18 and 19 are judged only when
    // they were read. The comparison covers 16 bytes, because the zero that ends the string is
    // part of the header too.
    return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) == 0 &&
           header[18] == 2 && header[19] == 2;
}

// `path` as an SQLite URI's path: every byte but letters, digits and
// "/-._~" as %HH.
std::string UriPath(const std::string& path) {
    std::string out;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended, so 0xC3 becomes
    // %C3. Escaping matters most for '?', '#' and '%', which mean something in a URI: "/my
    // runs/a?.db" becomes "/my%20runs/a%3F.db".
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c)) {
            out += static_cast<char>(c);
        } else {
            out += FormatText("%%%02X", c);
        }
    }
    return out;
}

// Opens `path` to read it only. A plain read-only open of a WAL database
// makes its -wal and -shm files, and leaves them; so a WAL database that
// no program has open (no -wal file beside it) is opened immutable, read
// straight from the file. A writer starting meanwhile writes into its own
// -wal and changes the file itself only at a checkpoint, which WallTune
// makes when it closes the database.
int OpenForReading(const std::string& path, sqlite3** db) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool wal = IsWalFile(path) && !fs::exists(path + "-wal", ec);
    fs::path absolute = fs::absolute(path, ec);
    if (ec || absolute.empty()) absolute = fs::current_path(ec) / path;
    // An empty authority: the path starts at the root.
    const std::string uri = "file://" + UriPath(absolute.string()) + (wal ? "?immutable=1" : "");
    const int rc = sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) sqlite3_busy_timeout(*db, 5000);
    return rc;
}

// Expects a statement that selects kRunColumns and stands on a row; the numbers below are
// positions in that list.
RunHeader ReadHeader(const Statement& q) {
    RunHeader h;
    h.id = q.Int64(0);
    h.started = q.Text(1);
    h.ended = q.Text(2);
    h.end = EndFromName(q.Text(3));
    h.hMonitors = q.Int(4);
    h.vMonitors = q.Int(5);
    h.modelGroup = q.Int(6);
    h.modelName = q.Text(7);
    // Both braces fill the structs by position: columns 8 to 16 are the nine targets, 17 to 24 the
    // eight engine settings. The order must match the members' declarations, since two swapped
    // neighbours of the same type would still compile.
    h.targets = {q.Int(8), q.Double(9), q.Int(10), q.Text(11), q.Int(12), q.Double(13), q.Double(14), q.Int(15), q.Int(16)};
    h.engine = {q.Int(17), q.Int(18), q.Int(19), q.Int(20), q.Int(21), q.Int(22), q.Int(23), q.Int(24)};
    h.displaysMeasured = q.Int(25);
    h.wallName = q.Text(26);
    // NULL until SaveVisitTarget has been called for the run. Reading it regardless would turn
    // "not set" into a target of 0.
    if (!q.Null(27)) h.visitTarget = q.Double(27);
    return h;
}

}  // namespace

// These names are stored in end_state, so they must agree with the CHECK in the first schema step
// and with EndFromName. A change here needs a schema step as well.
const char* RunEndName(RunEnd end) {
    switch (end) {
    case RunEnd::kCompleted: return "completed";
    case RunEnd::kAbandoned: return "abandoned";
    case RunEnd::kRunning: break;
    }
    return "running";
}

std::string RunDatabasePath() {
    namespace fs = std::filesystem;
    // This variable names the folder itself, with no "walltune" folder added: /srv/wall gives
    // /srv/wall/walltune.db. The two ways below add one, so XDG_DATA_HOME=/data gives
    // /data/walltune/walltune.db.
    if (const char* dir = std::getenv("WALLTUNE_DATA_DIR"); dir && *dir) return (fs::path(dir) / "walltune.db").string();
    fs::path base;
    // A relative XDG_DATA_HOME is passed over and HOME is used, because the result would otherwise
    // depend on the folder the program was started from.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return (base / "walltune" / "walltune.db").string();
}

std::string StoreTimestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts belong to one moment. A
    // count of 1500041 ms leaves 41 and is written as .041.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. Fixed widths and UTC
    // make the texts sort in the order of time.
    return FormatText("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
}

RunStore::RunStore() = default;

RunStore::~RunStore() { Close(); }

// Can be called at any time, also twice or with nothing open, since closing sets db_ to null. The
// other methods test db_ and give up when it is null.
void RunStore::Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Always returns false, so a method can end in `return q.Run() || Fail(...)`. In `return
// Fail(...)` the message is read before the Transaction in the caller is destroyed, and so before
// its ROLLBACK could replace SQLite's error text.
bool RunStore::Fail(const std::string& what) {
    error_ = db_ ? what + ": " + sqlite3_errmsg(db_) : what;
    return false;
}

// The table name is joined into the SQL because a parameter can only stand for a value; callers
// pass fixed names from this code. It begins no transaction, so the caller must hold one if the
// delete is to stand or fall with what follows. Having nothing to delete is a success.
bool RunStore::DeleteRows(const char* table, std::int64_t run, int id) {
    Statement clear(db_, (std::string("DELETE FROM ") + table + " WHERE run = ?1 AND display = ?2").c_str());
    clear.Bind(1, run).Bind(2, id);
    return clear.Run();
}

// Runs several statements from one text, as the schema steps need, and stops at the first that
// fails. error_ gets SQLite's text alone; Open and OpenReadOnly put the path in front.
bool RunStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message ? message : sqlite3_errmsg(db_);
    // The message is allocated by SQLite and must be freed with its own function, which accepts
    // null.
    sqlite3_free(message);
    return false;
}

// Opens for writing, making the folder and the file if they are missing. Whatever fails, the store
// ends up closed and error_ begins with the folder or the path.
bool RunStore::Open(const std::string& path) {
    Close();
    error_.clear();
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    // A bare file name has no parent folder, and there is then nothing to make. Folders that
    // already exist are no error.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        error_ = folder.string() + ": " + ec.message();
        return false;
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // The handle of a failed open still carries the reason, so the text must be taken before
        // Close.
        Fail(path);
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kStorePatienceMs);
    // WAL, and a commit reaches the disk before it returns: a power cut
    // right after still has it.
    const bool ready = Exec("PRAGMA journal_mode = WAL") && Exec("PRAGMA synchronous = FULL") &&
                       Exec("PRAGMA foreign_keys = ON") && Migrate();
    if (!ready) {
        error_ = path + ": " + error_;
        Close();
        return false;
    }
    return true;
}

// Reads a file without changing its schema. A file at the known step is used directly, a newer one
// is refused, and an older one is copied to memory and migrated there. In this last case the store
// shows the file as it was when copied, not what is written to it later.
bool RunStore::OpenReadOnly(const std::string& path) {
    Close();
    error_.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error_ = path + ": no such file";
        return false;
    }
    sqlite3* file = nullptr;
    int code = OpenForReading(path, &file);
    const std::optional<int> step = code == SQLITE_OK ? SchemaStep(file, &code) : std::nullopt;
    if (!step) {
        // If no handle was made there is no connection to ask, and the text comes from the code
        // alone. Closing null below does nothing.
        error_ = path + ": " + (file ? sqlite3_errmsg(file) : sqlite3_errstr(code));
        sqlite3_close_v2(file);
        return false;
    }
    if (*step > kRunSchemaVersion) {
        error_ = path + ": " + NewerSchemaText(*step);
        sqlite3_close_v2(file);
        return false;
    }
    if (*step == kRunSchemaVersion) {
        db_ = file;
    } else {
        // Older: a copy in memory is brought up to date and read; the file
        // stays as it is until WallTune writes to it.
        sqlite3* copy = nullptr;
        bool copied = sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK;
        if (copied) {
            sqlite3_backup* backup = sqlite3_backup_init(copy, "main", file, "main");
            // -1 copies all pages in a single step, so success is SQLITE_DONE and not SQLITE_OK.
            copied = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
            // The finish stands first in the condition so that it runs even after a failed step;
            // otherwise the backup would stay open on both connections.
            copied = sqlite3_backup_finish(backup) == SQLITE_OK && copied;
        }
        // Backup errors are kept by the destination connection, so the copy is asked first.
        if (!copied) error_ = path + ": " + sqlite3_errmsg(copy ? copy : file);
        sqlite3_close_v2(file);
        // Handed over even when the copy failed, so that Close below frees it. From here on
        // Migrate works on the copy, while the file is already closed.
        db_ = copy;
        if (!copied || !Migrate()) {
            // When the copy failed, error_ already has the path; only Migrate's text still lacks
            // it.
            if (copied) error_ = path + ": " + error_;
            Close();
            return false;
        }
    }
    // Reading only: a write fails rather than go nowhere.
    if (!Exec("PRAGMA query_only = ON")) {
        error_ = path + ": " + error_;
        Close();
        return false;
    }
    return true;
}

// Runs the steps one by one, each in its own transaction: a database at 5 gets entry 5, then entry
// 6, and the next pass finds 7 and returns. An interruption leaves the last completed step in
// place, and the next opening goes on from there.
bool RunStore::Migrate() {
    auto version = [this] { return SchemaStep(db_); };
    // A version that cannot be read compares unequal too, and is dealt with in the loop.
    if (version() == kRunSchemaVersion) return true;  // nothing to write: a read-only file opens too
    for (;;) {
        // Read again inside the write transaction: another program may have
        // brought the file up to date meanwhile.
        Transaction t(db_);
        if (!t.Begun()) return Fail("schema update");
        const std::optional<int> v = version();
        if (!v) return Fail("schema version");
        // Checked before kMigrations is indexed, since a newer version would reach past the end of
        // the list.
        if (*v > kRunSchemaVersion) {
            error_ = NewerSchemaText(*v);
            return false;
        }
        // The open transaction has written nothing at this point, so the rollback on return costs
        // nothing.
        if (*v == kRunSchemaVersion) return true;
        const std::string bump = "PRAGMA user_version = " + std::to_string(*v + 1);
        if (!Exec(kMigrations[*v]) || !Exec(bump.c_str()) || !t.Commit()) return false;
    }
}

// Stores the header's settings but not its id, end, end time or visit target. SQLite assigns the
// id, end_state starts as 'running' by the column's default, and the others stay NULL until EndRun
// and SaveVisitTarget.
std::optional<std::int64_t> RunStore::BeginRun(const RunHeader& h) {
    if (!db_) return std::nullopt;
    Statement q(db_,
                "INSERT INTO runs (started, h_monitors, v_monitors, model_group, model_name, gamma_index, target_gamma, "
                "color_temp_index, color_temp_name, color_temp_code, target_x, target_y, luminance_index, "
                "target_luminance, lut_size, curve_bits, gray_level_count, gain_scale, offset_default, match_window, "
                "balance_window, black_ramp_level, wall_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)");
    const RunTargets& t = h.targets;
    const RunEngineSettings& e = h.engine;
    q.Bind(1, h.started.empty() ? StoreTimestamp() : h.started).Bind(2, h.hMonitors).Bind(3, h.vMonitors);
    q.Bind(4, h.modelGroup).Bind(5, h.modelName).Bind(6, t.gammaIndex).Bind(7, t.targetGamma);
    q.Bind(8, t.colorTempIndex).Bind(9, t.colorTempName).Bind(10, t.colorTempCode).Bind(11, t.targetX);
    q.Bind(12, t.targetY).Bind(13, t.luminanceIndex).Bind(14, t.targetLuminance).Bind(15, e.lutSize);
    q.Bind(16, e.curveBits).Bind(17, e.grayLevelCount).Bind(18, e.gainScale).Bind(19, e.offsetDefault);
    q.Bind(20, e.matchWindow).Bind(21, e.balanceWindow).Bind(22, e.blackRampLevel).Bind(23, h.wallName);
    if (!q.Run()) {
        Fail("a new run");
        return std::nullopt;
    }
    // The INTEGER PRIMARY KEY is the rowid, so this is the new run's id. It must be read before
    // anything else is inserted on this connection.
    return sqlite3_last_insert_rowid(db_);
}

// Overwrites all nine targets and leaves the engine settings as BeginRun stored them. An id that
// no run has changes nothing and still returns true.
bool RunStore::UpdateTargets(std::int64_t run, const RunTargets& t) {
    if (!db_) return false;
    Statement q(db_,
                "UPDATE runs SET gamma_index = ?2, target_gamma = ?3, color_temp_index = ?4, color_temp_name = ?5, "
                "color_temp_code = ?6, target_x = ?7, target_y = ?8, luminance_index = ?9, target_luminance = ?10 "
                "WHERE id = ?1");
    q.Bind(1, run).Bind(2, t.gammaIndex).Bind(3, t.targetGamma).Bind(4, t.colorTempIndex).Bind(5, t.colorTempName);
    q.Bind(6, t.colorTempCode).Bind(7, t.targetX).Bind(8, t.targetY).Bind(9, t.luminanceIndex).Bind(10, t.targetLuminance);
    return q.Run() || Fail("the run's targets");
}

// Replaces all that is stored of one display in the run: readings, trims and results change in one
// transaction, so a reader sees either the old measurement or the new one.
bool RunStore::SaveDisplay(std::int64_t run, const StoredDisplay& d) {
    if (!db_) return false;
    Transaction t(db_);
    if (!t.Begun()) return Fail("a display's results");
    {
        // The trims go as well, since they belong to the measurement being replaced. The block
        // around these statements finalizes them before Commit runs.
        if (!DeleteRows("readings", run, d.id) || !DeleteRows("trims", run, d.id)) return Fail("a display's readings");
        Statement reading(db_,
                          "INSERT INTO readings (run, display, step, x, y, z, taken, raw_x, raw_y, raw_z) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        // Writes a row for every slot, filled or not. The table's CHECK allows steps 0 to 100, so
        // kStoredReadings can be at most 101 without a schema change.
        for (int step = 0; step < kStoredReadings; ++step) {
            const StoredReading& r = d.readings[static_cast<std::size_t>(step)];
            reading.Bind(1, run).Bind(2, d.id).Bind(3, step);
            reading.Bind(4, static_cast<double>(r.X)).Bind(5, static_cast<double>(r.Y)).Bind(6, static_cast<double>(r.Z));
            reading.Bind(7, r.taken);
            if (r.raw) {
                for (int k = 0; k < 3; ++k) reading.Bind(8 + k, static_cast<double>((*r.raw)[static_cast<std::size_t>(k)]));
            }
            if (!reading.Run()) return Fail("a display's readings");
            reading.Reset();
        }
        // REPLACE deletes the old row first, and columns not listed here become NULL. A display
        // measured again thus loses its transmission, backlight, outcome and final settings until
        // they are saved anew.
        Statement results(db_,
                          "INSERT OR REPLACE INTO displays (run, display, measured, table_r, table_g, table_b, gain_r, "
                          "gain_g, gain_b, offset_r, offset_g, offset_b, predicted_peak, reachable_peak, white_y_full, "
                          "white_y_low, meter) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
        results.Bind(1, run).Bind(2, d.id).Bind(3, d.measured.empty() ? StoreTimestamp() : d.measured);
        // The three channels go to consecutive parameters: for c = 2 the table is ?6, the gain ?9
        // and the offset ?12, which are the _b columns.
        for (int c = 0; c < 3; ++c) results.Bind(4 + c, JoinInts(d.tables[static_cast<std::size_t>(c)]));
        for (int c = 0; c < 3; ++c) results.Bind(7 + c, d.gains[static_cast<std::size_t>(c)]);
        for (int c = 0; c < 3; ++c) results.Bind(10 + c, d.offsets[static_cast<std::size_t>(c)]);
        results.Bind(13, d.predictedPeak).Bind(14, d.reachablePeak).Bind(15, d.whiteYFull).Bind(16, d.whiteYLow);
        if (!d.meter.empty()) results.Bind(17, d.meter);
        if (!results.Run()) return Fail("a display's results");
    }
    return t.Commit() || Fail("a display's results");
}

// The display row must exist already, as with the other updates below: for a missing row nothing
// is stored and the result is still true.
bool RunStore::SaveTransmission(std::int64_t run, int id, bool ok, const std::array<int, 3>& gainsSent) {
    if (!db_) return false;
    // Sent again, the display no longer holds what an earlier pass left on it.
    Statement q(db_,
                "UPDATE displays SET transmitted = ?3, sent_r = ?4, sent_g = ?5, sent_b = ?6, final_backlight = NULL, "
                "final_r = NULL, final_g = NULL, final_b = NULL WHERE run = ?1 AND display = ?2");
    q.Bind(1, run).Bind(2, id).Bind(3, ok ? 1 : 0);
    // After a failed transmission the sent gains stay NULL, also replacing those of an earlier
    // success. Displays then reports transmitted as false with no gains, which differs from a
    // display never sent, where transmitted is NULL.
    if (ok) q.Bind(4, gainsSent[0]).Bind(5, gainsSent[1]).Bind(6, gainsSent[2]);
    return q.Run() || Fail("a transmission");
}

// With gains, the backlight counts both as sent and as what the display finally holds, so ?3 is
// used twice. Without gains only the sent value changes and the final settings stay as they were.
// The text is chosen to match, because ?4 to ?6 exist only in the first form.
bool RunStore::SaveBacklight(std::int64_t run, int id, int backlight, const std::optional<std::array<int, 3>>& gains) {
    if (!db_) return false;
    Statement q(db_,
                gains ? "UPDATE displays SET sent_backlight = ?3, final_backlight = ?3, final_r = ?4, final_g = ?5, "
                        "final_b = ?6 WHERE run = ?1 AND display = ?2"
                      : "UPDATE displays SET sent_backlight = ?3 WHERE run = ?1 AND display = ?2");
    q.Bind(1, run).Bind(2, id).Bind(3, backlight);
    if (gains) q.Bind(4, (*gains)[0]).Bind(5, (*gains)[1]).Bind(6, (*gains)[2]);
    return q.Run() || Fail("a backlight");
}

// Leaves the sent values alone, so that what was sent and what the display ended up with can both
// be read back. It makes no transaction of its own because SaveOutcome calls it inside one.
bool RunStore::SaveFinalSettings(std::int64_t run, int id, int backlight, const std::array<int, 3>& gains) {
    if (!db_) return false;
    Statement q(db_,
                "UPDATE displays SET final_backlight = ?3, final_r = ?4, final_g = ?5, final_b = ?6 "
                "WHERE run = ?1 AND display = ?2");
    q.Bind(1, run).Bind(2, id).Bind(3, backlight).Bind(4, gains[0]).Bind(5, gains[1]).Bind(6, gains[2]);
    return q.Run() || Fail("a display's final settings");
}

// Stores the final white reading of a display. Dropping the trims, the settings it holds and the
// reading itself are committed together, so no outcome stands beside settings from another pass.
bool RunStore::SaveOutcome(std::int64_t run, int id, float Y, float x, float y, bool dropTrims,
                           const std::optional<FinalSettings>& holds, const ReadBy& by, const std::string& taken) {
    if (!db_) return false;
    Transaction t(db_);
    if (!t.Begun()) return Fail("an outcome reading");
    if (dropTrims && !DeleteRows("trims", run, id)) return Fail("an outcome reading");
    // SaveFinalSettings has already set error_, so the text is kept and not replaced.
    if (holds && !SaveFinalSettings(run, id, holds->backlight, holds->gains)) return false;
    Statement q(db_,
                "UPDATE displays SET outcome_y = ?3, outcome_cx = ?4, outcome_cy = ?5, outcome_taken = ?6, "
                "outcome_meter = ?7, outcome_raw_y = ?8, outcome_raw_cx = ?9, outcome_raw_cy = ?10 "
                "WHERE run = ?1 AND display = ?2");
    q.Bind(1, run).Bind(2, id).Bind(3, static_cast<double>(Y)).Bind(4, static_cast<double>(x));
    q.Bind(5, static_cast<double>(y)).Bind(6, taken.empty() ? StoreTimestamp() : taken);
    // What is not known is left unbound and so written as NULL, which also clears the meter and
    // raw values of an earlier outcome.
    BindReadBy(q, 7, by);
    if (!q.Run()) return Fail("an outcome reading");
    return t.Commit() || Fail("an outcome reading");
}

bool RunStore::SaveTrimRound(std::int64_t run, int id, const StoredTrimRound& r, const std::string& taken) {
    if (!db_) return false;
    Transaction t(db_);
    if (!t.Begun()) return Fail("a trim reading");
    // Round 0 starts a new trim, so the earlier one is removed first. If that had rounds 0 to 4
    // and the new one ends at 2, rounds 3 and 4 would otherwise remain and look like part of it.
    // Rounds must therefore be saved from 0 upwards; a later round saved twice replaces itself.
    if (r.round == 0 && !DeleteRows("trims", run, id)) return Fail("a trim reading");
    Statement q(db_,
                "INSERT OR REPLACE INTO trims (run, display, round, backlight, gain_r, gain_g, gain_b, y, cx, cy, "
                "limited, taken, meter, raw_y, raw_cx, raw_cy) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
    q.Bind(1, run).Bind(2, id).Bind(3, r.round).Bind(4, r.backlight).Bind(5, r.gains[0]).Bind(6, r.gains[1]);
    q.Bind(7, r.gains[2]).Bind(8, static_cast<double>(r.Y)).Bind(9, static_cast<double>(r.x));
    q.Bind(10, static_cast<double>(r.y)).Bind(11, r.limited ? 1 : 0).Bind(12, taken.empty() ? StoreTimestamp() : taken);
    BindReadBy(q, 13, r.by);
    if (!q.Run()) return Fail("a trim reading");
    return t.Commit() || Fail("a trim reading");
}

// Writes an end time with whatever state is given, and a second call overwrites the first. Only
// runs ended as completed are found by LatestCompletedRun.
bool RunStore::EndRun(std::int64_t run, RunEnd end, const std::string& ended) {
    if (!db_) return false;
    Statement q(db_, "UPDATE runs SET end_state = ?2, ended = ?3 WHERE id = ?1");
    q.Bind(1, run).Bind(2, std::string(RunEndName(end))).Bind(3, ended.empty() ? StoreTimestamp() : ended);
    return q.Run() || Fail("the end of a run");
}

// Changes how long a call waits for another program's lock, until the next Open sets
// kStorePatienceMs again. Zero or less means no waiting.
void RunStore::SetPatience(int ms) {
    if (db_) sqlite3_busy_timeout(db_, ms);
}

// Overwrites the whole database of this store with that of the source. The schema version is
// copied along with the tables, and Migrate is not run afterwards.
bool RunStore::CopyFrom(RunStore& source) {
    if (!db_ || !source.db_) return false;
    sqlite3_backup* copy = sqlite3_backup_init(db_, "main", source.db_, "main");
    if (!copy) return Fail("a copy of the runs");
    const int stepped = sqlite3_backup_step(copy, -1);
    // Must follow even a failed step, to release the copy. Errors are kept by the destination,
    // which is why Fail can read them from db_.
    const int finished = sqlite3_backup_finish(copy);
    return (stepped == SQLITE_DONE && finished == SQLITE_OK) || Fail("a copy of the runs");
}

// Newest first, by id and not by the start time, which the caller of BeginRun may supply.
std::vector<RunHeader> RunStore::Runs() {
    std::vector<RunHeader> runs;
    if (!db_) return runs;
    Statement q(db_, (std::string("SELECT ") + kRunColumns + " FROM runs r ORDER BY r.id DESC").c_str());
    while (q.Step() == SQLITE_ROW) runs.push_back(ReadHeader(q));
    return runs;
}

std::optional<RunHeader> RunStore::Run(std::int64_t id) {
    if (!db_) return std::nullopt;
    Statement q(db_, (std::string("SELECT ") + kRunColumns + " FROM runs r WHERE r.id = ?1").c_str());
    q.Bind(1, id);
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    return ReadHeader(q);
}

std::optional<RunHeader> RunStore::LatestRun(int hMonitors, int vMonitors, int modelGroup, const std::string& wallName) {
    return NewestRun(hMonitors, vMonitors, modelGroup, wallName, false);
}

std::optional<RunHeader> RunStore::LatestCompletedRun(int hMonitors, int vMonitors, int modelGroup,
                                                     const std::string& wallName) {
    return NewestRun(hMonitors, vMonitors, modelGroup, wallName, true);
}

// The highest id wins among the runs of the same wall size, model group and exact wall name. With
// ?5 = 0 the test of the end state always holds, so abandoned and running ones count too. The
// index runs_by_wall has the same columns in this order, with the id last.
std::optional<RunHeader> RunStore::NewestRun(int hMonitors, int vMonitors, int modelGroup, const std::string& wallName,
                                             bool completed) {
    if (!db_) return std::nullopt;
    Statement q(db_, (std::string("SELECT ") + kRunColumns +
                      " FROM runs r WHERE r.h_monitors = ?1 AND r.v_monitors = ?2 AND r.model_group = ?3 "
                      "AND r.wall_name = ?4 AND (?5 = 0 OR r.end_state = 'completed') ORDER BY r.id DESC LIMIT 1")
                         .c_str());
    q.Bind(1, hMonitors).Bind(2, vMonitors).Bind(3, modelGroup).Bind(4, wallName).Bind(5, completed ? 1 : 0);
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    return ReadHeader(q);
}

bool RunStore::SaveVisitTarget(std::int64_t run, double luminance) {
    if (!db_) return false;
    Statement q(db_, "UPDATE runs SET visit_target = ?2 WHERE id = ?1");
    q.Bind(1, run).Bind(2, luminance);
    return q.Run() || Fail("the run's target luminance");
}

// The key is run, warm-up and seconds: a second reading at the same second replaces the first. The
// time taken is stored as the caller gives it.
bool RunStore::SaveWarmUpReading(std::int64_t run, int warmUp, const WarmUpPoint& point) {
    if (!db_) return false;
    Statement q(db_, "INSERT OR REPLACE INTO warm_ups (run, warm_up, seconds, y, taken) VALUES (?1, ?2, ?3, ?4, ?5)");
    q.Bind(1, run).Bind(2, warmUp).Bind(3, point.seconds).Bind(4, point.Y).Bind(5, point.taken);
    return q.Run() || Fail("a warm-up reading");
}

int RunStore::LastWarmUp(std::int64_t run) {
    if (!db_) return 0;
    // max over no rows is NULL, and coalesce turns it into 0. As 0 also stands for none, a warm-up
    // numbered 0 could not be told from no warm-up.
    Statement q(db_, "SELECT coalesce(max(warm_up), 0) FROM warm_ups WHERE run = ?1");
    q.Bind(1, run);
    return q.Step() == SQLITE_ROW ? q.Int(0) : 0;
}

// Gives one list per warm-up, each in order of seconds. The position in the result is not the
// stored number: warm-ups 1 and 3 come back at 0 and 1.
std::vector<std::vector<WarmUpPoint>> RunStore::WarmUps(std::int64_t run) {
    std::vector<std::vector<WarmUpPoint>> warmUps;
    if (!db_) return warmUps;
    Statement q(db_, "SELECT warm_up, seconds, y, taken FROM warm_ups WHERE run = ?1 ORDER BY warm_up, seconds");
    q.Bind(1, run);
    int current = 0;
    while (q.Step() == SQLITE_ROW) {
        // A changed number starts a new list; the rows are sorted by it, so each warm-up comes in
        // one piece. The test for an empty result is needed because a first warm-up numbered 0
        // would equal the initial value of `current`.
        if (warmUps.empty() || q.Int(0) != current) {
            current = q.Int(0);
            warmUps.emplace_back();
        }
        warmUps.back().push_back({q.Double(1), q.Double(2), q.Text(3)});
    }
    return warmUps;
}

// Adds a row each time and replaces none, so earlier matches of the same pair are kept and
// LatestMeterMatch takes the newest.
bool RunStore::SaveMeterMatch(const MeterMatch& match) {
    if (!db_) return false;
    Statement q(db_,
                "INSERT INTO meter_matches (meter, reference, m11, m12, m13, m21, m22, m23, m31, m32, m33, "
                "white_delta_e, matched, display) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    q.Bind(1, match.meter).Bind(2, match.reference);
    // The matrix is stored row by row: k = 5 goes to ?8, which is m23. LatestMeterMatch reads the
    // same element from column 7, as columns count from 0.
    for (int k = 0; k < 9; ++k) q.Bind(3 + k, match.matrix[static_cast<std::size_t>(k)]);
    q.Bind(12, match.whiteDeltaE).Bind(13, match.matched).Bind(14, match.display);
    return q.Run() || Fail("a meter match");
}

// The pair has a direction: a match of A to reference B is not found when asking for B to A.
std::optional<MeterMatch> RunStore::LatestMeterMatch(const std::string& meter, const std::string& reference) {
    if (!db_) return std::nullopt;
    Statement q(db_,
                "SELECT meter, reference, m11, m12, m13, m21, m22, m23, m31, m32, m33, white_delta_e, matched, display "
                "FROM meter_matches WHERE meter = ?1 AND reference = ?2 ORDER BY id DESC LIMIT 1");
    q.Bind(1, meter).Bind(2, reference);
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    MeterMatch match;
    match.meter = q.Text(0);
    match.reference = q.Text(1);
    for (int k = 0; k < 9; ++k) match.matrix[static_cast<std::size_t>(k)] = q.Double(2 + k);
    match.whiteDeltaE = q.Double(11);
    match.matched = q.Text(12);
    match.display = q.Int(13);
    return match;
}

std::vector<std::string> RunStore::WallNamesIn(const std::string& path) {
    // Read only: a page that lists the names changes nothing in the file.
    RunStore store;
    // A file that cannot be opened gives the same empty list as one without names. The store
    // closes the file when it goes out of scope.
    return store.OpenReadOnly(path) ? store.WallNames() : std::vector<std::string>{};
}

std::vector<std::string> RunStore::WallNames() {
    std::vector<std::string> names;
    if (!db_) return names;
    // Each name appears once, placed by its newest run: with runs 1 "A", 2 "B" and 3 "A" the order
    // is A, B.
    Statement q(db_, "SELECT wall_name FROM runs WHERE wall_name <> '' GROUP BY wall_name ORDER BY max(id) DESC");
    while (q.Step() == SQLITE_ROW) names.push_back(q.Text(0));
    return names;
}

// Builds the displays from three queries: first their rows, then the readings and the trims are
// sorted into them. All three are ordered by display, so each merge goes through the list once
// instead of searching it for every row.
std::vector<StoredDisplay> RunStore::Displays(std::int64_t run) {
    std::vector<StoredDisplay> displays;
    if (!db_) return displays;
    Statement q(db_,
                "SELECT display, measured, table_r, table_g, table_b, gain_r, gain_g, gain_b, offset_r, offset_g, "
                "offset_b, predicted_peak, reachable_peak, white_y_full, white_y_low, transmitted, sent_r, sent_g, "
                "sent_b, sent_backlight, outcome_y, outcome_cx, outcome_cy, coalesce(outcome_taken, ''), "
                "final_backlight, final_r, final_g, final_b, coalesce(meter, ''), coalesce(outcome_meter, ''), "
                "outcome_raw_y, outcome_raw_cx, outcome_raw_cy FROM displays WHERE run = ?1 ORDER BY display");
    q.Bind(1, run);
    while (q.Step() == SQLITE_ROW) {
        StoredDisplay d;
        d.id = q.Int(0);
        d.measured = q.Text(1);
        for (int c = 0; c < 3; ++c) d.tables[static_cast<std::size_t>(c)] = SplitInts(q.Text(2 + c));
        for (int c = 0; c < 3; ++c) d.gains[static_cast<std::size_t>(c)] = q.Int(5 + c);
        for (int c = 0; c < 3; ++c) d.offsets[static_cast<std::size_t>(c)] = q.Int(8 + c);
        d.predictedPeak = q.Double(11);
        d.reachablePeak = q.Double(12);
        d.whiteYFull = q.Double(13);
        d.whiteYLow = q.Double(14);
        if (!q.Null(15)) d.transmitted = q.Int(15) != 0;
        // One column decides for all three gains, since SaveTransmission writes them together. The
        // outcome and the final settings are tested in the same way.
        if (!q.Null(16)) d.gainsSent = std::array<int, 3>{q.Int(16), q.Int(17), q.Int(18)};
        if (!q.Null(19)) d.backlightSent = q.Int(19);
        if (!q.Null(20)) {
            d.outcome = std::array<float, 3>{static_cast<float>(q.Double(20)), static_cast<float>(q.Double(21)),
                                             static_cast<float>(q.Double(22))};
        }
        d.outcomeTaken = q.Text(23);
        if (!q.Null(24)) d.finalSettings = FinalSettings{q.Int(24), {q.Int(25), q.Int(26), q.Int(27)}};
        d.meter = q.Text(28);
        d.outcomeBy = ReadByAt(q, 29);
        displays.push_back(std::move(d));
    }
    Statement r(db_,
                "SELECT display, step, x, y, z, taken, raw_x, raw_y, raw_z FROM readings WHERE run = ?1 "
                "ORDER BY display, step");
    r.Bind(1, run);
    std::size_t at = 0;
    while (r.Step() == SQLITE_ROW) {
        const int id = r.Int(0), step = r.Int(1);
        while (at < displays.size() && displays[at].id < id) ++at;
        // A row whose display is not in the list is passed over while `at` stays: with displays 1
        // and 3, a reading of display 2 moves `at` to 3 and is skipped, and the next one of 3
        // fits. The step is tested because it indexes a fixed array.
        if (at == displays.size() || displays[at].id != id || step < 0 || step >= kStoredReadings) continue;
        StoredReading& reading = displays[at].readings[static_cast<std::size_t>(step)];
        reading = {static_cast<float>(r.Double(2)), static_cast<float>(r.Double(3)), static_cast<float>(r.Double(4)),
                   r.Text(5), std::nullopt};
        if (!r.Null(6)) {
            reading.raw = std::array<float, 3>{static_cast<float>(r.Double(6)), static_cast<float>(r.Double(7)),
                                               static_cast<float>(r.Double(8))};
        }
    }
    Statement t(db_,
                "SELECT display, round, backlight, gain_r, gain_g, gain_b, y, cx, cy, limited, coalesce(meter, ''), "
                "raw_y, raw_cx, raw_cy FROM trims WHERE run = ?1 ORDER BY display, round");
    t.Bind(1, run);
    // The trims start again from the lowest display, so the search must too; otherwise only the
    // last displays would get theirs.
    at = 0;
    while (t.Step() == SQLITE_ROW) {
        const int id = t.Int(0);
        while (at < displays.size() && displays[at].id < id) ++at;
        if (at == displays.size() || displays[at].id != id) continue;
        // Filled by position, so the order must match the members of StoredTrimRound. The query
        // sorts by round, which leaves trimRounds in that order.
        displays[at].trimRounds.push_back({t.Int(1), t.Int(2), {t.Int(3), t.Int(4), t.Int(5)},
                                           static_cast<float>(t.Double(6)), static_cast<float>(t.Double(7)),
                                           static_cast<float>(t.Double(8)), t.Int(9) != 0, ReadByAt(t, 10)});
    }
    return displays;
}

const char* DatabaseStateName(DatabaseState state) {
    switch (state) {
    case DatabaseState::kMissing: return "missing";
    case DatabaseState::kUnreadable: return "unreadable";
    case DatabaseState::kNotADatabase: return "not_a_database";
    case DatabaseState::kDamaged: return "damaged";
    case DatabaseState::kNewer: return "newer";
    case DatabaseState::kEmpty: return "empty";
    case DatabaseState::kOlder: return "older";
    case DatabaseState::kSound: break;
    }
    return "sound";
}

// Missing, empty and older files count as usable because Open can make or migrate them. Whether
// the place can be written to is not part of this; that is in notWritable.
bool DatabaseCheck::Usable() const {
    return state == DatabaseState::kMissing || state == DatabaseState::kEmpty || state == DatabaseState::kOlder ||
           state == DatabaseState::kSound;
}

// Gives the most telling reason first: a full disk, then a read-only file system, then missing
// rights. For an existing file that is writable in a folder that is not, it says "this user may
// not make files in its folder"; this matters because SQLite puts its -wal and -shm files there.
// An empty text means no problem was found.
std::string WriteProblem(bool exists, int fileError, int folderError, std::uint64_t freeBytes) {
    auto full = [](int error) { return error == ENOSPC || error == EDQUOT; };
    if (full(fileError) || full(folderError)) return "the disk is full";
    if (fileError == EROFS || folderError == EROFS) return "its file system is read-only";
    if (fileError) return "this user may not write the file";
    if (folderError) return exists ? "this user may not make files in its folder" : "its folder cannot be made";
    // Comes last, since making an empty file can succeed on a disk that has too little room for
    // the database.
    if (freeBytes < kDatabaseMinFreeBytes) return "the disk is full";
    return {};
}

namespace {

// The errno of making (and removing again) a file in `folder`; 0 when it
// could be made. Permissions alone do not tell: root may write where a file
// system refuses.
int FolderWriteError(const std::filesystem::path& folder) {
    // mkostemp replaces the six X in place, so the string must be writable, and afterwards it
    // holds the real name that is needed to remove the file.
    std::string probe = (folder / ".walltune-check-XXXXXX").string();
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return 0;
}

// The database's folder, or for a database not there yet the nearest of
// its folders that is; empty when one in the way is not a folder.
std::filesystem::path NearestFolder(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // For /data/a/b/walltune.db with only /data there, the loop tries /data/a/b, then /data/a, and
    // returns /data.
    fs::path folder = fs::absolute(path, ec).parent_path();
    while (!folder.empty()) {
        const fs::file_status status = fs::status(folder, ec);
        if (fs::is_directory(status)) return folder;
        // Something that exists but is no folder blocks the path. The test for the root ends the
        // climb, because the root's parent is the root itself.
        if (fs::exists(status) || folder == folder.root_path()) return {};
        folder = folder.parent_path();
    }
    return folder;
}

}  // namespace

// Settles the state from the cheapest test to the dearest: stat, file type, size, schema version
// and only then the quick check. The question of writing is answered separately at the end, so a
// sound database can still come with a reason in notWritable.
DatabaseCheck CheckDatabase(const std::string& path) {
    DatabaseCheck c;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    const int statError = exists ? 0 : errno;
    // ENOENT and ENOTDIR mean that nothing is there, which ends as missing. Any other error, such
    // as a folder that may not be searched, says nothing about the file itself.
    if (!exists && statError != ENOENT && statError != ENOTDIR) {
        c.state = DatabaseState::kUnreadable;
        c.problem = std::strerror(statError);
    } else if (exists && !S_ISREG(info.st_mode)) {
        c.state = DatabaseState::kNotADatabase;
        c.problem = "not a regular file";
    } else if (exists && info.st_size == 0) {
        c.state = DatabaseState::kEmpty;  // SQLite takes it for a new database
    } else if (exists) {
        sqlite3* db = nullptr;
        int code = OpenForReading(path, &db);
        const std::optional<int> step = code == SQLITE_OK ? SchemaStep(db, &code) : std::nullopt;
        std::string verdict;
        if (step) {
            c.schema = *step;
            // The first thing the quick check finds, or "ok".
            sqlite3_stmt* q = nullptr;
            code = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &q, nullptr);
            if (code == SQLITE_OK && (code = sqlite3_step(q)) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(q, 0);
                verdict = text ? reinterpret_cast<const char*>(text) : "";
                // A row is the expected result and no error, so the code is put back before the
                // test below.
                code = SQLITE_OK;
            }
            sqlite3_finalize(q);
        }
        if (code != SQLITE_OK) {
            // The low byte of an extended result code is its primary code: SQLITE_CORRUPT_VTAB,
            // 267, gives 11, which is SQLITE_CORRUPT.
            const int primary = code & 0xFF;
            c.state = primary == SQLITE_NOTADB  ? DatabaseState::kNotADatabase
                      : primary == SQLITE_CORRUPT ? DatabaseState::kDamaged
                                                  : DatabaseState::kUnreadable;
            // "file is not a database" tells no more than the state.
            if (c.state != DatabaseState::kNotADatabase) c.problem = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
        } else if (verdict != "ok") {
            c.state = DatabaseState::kDamaged;
            c.problem = verdict.substr(0, verdict.find('\n'));
        } else {
            // The order counts, as step 0 is also below the known step: it means that no schema
            // step has run, and is reported as empty. With 7 known, 9 is newer, 4 older and 7
            // sound.
            c.state = c.schema > kRunSchemaVersion   ? DatabaseState::kNewer
                      : c.schema == 0                ? DatabaseState::kEmpty
                      : c.schema < kRunSchemaVersion ? DatabaseState::kOlder
                                                     : DatabaseState::kSound;
        }
        // Only now, as the error text above is read from this connection. After a failed open it
        // may be null, which is allowed.
        sqlite3_close_v2(db);
    } else {
        c.state = DatabaseState::kMissing;
    }

    // Whether it can be written: asked of the file once no connection of
    // ours holds it, then tried in its folder.
    const int fileError = exists && ::access(path.c_str(), W_OK) != 0 ? errno : 0;
    const std::filesystem::path folder = NearestFolder(path);
    // Without a usable folder the error is ENOTDIR, which WriteProblem turns into "its folder
    // cannot be made" for a file not there yet.
    const int folderError = folder.empty() ? ENOTDIR : FolderWriteError(folder);
    struct statvfs space {};
    if (!folder.empty() && ::statvfs(folder.c_str(), &space) == 0) {
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of
        // 4096 bytes give 4096000. Both are widened first, so the product cannot overflow a 32-bit
        // type.
        c.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
    }
    c.notWritable = WriteProblem(exists, fileError, folderError, c.freeBytes);
    return c;
}

}  // namespace walltune
