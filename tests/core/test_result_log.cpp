// The result log's report against golden files written from the documented
// formats, and appending to an existing file only.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/state/app_state.h"
#include "app/store/gray_log.h"
#include "app/store/result_log.h"

using namespace walltune;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ResultLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        s.Reset();
        SetWallSize(s, 2, 1);
        SelectGamma(s, 1);
        SelectColorTemp(s, 2);
        SelectLuminance(s, 12);  // 310
        s.calResults[0] = {87, 128, 126, 120, 245.3f, 0.2851f, 0.2932f};
        s.calResults[1] = {100, 119, 128, 97, 1234.567f, 0.3131f, 0.3288f};
        when.tm_year = 2026 - 1900;
        when.tm_mon = 11;
        when.tm_mday = 15;
        when.tm_hour = 4;
        when.tm_min = 5;
        when.tm_sec = 6;
    }
    AppState& s = State();
    std::tm when{};
};

TEST_F(ResultLogTest, LongReportMatchesTheGoldenFile) {
    const std::string report = FormatResultReport(s, true, when);
    EXPECT_EQ(report, Slurp(WALLTUNE_GOLDEN_DIR "/result_log_two_displays.txt"));
    // 13 + N lines, then the empty line; every line 128 characters wide or less.
    std::size_t lines = 0, at = 0;
    while ((at = report.find("\r\n", at)) != std::string::npos) {
        ++lines;
        at += 2;
    }
    EXPECT_EQ(lines, 13u + 2u + 1u);
    EXPECT_NE(report.find("   001    |      087       |"), std::string::npos);
    EXPECT_NE(report.find("|     0245.30       |"), std::string::npos);
    EXPECT_EQ(report.find("\n\n"), std::string::npos);  // no bare line feeds
}

TEST_F(ResultLogTest, ShortReportWithAutomaticLuminance) {
    SelectLuminance(s, 0);
    EXPECT_EQ(FormatResultReport(s, false, when), Slurp(WALLTUNE_GOLDEN_DIR "/result_log_two_displays_short.txt"));
}

TEST_F(ResultLogTest, AppendsOnlyToAnExistingFile) {
    const std::string path = ::testing::TempDir() + "walltune-log.txt";
    std::remove(path.c_str());
    EXPECT_FALSE(AppendToExistingFile(path, "x"));
    EXPECT_FALSE(AppendToExistingFile(::testing::TempDir(), "x"));  // a folder
    { std::ofstream(path, std::ios::binary) << "earlier\r\n"; }
    const std::string report = FormatResultReport(s, true, when);
    ASSERT_TRUE(AppendToExistingFile(path, report));
    ASSERT_TRUE(AppendToExistingFile(path, report));
    EXPECT_EQ(Slurp(path), "earlier\r\n" + report + report);
}

}  // namespace

namespace {

// Runs `child` in a process of its own; its exit code.
int InChild(const std::function<int()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ResultLogTest, TwoWindowsSavingAtOnceKeepEveryReportWhole) {
    const std::string path = ::testing::TempDir() + "walltune-log-shared.txt";
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier\r\n"; }
    const std::string first = FormatResultReport(s, true, when);
    SelectLuminance(s, 0);
    const std::string second = FormatResultReport(s, false, when);
    constexpr int kSaves = 300;
    std::vector<pid_t> savers;
    for (const std::string* report : {&first, &second}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int n = 0; n < kSaves; ++n) {
                if (!AppendToExistingFile(path, *report)) ::_exit(1);
            }
            ::_exit(0);
        }
        savers.push_back(pid);
    }
    for (pid_t pid : savers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every report whole, each where one save put it.
    std::string log = Slurp(path);
    ASSERT_EQ(log.substr(0, 9), "earlier\r\n");
    log.erase(0, 9);
    int firsts = 0, seconds = 0;
    while (!log.empty()) {
        if (log.compare(0, first.size(), first) == 0) {
            ++firsts;
            log.erase(0, first.size());
        } else if (log.compare(0, second.size(), second) == 0) {
            ++seconds;
            log.erase(0, second.size());
        } else {
            FAIL() << "a torn report after " << firsts + seconds << " whole ones";
        }
    }
    EXPECT_EQ(firsts, kSaves);
    EXPECT_EQ(seconds, kSaves);
}

TEST_F(ResultLogTest, AFailedSaveLeavesTheLogAsItWas) {
    const std::string path = ::testing::TempDir() + "walltune-log-full.txt";
    const std::string earlier = "earlier report\r\n";
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << earlier; }
    const std::string report = FormatResultReport(s, true, when);
    // The disk takes only part of the report (a file size limit stands in
    // for a full disk).
    const int saved = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(earlier.size() + report.size() / 2), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        return AppendToExistingFile(path, report) ? 0 : 1;
    });
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(Slurp(path), earlier);
    // A device that takes nothing.
    EXPECT_FALSE(AppendToExistingFile("/dev/full", report));
}

TEST(GrayCsv, HeaderLinesAndRows) {
    AppState& s = State();
    s.Reset();
    SetWallSize(s, 2, 2);
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_sec = 9;
    EXPECT_EQ(GrayCsvHeader(s, when),
              "2024/03/05,  14:07:09\r\nMonitors,, 4\r\nTarget Gamma,, 1. Gamma 2.2\r\nTarget Color Temp.,, NORMAL\r\n"
              "Target Luminance,, AUTOMATIC\r\n\r\nGray,x, y, Y \r\n");
    SelectLuminance(s, 6);  // 250
    const std::string header = GrayCsvHeader(s, when);
    EXPECT_NE(header.find("\r\nTarget Luminance,, 250 nit\r\n\r\nGray,x, y, Y \r\n"), std::string::npos);
    EXPECT_EQ(GrayCsvRow(7, 0.26104, 0.24796, 0.084), "7,0.2610,0.2480,0.08\r\n");
}

}  // namespace
