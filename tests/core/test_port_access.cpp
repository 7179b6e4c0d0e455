// A port the user may not open, or one another program holds: the message
// says what fixes it, in the service tool and in what the pages show.

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "display_link/display_link.h"
#include "test_support.h"

using namespace walltune;

namespace {

constexpr uid_t kNobody = 65534;

// A pseudo-terminal standing for a USB adapter: root's, read and write for
// the dialout group only.
class GuardedPort {
public:
    GuardedPort() {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        path_ = name;
        const struct group* dialout = ::getgrnam("dialout");
        ::chown(name, 0, dialout ? dialout->gr_gid : 20);
        ::chmod(name, 0660);
    }
    ~GuardedPort() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    GuardedPort(const GuardedPort&) = delete;
    GuardedPort& operator=(const GuardedPort&) = delete;
    const std::string& Path() const { return path_; }
    int Slave() const { return slave_; }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

std::string ReadFile(const std::string& path);

// Runs walltune-ctl as the unprivileged user: a copy of it others may run.
testsupport::ProcessResult CtlAsNobody(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("walltune-nobody-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const fs::path ctl = dir / "walltune-ctl";
    fs::copy_file(WALLTUNE_CTL_PATH, ctl, fs::copy_options::overwrite_existing);
    fs::permissions(ctl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const std::string err = (dir / "err").string();
    testsupport::ProcessResult result;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(120);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(121);
        std::vector<std::string> argv = {ctl.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        char home[] = "HOME=/tmp";
        char* env[] = {home, nullptr};
        ::execve(raw[0], raw.data(), env);
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(err);
    fs::remove_all(dir);
    return result;
}

std::string ReadFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

TEST(PortAccess, APortThisUserMayNotOpenSaysWhichGroupToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test drops from root to an unprivileged user";
    GuardedPort port;
    ASSERT_FALSE(port.Path().empty());
    const auto result = CtlAsNobody({"display", "--port", port.Path(), "--id", "1", "get-backlight"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("No permission to use " + port.Path() +
                              ". Add your user to the dialout group (sudo usermod -aG dialout nobody) and log in again."),
              std::string::npos)
        << result.err;
}

TEST(PortAccess, APortAnotherProgramHoldsSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test drops from root to an unprivileged user";
    GuardedPort port;
    ASSERT_FALSE(port.Path().empty());
    ASSERT_EQ(::chown(port.Path().c_str(), kNobody, kNobody), 0);  // the user's own port ...
    ASSERT_EQ(::ioctl(port.Slave(), TIOCEXCL), 0);                 // ... held as WallTune holds one
    const auto result = CtlAsNobody({"display", "--port", port.Path(), "--id", "1", "get-backlight"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(port.Path() + " is in use by another program."), std::string::npos) << result.err;
}

TEST(PortAccess, OnlyKnownCausesGetAFix) {
    EXPECT_EQ(PortOpenProblem("/dev/ttyUSB0", EBUSY), "/dev/ttyUSB0 is in use by another program.");
    EXPECT_EQ(PortOpenProblem("/dev/ttyUSB0", ENOENT), "");
    EXPECT_EQ(PortOpenProblem("/dev/ttyUSB0", EIO), "");
    // A device of root's alone: the usual group.
    EXPECT_NE(PortOpenProblem("/dev/walltune-no-such-port", EACCES).find("the dialout group (sudo usermod -aG dialout "),
              std::string::npos);
}
