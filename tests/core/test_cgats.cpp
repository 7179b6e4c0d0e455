// A run's readings as CGATS.17 files: read back with a small reader of the
// format's grammar, every number against what the runs database holds, the
// file against the format's rules, and walltune-ctl's export and its exit
// codes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/run/calibration_run.h"
#include "app/record/cgats.h"
#include "app/store/run_store.h"
#include "platform/number_text.h"
#include "platform/version.h"
#include "test_support.h"

using namespace walltune;

namespace {

// ---------------------------------------------------------------------------
// A small reader of the CGATS.17 text grammar: the identifier line, then
// keyword lines ("NAME value", a value with blanks in double quotes),
// KEYWORD "NAME" declarations, comments from '#', the field names between
// BEGIN_DATA_FORMAT and END_DATA_FORMAT, the sets between BEGIN_DATA and
// END_DATA, one a line.

struct CgatsFile {
    std::string identifier;
    std::map<std::string, std::string> keywords;  // values without their quotes
    std::vector<std::string> declared;            // by KEYWORD, in order
    std::vector<std::string> comments;
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> sets;
    std::map<std::string, int> lineOf;  // each keyword, declaration and marker: its line (1 = the first)
    std::vector<std::string> errors;    // what breaks the grammar
};

struct Token {
    std::string text;
    bool quoted = false;
};

// One line's tokens; a comment goes to `comment`.
std::vector<Token> Tokens(const std::string& line, std::string* comment, std::string* error) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            *comment = line.substr(i + 1);
            break;
        } else if (c == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                *error = "a string without its closing quote";
                break;
            }
            tokens.push_back({line.substr(i + 1, end - i - 1), true});
            i = end + 1;
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') *error = "text right after a string";
        } else {
            const std::size_t end = line.find_first_of(" \t\r\"#", i);
            tokens.push_back({line.substr(i, end == std::string::npos ? std::string::npos : end - i), false});
            i = end == std::string::npos ? line.size() : end;
        }
    }
    return tokens;
}

bool IsName(const std::string& text) {
    return std::regex_match(text, std::regex("[A-Z][A-Z0-9_]*"));
}

CgatsFile ReadCgats(const std::string& text) {
    CgatsFile f;
    enum class Part { kHeader, kFormat, kData, kDone } part = Part::kHeader;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) { f.errors.push_back(FormatText("line %d: ", number) + what); };
    while (std::getline(in, line)) {
        ++number;
        if (number == 1) {
            f.identifier = line;
            if (!IsName(line.substr(0, line.find('.'))) || line.find_first_of(" \t\"") != std::string::npos) {
                fail("no identifier on the first line");
            }
            continue;
        }
        std::string comment, error;
        const std::vector<Token> tokens = Tokens(line, &comment, &error);
        if (!error.empty()) fail(error);
        if (tokens.empty()) {
            if (!comment.empty()) f.comments.push_back(comment);
            continue;
        }
        const std::string& first = tokens[0].text;
        const bool marker = !tokens[0].quoted && tokens.size() == 1;
        switch (part) {
        case Part::kHeader:
            if (first == "BEGIN_DATA_FORMAT" && marker) {
                f.lineOf[first] = number;
                part = Part::kFormat;
            } else if (first == "BEGIN_DATA" && marker) {
                f.lineOf[first] = number;
                part = Part::kData;
            } else if (first == "KEYWORD") {
                if (tokens.size() != 2 || !tokens[1].quoted || !IsName(tokens[1].text)) {
                    fail("KEYWORD takes one quoted name");
                } else {
                    f.declared.push_back(tokens[1].text);
                    f.lineOf["KEYWORD " + tokens[1].text] = number;
                }
            } else if (tokens[0].quoted || !IsName(first) || tokens.size() != 2) {
                fail("not a keyword and its value: " + line);
            } else if (f.keywords.count(first)) {
                fail("a second " + first);
            } else {
                f.keywords[first] = tokens[1].text;
                f.lineOf[first] = number;
            }
            break;
        case Part::kFormat:
            for (const Token& t : tokens) {
                if (t.text == "END_DATA_FORMAT" && !t.quoted) {
                    f.lineOf[t.text] = number;
                    part = Part::kHeader;
                } else if (part != Part::kFormat || t.quoted || !IsName(t.text)) {
                    fail("not a field name: " + t.text);
                } else {
                    f.fields.push_back(t.text);
                }
            }
            break;
        case Part::kData:
            if (first == "END_DATA" && marker) {
                f.lineOf[first] = number;
                part = Part::kDone;
                break;
            }
            f.sets.emplace_back();
            for (const Token& t : tokens) f.sets.back().push_back(t.text);
            break;
        case Part::kDone:
            fail("more after END_DATA: " + line);
            break;
        }
    }
    if (part != Part::kDone) f.errors.push_back("no END_DATA");
    return f;
}

