#pragma once
// The subcommands of walltune-ctl; each returns the process exit code.

#include <optional>
#include <string>
#include <vector>

#include "app/run_store.h"

#include "cli_common.h"

namespace walltune::cli {

// `options`: the global options given before the subcommand's name; each
// subcommand also takes them among its own arguments.
int RunDisplay(const std::vector<std::string>& args, GlobalOptions options);
int RunMeter(const std::vector<std::string>& args, GlobalOptions options);
int RunEngine(const std::vector<std::string>& args, GlobalOptions options);
int RunRuns(const std::vector<std::string>& args, GlobalOptions options);
int RunReport(const std::vector<std::string>& args, GlobalOptions options);

// The runs database, when one exists and opens; else `problem` says why.
bool OpenRunsDatabase(RunStore& store, std::string* problem);
// One display's stored readings and the run they belong to.
struct RunReadings {
    RunHeader header;
    StoredDisplay display;
};
std::optional<RunReadings> LoadRunReadings(long runId, long displayId, std::string* problem);

}  // namespace walltune::cli
