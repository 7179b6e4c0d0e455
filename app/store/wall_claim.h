#pragma once
// A live calibration run's hold on its wall, so that a second WallTune on the
// same data folder neither continues nor abandons it. The hold is an OS file
// lock (flock) on a file of the wall's own beside the runs database: it is
// the operating system's, so it ends with the process that holds it, however
// that process ends, and it never blocks the database itself (two WallTunes
// on two walls write the same database side by side).

#include <string>

namespace walltune {

// Who a wall is: its name (empty: unnamed), size and model group, as the
// runs database tells walls apart.
struct WallIdentity {
    std::string name;
    int hMonitors = 1;
    int vMonitors = 1;
    int modelGroup = 0;
    bool operator==(const WallIdentity&) const = default;
};

// "Wall "Lobby" is being calibrated by another WallTune (process 4711)."
std::string ClaimedWallText(const std::string& wallName, long process);

class WallClaim {
public:
    WallClaim() = default;
    ~WallClaim() { Release(); }
    WallClaim(const WallClaim&) = delete;
    WallClaim& operator=(const WallClaim&) = delete;

    enum class Outcome {
        kHeld,       // this claim holds the wall
        kTaken,      // another process holds it: `Holder()` names it
        kUnusable,   // no lock file can be made there (the folder cannot be written): nobody is kept out
    };
    // Claims `wall` beside the database at `databasePath`. Claiming a wall
    // this claim holds already is kHeld; another wall is let go first.
    Outcome Take(const std::string& databasePath, const WallIdentity& wall);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The process that holds the wall after kTaken; 0 when it did not say.
    long Holder() const { return holder_; }

    // The lock file of `wall` beside the database at `databasePath`; its
    // name is a digest of the wall, never the wall's name itself.
    static std::string LockPath(const std::string& databasePath, const WallIdentity& wall);

private:
    int fd_ = -1;
    std::string path_;
    long holder_ = 0;
};

}  // namespace walltune
