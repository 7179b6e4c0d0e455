// Reading a stored run back: the runs database is a file anyone can edit, so
// every column may hold anything (NULL, text in a number's place, huge or
// negative numbers, odd blobs). The store is filled with rows whose values
// come from the fuzz input and read back; nothing may crash or overflow.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/store/run_store.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Takes the fuzz input a piece at a time.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int64_t Int() {
        std::int64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
        return v;
    }
    std::string Bytes(std::size_t most) {
        const std::size_t n = std::min<std::size_t>(Byte() % (most + 1), size_ - std::min(at_, size_));
        std::string s(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// One value of any kind, small numbers (run and display IDs) most often.
void BindValue(sqlite3_stmt* statement, int column, Input& in) {
    switch (in.Byte() % 8) {
    case 0: sqlite3_bind_null(statement, column); break;
    case 1: sqlite3_bind_int64(statement, column, in.Int()); break;
    case 2: {
        const std::int64_t bits = in.Int();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        sqlite3_bind_double(statement, column, v);
        break;
    }
    case 3: {
        const std::string text = in.Bytes(40);
        sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case 4: {
        const std::string blob = in.Bytes(64);
        sqlite3_bind_blob(statement, column, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    default: sqlite3_bind_int64(statement, column, in.Byte() % 6); break;
    }
}

std::vector<std::string> Columns(sqlite3* db, const std::string& table) {
    std::vector<std::string> names;
    sqlite3_stmt* info = nullptr;
    Check(sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &info, nullptr) == SQLITE_OK);
    while (sqlite3_step(info) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    sqlite3_finalize(info);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/walltune-fuzz-runs-" + std::to_string(::getpid()) + ".db";
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    {
        walltune::RunStore store;
        Check(store.Open(path));
    }
    // Rows of any content, straight into the file.
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK);
    sqlite3_exec(db, "PRAGMA ignore_check_constraints = ON; PRAGMA foreign_keys = OFF; BEGIN", nullptr, nullptr, nullptr);
    Input in(data, size);
    const char* tables[] = {"runs", "readings", "displays", "trims"};
    while (!in.Empty()) {
        const std::string table = tables[in.Byte() % 4];
        const std::vector<std::string> columns = Columns(db, table);
        std::string sql = "INSERT OR REPLACE INTO " + table + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + columns[i];
        sql += ") VALUES (";
        for (std::size_t i = 0; i < columns.size(); ++i) sql += i ? ",?" : "?";
        sql += ")";
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK);
        for (std::size_t i = 0; i < columns.size(); ++i) BindValue(insert, static_cast<int>(i) + 1, in);
        sqlite3_step(insert);  // a row the schema refuses is simply not there
        sqlite3_finalize(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    walltune::RunStore store;
    if (!store.Open(path)) return 0;
    for (const walltune::RunHeader& run : store.Runs()) {
        store.Run(run.id);
        for (const walltune::StoredDisplay& display : store.Displays(run.id)) {
            for (const auto& table : display.tables) Check(table.size() <= 4096);
            Check(display.trimRounds.size() <= 1024);
        }
        store.LatestRun(run.hMonitors, run.vMonitors, run.modelGroup, run.wallName);
    }
    return 0;
}