// The keywords and fields of the standard this file uses; any other must be
// declared by KEYWORD before it is used.
const std::vector<std::string> kStandardKeywords = {"ORIGINATOR", "DESCRIPTOR", "CREATED", "INSTRUMENTATION",
                                                    "NUMBER_OF_FIELDS", "NUMBER_OF_SETS"};
const std::vector<std::string> kStandardFields = {"SAMPLE_ID", "SAMPLE_NAME", "RGB_R", "RGB_G", "RGB_B",
                                                  "XYZ_X", "XYZ_Y", "XYZ_Z"};

bool Among(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<long> Count(const CgatsFile& f, const char* keyword) {
    const auto k = f.keywords.find(keyword);
    if (k == f.keywords.end() || !std::regex_match(k->second, std::regex("[0-9]+"))) return std::nullopt;
    return std::stol(k->second);
}

// The format's rules, as far as a file of one table goes.
void ExpectFollowsTheFormat(const CgatsFile& f) {
    for (const std::string& e : f.errors) ADD_FAILURE() << e;
    EXPECT_EQ(f.identifier, "CGATS.17");
    for (const std::string& k : kStandardKeywords) EXPECT_TRUE(f.keywords.count(k)) << "no " << k;
    for (const auto& [name, value] : f.keywords) {
        if (Among(kStandardKeywords, name)) continue;
        EXPECT_TRUE(Among(f.declared, name) && f.lineOf.at("KEYWORD " + name) < f.lineOf.at(name)) << name << " is not declared";
    }
    for (const std::string& field : f.fields) {
        if (Among(kStandardFields, field)) continue;
        EXPECT_TRUE(Among(f.declared, field) && f.lineOf.at("KEYWORD " + field) < f.lineOf.at("BEGIN_DATA_FORMAT"))
            << field << " is not declared";
    }
    EXPECT_EQ(Count(f, "NUMBER_OF_FIELDS"), static_cast<long>(f.fields.size()));
    EXPECT_EQ(Count(f, "NUMBER_OF_SETS"), static_cast<long>(f.sets.size()));
    const char* order[] = {"NUMBER_OF_FIELDS", "BEGIN_DATA_FORMAT", "END_DATA_FORMAT", "BEGIN_DATA", "END_DATA"};
    for (const char* m : order) ASSERT_TRUE(f.lineOf.count(m)) << "no " << m;
    for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(f.lineOf.at(order[i - 1]), f.lineOf.at(order[i]));
    ASSERT_TRUE(f.lineOf.count("NUMBER_OF_SETS"));
    EXPECT_LT(f.lineOf.at("NUMBER_OF_SETS"), f.lineOf.at("BEGIN_DATA"));
    for (std::size_t s = 0; s < f.sets.size(); ++s) {
        ASSERT_EQ(f.sets[s].size(), f.fields.size()) << "set " << s + 1;
        // SAMPLE_ID names each set once: they are counted from 1.
        EXPECT_EQ(f.sets[s][0], std::to_string(s + 1));
    }
}

// A field's values, by name.
std::vector<std::string> Column(const CgatsFile& f, const std::string& field) {
    const auto at = std::find(f.fields.begin(), f.fields.end(), field);
    if (at == f.fields.end()) return {};
    std::vector<std::string> values;
    for (const auto& set : f.sets) values.push_back(set[static_cast<std::size_t>(at - f.fields.begin())]);
    return values;
}

// A number as the file writes it: a plain decimal (an exponent would read as
// a name to some readers), the same under every locale.
std::optional<double> Plain(const std::string& text) {
    if (!std::regex_match(text, std::regex("-?[0-9]+(\\.[0-9]+)?"))) return std::nullopt;
    return ParseNumber(text);
}

// ---------------------------------------------------------------------------
// What the rows must hold, from what was stored.

struct ExpectedRow {
    int display = 0;
    std::string name;
    int r = 0, g = 0, b = 0;
    float X = 0.0f, Y = 0.0f, Z = 0.0f;
    bool exact = true;  // the stored readings to the last bit; the outcome, converted, to the float's precision
};

std::vector<ExpectedRow> RowsOf(const StoredDisplay& d, bool outcome) {
    std::vector<ExpectedRow> rows;
    for (int step = 0; step < kStoredReadings; ++step) {
        const std::uint32_t c = PatternColour(step);
        const StoredReading& r = d.readings[static_cast<std::size_t>(step)];
        rows.push_back({d.id, "STEP_" + std::to_string(step), static_cast<int>(c & 0xff), static_cast<int>((c >> 8) & 0xff),
                        static_cast<int>((c >> 16) & 0xff), r.X, r.Y, r.Z, true});
    }
    if (outcome && d.outcome) {
        const double Y = (*d.outcome)[0], x = (*d.outcome)[1], y = (*d.outcome)[2];
        rows.push_back({d.id, "OUTCOME", 255, 255, 255, static_cast<float>(x * Y / y), static_cast<float>(Y),
                        static_cast<float>((1 - x - y) * Y / y), false});
    }
    return rows;
}

// Every set against its row: the display, the name, the drive levels and X, Y, Z.
void ExpectSets(const CgatsFile& f, const std::vector<ExpectedRow>& rows, bool displayColumn) {
    ASSERT_EQ(f.sets.size(), rows.size());
    const auto ids = Column(f, "DISPLAY_ID"), names = Column(f, "SAMPLE_NAME");
    const std::vector<std::vector<std::string>> rgb = {Column(f, "RGB_R"), Column(f, "RGB_G"), Column(f, "RGB_B")};
    const std::vector<std::vector<std::string>> xyz = {Column(f, "XYZ_X"), Column(f, "XYZ_Y"), Column(f, "XYZ_Z")};
    ASSERT_EQ(ids.size(), displayColumn ? rows.size() : 0u);
    ASSERT_EQ(names.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExpectedRow& row = rows[i];
        SCOPED_TRACE(FormatText("set %zu: monitor %d %s", i + 1, row.display, row.name.c_str()));
        if (displayColumn) {
            EXPECT_EQ(Plain(ids[i]), row.display);
        }
        EXPECT_EQ(names[i], row.name);
        const int levels[3] = {row.r, row.g, row.b};
        const float wanted[3] = {row.X, row.Y, row.Z};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Plain(rgb[k][i]), levels[k]) << rgb[k][i];
            const auto value = Plain(xyz[k][i]);
            ASSERT_TRUE(value) << xyz[k][i];
            if (row.exact) {
                EXPECT_EQ(static_cast<float>(*value), wanted[k]) << xyz[k][i];
            } else {
                EXPECT_FLOAT_EQ(static_cast<float>(*value), wanted[k]) << xyz[k][i];
            }
        }
    }
}

