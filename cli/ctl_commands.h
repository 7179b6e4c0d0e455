#pragma once
// The subcommands of walltune-ctl; each returns the process exit code.

#include <string>
#include <vector>

namespace walltune::cli {

int RunDisplay(const std::vector<std::string>& args);
int RunMeter(const std::vector<std::string>& args);
int RunEngine(const std::vector<std::string>& args);

}  // namespace walltune::cli
