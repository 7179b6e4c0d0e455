#include "wall_claim.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/number_text.h"

namespace walltune {
namespace {

// FNV-1a, 64 bits: the same wall gives the same file in every build.
std::uint64_t Digest(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

long ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 ? pid : 0;
}

}  // namespace

std::string ClaimedWallText(const std::string& wallName, long process) {
    const std::string wall = wallName.empty() ? "This wall" : "Wall \"" + wallName + "\"";
    if (process <= 0) return wall + " is being calibrated by another WallTune.";
    return wall + FormatText(" is being calibrated by another WallTune (process %ld).", process);
}

std::string WallClaim::LockPath(const std::string& databasePath, const WallIdentity& wall) {
    // Every field with its length, so that no two walls spell the same key.
    const std::string key = std::to_string(wall.name.size()) + ":" + wall.name + "|" + std::to_string(wall.hMonitors) + "x" +
                            std::to_string(wall.vMonitors) + "|" + std::to_string(wall.modelGroup);
    const std::filesystem::path folder = std::filesystem::path(databasePath).parent_path() / "claims";
    return (folder / FormatText("wall-%016llx.lock", static_cast<unsigned long long>(Digest(key)))).string();
}

WallClaim::Outcome WallClaim::Take(const std::string& databasePath, const WallIdentity& wall) {
    const std::string path = LockPath(databasePath, wall);
    if (fd_ >= 0 && path == path_) return Outcome::kHeld;
    Release();
    holder_ = 0;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Never through a link: the file is written to.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Outcome::kUnusable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Outcome::kUnusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        holder_ = ReadHolder(fd);
        ::close(fd);
        return why == EWOULDBLOCK ? Outcome::kTaken : Outcome::kUnusable;
    }
    // Who holds it, for the other WallTune's message: written over the
    // last holder's, then cut to its length, so the file never reads empty.
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(pid.size()));
    }
    fd_ = fd;
    path_ = path;
    return Outcome::kHeld;
}

void WallClaim::Release() {
    if (fd_ < 0) return;
    // The file stays: removing it could let two processes lock two files of one name.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace walltune
