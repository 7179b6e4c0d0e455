#pragma once
// The subcommands of walltune-ctl; each returns the process exit code.

#include <string>
#include <vector>

#include "cli_common.h"

namespace walltune::cli {

// `options`: the global options given before the subcommand's name; each
// subcommand also takes them among its own arguments.
int RunDisplay(const std::vector<std::string>& args, GlobalOptions options);
int RunMeter(const std::vector<std::string>& args, GlobalOptions options);
int RunEngine(const std::vector<std::string>& args, GlobalOptions options);

}  // namespace walltune::cli
