// walltune-ctl's table files: whatever the text, either 257 entries of
// 0-255 that read back the same when written out again, or a refusal whose
// message stays short and printable.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/cli_common.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckMessage(const std::string& problem) {
    Check(!problem.empty() && problem.size() < 400);
    for (char c : problem) Check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace walltune::cli;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const auto table = ParseTable(text, "table.txt", &problem);
    if (!table) {
        CheckMessage(problem);
        return 0;
    }
    Check(table->size() == 257);
    std::string written;
    for (int entry : *table) {
        Check(entry >= 0 && entry <= 255);
        written += std::to_string(entry) + ", ";
    }
    const auto again = ParseTable(written, "table.txt", &problem);
    Check(again && *again == *table);
    return 0;
}
