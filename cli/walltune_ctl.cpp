// walltune-ctl: the service tool for installers.

#include <clocale>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "cli_common.h"
#include "ctl_commands.h"
#include "platform/timing.h"
#include "platform/version.h"

int main(int argc, char** argv) {
    using namespace walltune::cli;
    // The operator's locale, as the application takes it; numbers still
    // read and print with a decimal point.
    std::setlocale(LC_ALL, "");
    walltune::LoadTimingScaleFromEnvironment();

    CLI::App app("walltune-ctl: the WallTune service tool, for installers and scripts", "walltune-ctl");
    app.set_version_flag("--version", std::string("walltune-ctl ") + walltune::kWallTuneVersion);
    app.footer("Exit codes: 0 done, 1 the device refused or did not answer, 2 usage error (nothing was sent).");
    Context context;
    AddTraceFlag(app, context);
    app.require_subcommand(1);
    AddDisplayCommand(app, context);
    AddMeterCommand(app, context);
    AddEngineCommand(app, context);
    AddRunsCommand(app, context);
    AddSurveyCommand(app, context);
    AddPortsCommand(app, context);
    AddDoctorCommand(app, context);
    // --trace also after the subcommand's name.
    for (CLI::App* sub : app.get_subcommands({})) {
        AddTraceFlag(*sub, context);
        for (CLI::App* nested : sub->get_subcommands({})) AddTraceFlag(*nested, context);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // --help, --version
        std::fprintf(stderr, "walltune-ctl: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        return Fail(kExitFailed, e.what());
    }
    return context.exitCode;
}
