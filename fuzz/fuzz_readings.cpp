// walltune-ctl's readings files: whatever the text, either 101 rows of three
// numbers that read back bit for bit when written out again, or a refusal.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli_common.h"
#include "platform/number_text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace walltune::cli;
    const std::string text(reinterpret_cast<const char*>(data), size);
    double rows[kReadingRows][3];
    std::string problem;
    if (!ParseReadings(text, "readings.csv", rows, &problem)) {
        Check(!problem.empty());
        return 0;
    }
    std::string written = "X,Y,Z\n";
    for (const auto& row : rows) written += walltune::FormatText("%.17g,%.17g,%.17g\n", row[0], row[1], row[2]);
    double again[kReadingRows][3];
    Check(ParseReadings(written, "readings.csv", again, &problem));
    for (int r = 0; r < kReadingRows; ++r) {
        for (int k = 0; k < 3; ++k) {
            Check(std::isnan(rows[r][k]) ? std::isnan(again[r][k]) : std::memcmp(&rows[r][k], &again[r][k], sizeof(double)) == 0);
        }
    }
    return 0;
}
