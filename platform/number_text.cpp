#include "number_text.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <system_error>

#include <locale.h>

namespace walltune {
namespace {

#ifdef _WIN32
_locale_t ClassicLocale() {
    static const _locale_t locale = _create_locale(LC_ALL, "C");
    return locale;
}
#else
locale_t ClassicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}
#endif

}  // namespace

std::string FormatTextV(const char* format, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
#ifdef _WIN32
    const int length = _vscprintf_l(format, ClassicLocale(), copy);
#else
    // The calling thread alone switches to the "C" locale for the call.
    const locale_t previous = uselocale(ClassicLocale());
    const int length = std::vsnprintf(nullptr, 0, format, copy);
#endif
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
#ifdef _WIN32
    if (length > 0) _vsnprintf_l(text.data(), text.size() + 1, format, ClassicLocale(), args);
#else
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    uselocale(previous);
#endif
    return text;
}

std::string FormatText(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

std::optional<double> ParseNumber(std::string_view text) {
    // from_chars takes no '+'; a sign after it would be a second sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace walltune
