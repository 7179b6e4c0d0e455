#pragma once
// Small helpers shared by the subcommands of walltune-ctl.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace walltune::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A whole decimal integer, or nothing.
std::optional<long> ParseInt(const std::string& text);
// A whole floating-point number, or nothing.
std::optional<double> ParseDouble(const std::string& text);

// Prints "walltune-ctl: <text>" on standard error and returns `code`.
int Fail(int code, const std::string& text);

// JSON string literal of `text`.
std::string JsonString(const std::string& text);

}  // namespace walltune::cli
