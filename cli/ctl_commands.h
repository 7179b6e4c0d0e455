#pragma once
// The subcommands of walltune-ctl; each returns the process exit code.

#include <optional>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/store/run_store.h"

#include "cli_common.h"

namespace walltune::cli {

// What the subcommands share: the global options and the exit code their
// callback leaves.
struct Context {
    GlobalOptions options;
    int exitCode = kExitOk;
};

// --trace: every frame and report exchanged, on standard error.
void AddTraceFlag(CLI::App& app, Context& context);

// Each adds its subcommand to the service tool; its callback runs it.
void AddDisplayCommand(CLI::App& app, Context& context);
void AddMeterCommand(CLI::App& app, Context& context);
void AddEngineCommand(CLI::App& app, Context& context);
void AddRunsCommand(CLI::App& app, Context& context);  // runs and report
void AddSurveyCommand(CLI::App& app, Context& context);
void AddPortsCommand(CLI::App& app, Context& context);
void AddDoctorCommand(CLI::App& app, Context& context);

// The runs database, opened to read only: kExitOk when it opens; else
// `problem` says why and the exit code is kExitUsage when none exists,
// kExitFailed when it cannot be read.
int OpenRunsDatabase(RunStore& store, std::string* problem);
// One display's stored readings and the run they belong to.
struct RunReadings {
    RunHeader header;
    StoredDisplay display;
};
// On failure `problem` says why and `exitCode` is the code to exit with.
std::optional<RunReadings> LoadRunReadings(long runId, long displayId, std::string* problem, int* exitCode);

}  // namespace walltune::cli
