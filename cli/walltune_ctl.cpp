// walltune-ctl: the service tool for installers.

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "ctl_commands.h"
#include "platform/timing.h"

namespace {

const char* kUsage =
    "usage: walltune-ctl [--trace] SUBCOMMAND ...\n"
    "  display   one command to one display on the serial line\n"
    "  meter     readings from the colour meter\n"
    "  engine    one display's saved readings through the calibration engine\n"
    "  runs      the calibration runs kept in the runs database\n"
    "  report    the verification report of a stored run (HTML)\n"
    "run 'walltune-ctl SUBCOMMAND --help' for its options\n"
    "options (before or after SUBCOMMAND):\n";

const char* kExitCodes = "exit codes: 0 done, 1 the device refused or did not answer, 2 usage error\n";

void PrintUsage(std::FILE* to) {
    std::fputs(kUsage, to);
    std::fputs(walltune::cli::kGlobalOptionsUsage, to);
    std::fputs(kExitCodes, to);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace walltune::cli;
    // The operator's locale, as the application takes it; numbers still
    // read and print with a decimal point.
    std::setlocale(LC_ALL, "");
    walltune::LoadTimingScaleFromEnvironment();
    GlobalOptions options;
    int first = 1;
    while (first < argc && TakeGlobalOption(argv[first], options)) ++first;
    if (first >= argc) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string sub = argv[first];
    std::vector<std::string> args(argv + first + 1, argv + argc);
    if (sub == "display") return RunDisplay(args, options);
    if (sub == "meter") return RunMeter(args, options);
    if (sub == "engine") return RunEngine(args, options);
    if (sub == "runs") return RunRuns(args, options);
    if (sub == "report") return RunReport(args, options);
    if (sub == "--help" || sub == "-h") {
        PrintUsage(stdout);
        return kExitOk;
    }
    std::fprintf(stderr, "walltune-ctl: unknown subcommand %s\n", sub.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}