bool AnyComment(const CgatsFile& f, const std::string& part) {
    return std::any_of(f.comments.begin(), f.comments.end(), [&](const std::string& c) { return c.find(part) != std::string::npos; });
}

testsupport::ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), WALLTUNE_CTL_PATH);
    return testsupport::RunProcess(args);
}

// A stored run of a 2x2 wall with monitors 1 and 3 measured by two meters,
// the first with an outcome read by a third; and a run with nothing measured.
class CtlCgats : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(dir);
        RunStore store;
        ASSERT_TRUE(store.Open(RunDatabasePath())) << store.LastError();
        RunHeader header;
        header.hMonitors = 2;
        header.vMonitors = 2;
        header.modelName = "KX410";
        header.wallName = "Lobby \"East\"";
        header.started = "2026-03-02T10:00:00.000Z";
        header.targets = {1, 2.4, 2, "WARM", 6, 0.313, 0.329, 0, 0};
        const auto id = store.BeginRun(header);
        ASSERT_TRUE(id) << store.LastError();
        run = *id;
        first = Display(1, "A1234", "2026-03-02T10:15:00.250Z", 0.0f);
        third = Display(3, "B5678", "2026-03-02T10:21:30.500Z", 1000.0f);
        ASSERT_TRUE(store.SaveDisplay(run, first)) << store.LastError();
        ASSERT_TRUE(store.SaveDisplay(run, third)) << store.LastError();
        const ReadBy by{"C9012", std::array<float, 3>{351.25f, 0.31377f, 0.32812f}};
        ASSERT_TRUE(store.SaveOutcome(run, 1, 349.87f, 0.31301f, 0.32899f, true, FinalSettings{87, {127, 120, 118}}, by));
        first.outcome = std::array<float, 3>{349.87f, 0.31301f, 0.32899f};
        const auto empty = store.BeginRun(header);
        ASSERT_TRUE(empty);
        emptyRun = *empty;
    }

    // Readings no two of which are alike, of awkward floats: tiny, negative
    // (a matched meter near black), large, with no short decimal.
    static StoredDisplay Display(int id, const char* meter, const char* measured, float offset) {
        StoredDisplay d;
        d.id = id;
        d.measured = measured;
        d.meter = meter;
        for (int k = 0; k < kStoredReadings; ++k) {
            const float f = static_cast<float>(k);
            d.readings[static_cast<std::size_t>(k)] = {offset + f / 3.0f + 1e-7f, offset + 0.1f * f - 0.0123f,
                                                       offset + 4096.0f / (f + 7.0f) + 3.4e-6f, measured, std::nullopt};
        }
        for (auto& table : d.tables) table.assign(257, 0);
        return d;
    }

    std::string Id(std::int64_t r) const { return std::to_string(r); }

    std::string dir = ::testing::TempDir() + "walltune-cgats-" + std::to_string(::getpid());
    testsupport::ScopedEnv dataDir{"WALLTUNE_DATA_DIR", dir};
    std::int64_t run = 0, emptyRun = 0;
    StoredDisplay first, third;
};

}  // namespace

