#include "cli_common.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "ctl_commands.h"
#include "platform/number_text.h"

namespace walltune::cli {

std::optional<long> ParseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    return v;
}

std::optional<double> ParseDouble(const std::string& text) {
    const std::optional<double> v = ParseNumber(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "walltune-ctl: %s\n", text.c_str());
    return code;
}

std::string TraceLine(bool outgoing, const std::uint8_t* bytes, std::size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = outgoing ? ">" : "<";
    line.reserve(1 + 3 * count);
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0x0F];
    }
    return line;
}

void PrintTrace(bool outgoing, const std::uint8_t* bytes, std::size_t count) {
    std::fprintf(stderr, "%s\n", TraceLine(outgoing, bytes, count).c_str());
}

void AddTraceFlag(CLI::App& app, Context& context) {
    app.add_flag("--trace", context.options.trace,
                 "print every frame and report exchanged on standard error, '> ' sent, '< ' received, bytes in "
                 "hexadecimal");
}

}  // namespace walltune::cli
