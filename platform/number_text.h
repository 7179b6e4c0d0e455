#pragma once
// Numbers as text, the same under every locale. Files, the screen and the
// service tool's output always show a decimal point, whatever the operator's
// LANG says; the Qt application takes its locale from the environment, so
// the C library's own printf and strtod cannot be trusted with numbers.

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace walltune {

// printf-style formatting in the "C" locale.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, std::va_list args);

// The whole text as one number: "0.313", "-2", "+1e3", "nan", "inf". No
// blanks around it, no decimal comma; nothing when it is not one number or
// lies beyond a double's range.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace walltune
