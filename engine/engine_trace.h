#pragma once
// The engine's trace lines ("Calibrate for Gamma 2.2", the recommended gains
// and so on). They all pass through EngineTrace; by default they go to
// standard output, and a caller can send them elsewhere.

#include <functional>
#include <string>

namespace walltune {

// printf-style; the text is handed to the sink as it stands.
void EngineTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go; an empty function restores standard output.
void SetEngineTraceSink(std::function<void(const std::string&)> sink);

}  // namespace walltune
