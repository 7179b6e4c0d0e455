/*
 * Formats a printf-style line once and hands it to the sink kept in one shared function object, or
 * to standard output while that is empty.
 */
#include "engine_trace.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/number_text.h"

namespace walltune {
namespace {

// Built on first use, so tracing works during static initialisation too.
std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void EngineTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatTextV(format, args);
    va_end(args);
    if (Sink()) {
        Sink()(text);
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void SetEngineTraceSink(std::function<void(const std::string&)> sink) { Sink() = std::move(sink); }

}  // namespace walltune
