// Numbers in files, on screen and in the service tool's output do not follow
// the locale: under a German or French locale the C library writes and reads
// a decimal comma, and the result log and the grayscale file must not.

#include <clocale>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "app/store/gray_log.h"
#include "app/store/result_log.h"
#include "platform/number_text.h"

using namespace walltune;

namespace {

constexpr const char* kCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

// Switches the whole process to `name` for the guard's lifetime.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

// Everything this program writes with numbers in it, in one text.
std::string EverythingWritten() {
    AppState& s = State();
    s.Reset();
    SetWallSize(s, 2, 1);
    SelectLuminance(s, 12);
    s.targetXY = {0.2851, 0.2932};
    s.calResults[0] = {87, 128, 126, 120, 245.3f, 0.2851f, 0.2932f};
    s.calResults[1] = {100, 119, 128, 97, 1234.567f, 0.3131f, 0.3288f};
    std::tm when{};
    when.tm_year = 126;
    std::string text = FormatResultReport(s, true, when) + FormatResultReport(s, false, when);
    text += GrayCsvHeader(s, when) + GrayCsvRow(7, 0.26104, 0.24796, 0.084);
    text += FormatText("%.4f %07.2f %.6g %.10g %.3f", 0.285, 245.3, 0.312727, 424.77215591795925, 0.5);
    return text;
}

TEST(NumberText, FilesAndTextsAreByteIdenticalUnderCommaLocales) {
    std::string reference;
    {
        ScopedLocale c("C");
        reference = EverythingWritten();
    }
    EXPECT_NE(reference.find("(x, y) = (0.2851, 0.2932)"), std::string::npos);
    EXPECT_NE(reference.find("7,0.2610,0.2480,0.08\r\n"), std::string::npos);
    for (const char* name : kCommaLocales) {
        ScopedLocale locale(name);
        ASSERT_TRUE(locale.Active()) << name << " is not installed (scripts/setup installs locales-all)";
        char probe[8];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        ASSERT_STREQ(probe, "0,5") << name << " should write a decimal comma";  // the test means something
        EXPECT_EQ(EverythingWritten(), reference) << name;
        EXPECT_EQ(ParseNumber("0.313"), 0.313) << name;
        EXPECT_EQ(ParseNumber("0,313"), std::nullopt) << name;
    }
}

TEST(NumberText, ParseNumberTakesOneWholeNumber) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0.313", 0.313}, {"-2", -2.0},       {"+1e3", 1000.0},    {"1E-3", 0.001},   {"inf", INFINITY},
        {"-inf", -INFINITY}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt}, {"--1", std::nullopt},
        {"0,313", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1.5x", std::nullopt},
        {"0x10", std::nullopt}, {"1e400", std::nullopt}, {".5", 0.5}};
    for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
    const std::optional<double> nan = ParseNumber("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(NumberText, FormatTextHasNoLengthLimit) {
    const std::string long_(1000, 'a');
    EXPECT_EQ(FormatText("%s|%.2f", long_.c_str(), 1.005).size(), 1005u);
}

}  // namespace