TEST_F(CtlCgats, EveryShapeReadsBackToTheStoredNumbers) {
    struct Case {
        std::vector<std::string> options;
        std::vector<const StoredDisplay*> displays;
        bool outcome;
        const char* created;
        const char* instrumentation;
        const char* names;  // what DESCRIPTOR says of the monitors
    };
    const Case cases[] = {
        {{"--display", "1"}, {&first}, false, "2026-03-02T10:15:00.250Z", "X-Rite i1Display3 A1234", "monitor 1"},
        {{"--display", "3"}, {&third}, false, "2026-03-02T10:21:30.500Z", "X-Rite i1Display3 B5678", "monitor 3"},
        {{"--display", "1", "--outcome"}, {&first}, true, "2026-03-02T10:15:00.250Z",
         "X-Rite i1Display3 A1234, X-Rite i1Display3 C9012", "monitor 1"},
        // No outcome reading: the readings, and the header says so.
        {{"--display", "3", "--outcome"}, {&third}, true, "2026-03-02T10:21:30.500Z", "X-Rite i1Display3 B5678", "monitor 3"},
        {{}, {&first, &third}, false, "2026-03-02T10:21:30.500Z", "X-Rite i1Display3 A1234, X-Rite i1Display3 B5678",
         "the monitors measured (2 of 4)"},
        {{"--outcome"}, {&first, &third}, true, "2026-03-02T10:21:30.500Z",
         "X-Rite i1Display3 A1234, X-Rite i1Display3 C9012, X-Rite i1Display3 B5678", "the monitors measured (2 of 4)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"runs", "export", Id(run), "--cgats"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = Ctl(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const CgatsFile f = ReadCgats(r.out);
        ExpectFollowsTheFormat(f);
        const bool wall = c.displays.size() > 1;
        std::vector<ExpectedRow> rows;
        for (const StoredDisplay* d : c.displays) {
            const auto more = RowsOf(*d, c.outcome);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        ExpectSets(f, rows, wall);
        EXPECT_EQ(f.fields.size(), wall ? 9u : 8u);
        EXPECT_EQ(f.keywords.at("ORIGINATOR"), std::string("WallTune ") + kWallTuneVersion);
        EXPECT_EQ(f.keywords.at("CREATED"), c.created);
        EXPECT_EQ(f.keywords.at("INSTRUMENTATION"), c.instrumentation);
        EXPECT_EQ(f.keywords.at("DESCRIPTOR"),
                  "WallTune readings of wall Lobby 'East' (2x2), run " + Id(run) + ", " + c.names);
        EXPECT_TRUE(AnyComment(f, "STEP_99 at backlight 100, STEP_100 at backlight 1"));
        EXPECT_EQ(AnyComment(f, "Monitor 3: ") && AnyComment(f, "no outcome reading"),
                  c.outcome && std::find(c.displays.begin(), c.displays.end(), &third) != c.displays.end());
    }
}

TEST_F(CtlCgats, OutWritesTheSameFileAsStandardOutput) {
    const std::vector<std::string> exports[] = {
        {"runs", "export", Id(run), "--cgats", "--outcome"},
        {"runs", "export", Id(run), "--display", "3"},  // the CSV the engine takes
    };
    for (const auto& args : exports) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto printed = Ctl(args);
        ASSERT_EQ(printed.exitCode, 0) << printed.err;
        const std::string file = dir + "/exported.txt";
        std::vector<std::string> toFile = args;
        toFile.insert(toFile.end(), {"--out", file});
        const auto written = Ctl(toFile);
        ASSERT_EQ(written.exitCode, 0) << written.err;
        EXPECT_EQ(written.out, "");
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, printed.out);
        EXPECT_GT(text.size(), 1000u);
    }
}

