// walltune-ctl: the service tool for installers.

#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "ctl_commands.h"
#include "platform/timing.h"

namespace {

const char* kUsage =
    "usage: walltune-ctl SUBCOMMAND ...\n"
    "  display   one command to one display on the serial line\n"
    "  meter     readings from the colour meter\n"
    "  engine    one display's saved readings through the calibration engine\n"
    "run 'walltune-ctl SUBCOMMAND --help' for its options\n"
    "exit codes: 0 done, 1 the device refused or did not answer, 2 usage error\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace walltune::cli;
    walltune::LoadTimingScaleFromEnvironment();
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string sub = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (sub == "display") return RunDisplay(args);
    if (sub == "meter") return RunMeter(args);
    if (sub == "engine") return RunEngine(args);
    if (sub == "--help" || sub == "-h") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    std::fprintf(stderr, "walltune-ctl: unknown subcommand %s\n%s", sub.c_str(), kUsage);
    return kExitUsage;
}
