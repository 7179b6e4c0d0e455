// walltune-ctl engine: saved readings through the engine.

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/number_text.h"
#include "test_support.h"
#include "tests/support/synthetic_display.h"

namespace {

// Builds the readings file in memory and lets edit change its lines before they are written.
// Element 0 is the header, then come 33 ramp rows for each of the three channels and two white
// rows, 102 lines in all. Element k therefore becomes line k + 1 of the file, and channel c at
// level i sits in element 1 + 33 * c + i.
std::string WriteReadings(const std::string& name, const std::function<void(std::vector<std::string>&)>& edit = {}) {
    const auto m = testsupport::SyntheticDisplay{}.Measure();
    std::vector<std::string> lines = {"X,Y,Z"};
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 33; ++i) {
            // Seventeen significant digits bring a double back unchanged when the text is parsed.
            lines.push_back(walltune::FormatText("%.17g,%.17g,%.17g", m.ramp[c][0][i], m.ramp[c][1][i], m.ramp[c][2][i]));
        }
    }
    for (int w = 0; w < 2; ++w) {
        lines.push_back(walltune::FormatText("%.17g,%.17g,%.17g", m.white[0][w], m.white[1][w], m.white[2][w]));
    }
    if (edit) edit(lines);
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path);
    for (const auto& l : lines) out << l << "\r\n";
    return path;
}

// Puts the program path and the engine subcommand before the caller's arguments, so an empty list
// still runs engine, with no options.
testsupport::ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {WALLTUNE_CTL_PATH, "engine"});
    return testsupport::RunProcess(args);
}

TEST(CtlEngine, RunsSavedReadingsAndPrintsEveryOutput) {
    const std::string path = WriteReadings("good.csv");
    auto r = Ctl({"--readings", path, "--json", "--gamma", "2.4", "--white", "0.313,0.329", "--model", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* key : {"\"tables\":{\"r\":[0,", "\"g\":[", "\"b\":[", "\"gains\":[", "\"offsets\":[128,128,128]",
                            "\"predicted_luminance\":", "\"white_y_full\":", "\"white_y_low\":", "\"seconds\":"}) {
        EXPECT_NE(r.out.find(key), std::string::npos) << key;
    }
    EXPECT_NE(r.out.find(",255],"), std::string::npos);  // tables end at full drive
    // The trace goes to standard error, standard output stays JSON.
    EXPECT_NE(r.err.find("Calibrate for Gamma 2.4"), std::string::npos);
    EXPECT_EQ(r.out.find("Calibrate"), std::string::npos);
}

TEST(CtlEngine, MalformedFilesExitTwoNamingTheLine) {
    struct Case { const char* name; std::function<void(std::vector<std::string>&)> edit; const char* says; };
    const Case cases[] = {
        {"short.csv", [](auto& l) { l.pop_back(); }, "100 readings"},
        {"long.csv", [](auto& l) { l.push_back("1,2,3"); }, ":103:"},
        {"word.csv", [](auto& l) { l[5] = "1.0,abc,2.0"; }, ":6:"},
        {"missing.csv", [](auto& l) { l[7] = "1.0,2.0"; }, ":8:"},
    };
    for (const Case& c : cases) {
        auto r = Ctl({"--readings", WriteReadings(c.name, c.edit)});
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(Ctl({"--readings", "/nonexistent/readings.csv"}).exitCode, 2);
    EXPECT_EQ(Ctl({}).exitCode, 2);
    EXPECT_EQ(Ctl({"--readings", WriteReadings("g.csv"), "--gamma", "-1"}).exitCode, 2);
    EXPECT_EQ(Ctl({"--readings", WriteReadings("g.csv"), "--model", "2"}).exitCode, 2);
}

// These files parse, nan and inf included, so the rejection comes after parsing and exits 1
// instead of 2. Element 40 is channel 1, level 6, since 40 - 1 = 33 + 6.
TEST(CtlEngine, UnusableReadingsExitOne) {
    // A ramp reading, and the white at backlight 1 (the last row), which
    // scales the backlights.
    const struct {
        const char* name;
        std::size_t line;
        const char* row;
    } cases[] = {{"nan.csv", 40, "nan,1,1"}, {"low-white.csv", 101, "nan,-5,inf"}, {"low-white-dark.csv", 101, "1,-5,1"}};
    for (const auto& c : cases) {
        auto r = Ctl({"--readings", WriteReadings(c.name, [&](auto& l) { l[c.line] = c.row; })});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("unusable"), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(CtlEngine, AFieldWithANulIsNotANumber) {
    // The explicit length carries the text past the NUL; built from a plain C string, the row
    // would end at 0.5.
    const std::string path = WriteReadings("nul.csv", [](auto& l) { l[6] = std::string("0.5\0 not a number,1,1", 22); });
    const auto r = Ctl({"--readings", path});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(":7:"), std::string::npos) << r.err;
    // This device delivers NULs without end and without a line break, so the command has to stop
    // reading by itself.
    EXPECT_EQ(Ctl({"--readings", "/dev/zero"}).exitCode, 2);
}

}  // namespace
