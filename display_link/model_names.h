#pragma once
// Model names a display may report; the empty entry ends the list.

#include <array>

namespace walltune {

inline constexpr std::array<const char*, 6> kModelNames = {
    "KX410", "KX420", "KX430", "RM7701", "RM7702", ""};

}  // namespace walltune
