// walltune-ctl meter read: discover, unlock and read the colorimeter.

#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "ctl_commands.h"
#include "meter/meter_commands.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"

namespace walltune::cli {
namespace {

const char* kMeterUsage =
    "usage: walltune-ctl meter read [--xyz] [--count N] [--json] [--trace]\n"
    "  discovers the i1Display3 (or the virtual meter of WALLTUNE_METER_SOCKET),\n"
    "  unlocks it (WALLTUNE_I1D3_KEY) and prints N readings (default 1),\n"
    "  one line each: Y x y, or X Y Z with --xyz\n"
    "options:\n";

void PrintUsage(std::FILE* to) {
    std::fputs(kMeterUsage, to);
    std::fputs(kGlobalOptionsUsage, to);
}

// Keeps what the meter commands would tell the operator, for one error line.
class CollectedMessages : public OperatorMessages {
public:
    void ShowMessage(const std::string& text) override { text_ += (text_.empty() ? "" : "; ") + text; }
    std::string Suffix() const { return text_.empty() ? "" : ": " + text_; }

private:
    std::string text_;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "walltune-ctl meter: %s\n", problem.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}

}  // namespace

int RunMeter(const std::vector<std::string>& argv, GlobalOptions options) {
    bool xyz = false, json = false, sawRead = false;
    long count = 1;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "read" && !sawRead) {
            sawRead = true;
        } else if (a == "--xyz") {
            xyz = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--count") {
            if (i + 1 >= argv.size()) return Usage("--count needs a value");
            auto v = ParseInt(argv[++i]);
            if (!v || *v < 1 || *v > 100000) return Usage("--count must be 1-100000, not " + argv[i]);
            count = *v;
        } else if (TakeGlobalOption(a, options)) {
            continue;
        } else if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return kExitOk;
        } else {
            return Usage("unexpected argument " + a);
        }
    }
    if (!sawRead) return Usage("the only command is read");

    CollectedMessages messages;
    MeterLink link;
    if (options.trace) link.meterTrace = PrintTrace;
    if (!OpenColorMeter(link)) {
        const std::string why =
            link.meterFailure == MeterFailure::kNoMeterFound ? "" : ": " + DescribeMeterFailure(link);
        return Fail(kExitFailed, "no colour meter found (vendor 0765, product 5020)" + why);
    }
    if (!UnlockColorMeter(link, messages)) {
        return Fail(kExitFailed, "the colour meter could not be unlocked: " + DescribeMeterFailure(link) + messages.Suffix());
    }

    std::string jsonReadings;
    for (long n = 1; n <= count; ++n) {
        float v[3] = {};
        const int ok = xyz ? ReadMeterXYZ(link, messages, &v[0], &v[1], &v[2])
                           : ReadMeterYxy(link, messages, &v[0], &v[1], &v[2]);
        if (!ok) {
            return Fail(kExitFailed, "reading " + std::to_string(n) + " failed: " + DescribeMeterFailure(link) + messages.Suffix());
        }
        if (json) {
            const std::string item = xyz ? FormatText("{\"X\":%.6g,\"Y\":%.6g,\"Z\":%.6g}", v[0], v[1], v[2])
                                         : FormatText("{\"Y\":%.6g,\"x\":%.6g,\"y\":%.6g}", v[0], v[1], v[2]);
            jsonReadings += (jsonReadings.empty() ? "" : ",") + item;
        } else if (xyz) {
            std::fputs(FormatText("%.4f %.4f %.4f\n", v[0], v[1], v[2]).c_str(), stdout);
        } else {
            std::fputs(FormatText("%.2f %.4f %.4f\n", v[0], v[1], v[2]).c_str(), stdout);
        }
        std::fflush(stdout);
    }
    if (json) std::printf("{\"readings\":[%s]}\n", jsonReadings.c_str());
    ReleaseColorMeter(link);
    return kExitOk;
}

}  // namespace walltune::cli