TEST_F(CtlCgats, WhatIsNotThereOrDoesNotFitIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{"runs", "export", "99", "--cgats"}, 2, "run 99 does not exist"},
        {{"runs", "export", "99", "--cgats", "--display", "1"}, 2, "run 99 does not exist"},
        {{"runs", "export", Id(run), "--cgats", "--display", "2"}, 2, "has no readings of monitor 2"},
        {{"runs", "export", Id(emptyRun), "--cgats"}, 2, "run " + Id(emptyRun) + " has no readings yet"},
        {{"runs", "export", Id(run), "--display", "1", "--outcome"}, 2, "--outcome goes with --cgats"},
        {{"runs", "export", Id(run), "--cgats", "--display", "0"}, 2, "--display"},
        {{"runs", "show", Id(run), "--cgats"}, 2, "--cgats, --outcome and --out go with export"},
        {{"runs", "--outcome"}, 2, "--cgats, --outcome and --out go with export"},
        {{"runs", "export", Id(run), "--cgats", "--out", dir + "/no-such-folder/wall.txt"}, 1, "cannot be written"},
    };
    for (const Case& c : cases) {
        const auto r = Ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.says;
    }
}

// The writer on its own, in the test's locale: texts that would end a
// string or a line, no meter known, an outcome without a chromaticity.
TEST(CtlCgatsText, TextsCannotBreakTheFileAndNumbersStayPlain) {
    RunHeader header;
    header.id = 4;
    header.hMonitors = 1;
    header.vMonitors = 1;
    header.wallName = "Hall \"A\"\nsecond\tline";
    header.started = "2026-01-05T08:00:00.000Z";
    StoredDisplay d;
    d.id = 1;  // no meter, no time measured: the run's start stands in
    const float awkward[] = {1e-7f, -0.0f, 3.4e38f, 1.0f / 3.0f, 65504.0f, 1.17549435e-38f};
    for (int k = 0; k < kStoredReadings; ++k) {
        auto& r = d.readings[static_cast<std::size_t>(k)];
        r.X = awkward[k % 6];
        r.Y = awkward[(k + 1) % 6];
        r.Z = awkward[(k + 2) % 6];
    }
    d.outcome = std::array<float, 3>{300.0f, 0.3f, 0.0f};
    CgatsOptions options;
    options.display = 1;
    options.outcome = true;
    const std::string text = CgatsText(header, {d}, options);
    const CgatsFile f = ReadCgats(text);
    ExpectFollowsTheFormat(f);
    EXPECT_EQ(f.keywords.at("DESCRIPTOR"), "WallTune readings of wall Hall 'A' second line (1x1), run 4, monitor 1");
    EXPECT_EQ(f.keywords.at("INSTRUMENTATION"), "X-Rite i1Display3");
    EXPECT_EQ(f.keywords.at("CREATED"), "2026-01-05T08:00:00.000Z");
    EXPECT_TRUE(AnyComment(f, "without a chromaticity, left out"));
    ExpectSets(f, RowsOf(d, false), false);  // the readings, no OUTCOME row
    // Another display of the list is not written.
    StoredDisplay other = d;
    other.id = 2;
    EXPECT_EQ(CgatsText(header, {other, d}, options), text);
}
