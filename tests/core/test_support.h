#pragma once
// Small helpers for the core tests.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recording_messages.h"

namespace testsupport {

// Sets (or, with nullptr, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// COM1 and the meter discovery pointed at an in-process virtual wall, with
// no unlock key, for the holder's lifetime.
class WallSettings {
public:
    explicit WallSettings(const std::string& socketPath) : socket_("WALLTUNE_METER_SOCKET", socketPath) {}
    // The wall's pseudo-terminal exists once the wall runs.
    void PointCom1At(const std::string& serialPath) { ::setenv("WALLTUNE_COM1", serialPath.c_str(), 1); }

private:
    ScopedEnv port_{"WALLTUNE_COM1", nullptr};
    ScopedEnv socket_;
    ScopedEnv noKey_{"WALLTUNE_I1D3_KEY", nullptr};
};

// Runs a program with arguments; its exit code and what it printed.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Every file under `folder` (its path) with its bytes; folders with none.
std::map<std::string, std::string> FilesUnder(const std::string& folder);

}  // namespace testsupport
