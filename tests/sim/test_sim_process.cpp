// walltune-sim as a process: its settings appear in the state file, the
// socket and the serial line work, and both files go when it ends.

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "display_link/display_commands.h"
#include "display_link/display_link.h"
#include "meter/meter_commands.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

extern char** environ;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Setting(const std::string& text, const std::string& key) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return {};
    const auto end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

TEST(SimProcess, StateFileAndSocketComeAndGoWithTheProcess) {
    const std::string pid = std::to_string(::getpid());
    const std::string state = "/tmp/walltune-simtest-" + pid + ".env";
    const std::string socket = "/tmp/walltune-simtest-" + pid + ".sock";
    std::vector<std::string> args = {WALLTUNE_SIM_PATH, "--wall", "3x2", "--model", "1", "--seed", "4",
                                     "--state", state, "--socket", socket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    for (int i = 0; i < 200 && !Exists(state); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(Exists(state));
    const std::string text = Slurp(state);
    const std::string port = Setting(text, "WALLTUNE_COM1");
    EXPECT_EQ(Setting(text, "WALLTUNE_METER_SOCKET"), socket);
    EXPECT_TRUE(Exists(socket));

    // A real peer on both ends.
    walltune::ScopedTimingScale timing(0.05);
    walltune::StderrMessages messages;
    walltune::DisplayLinkState link;
    ASSERT_EQ(walltune::ConnectPath(link, port, messages), 1);
    EXPECT_EQ(walltune::IsSupportedModel(link, 6), 1);
    walltune::Disconnect(link);
    ::setenv("WALLTUNE_METER_SOCKET", socket.c_str(), 1);
    walltune::MeterLink meter;
    EXPECT_EQ(walltune::OpenColorMeter(meter), 1);
    meter = {};
    ::unsetenv("WALLTUNE_METER_SOCKET");

    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_FALSE(Exists(state));
    EXPECT_FALSE(Exists(socket));
}

}  // namespace
