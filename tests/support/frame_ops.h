#pragma once
// The operations of the frames a virtual display received, written as the
// tests' own literals (an independent check of the protocol's names).

#include <cstdint>
#include <vector>

namespace testsupport {

// The operation of each frame: its op byte, or E0 46 sub as 0x46xx.
inline std::vector<int> Ops(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<int> ops;
    for (const auto& f : frames) {
        if (f.size() < 4) continue;
        if (f[2] == 0xE0 && f[3] == 0x46 && f.size() > 4) ops.push_back(0x4600 | f[4]);
        else ops.push_back(f[2]);
    }
    return ops;
}

constexpr int kGetModel = 0x460F, kAdjustOn = 0x4608, kAdjustOff = 0x4609, kColorTemp = 0x34, kGetGain = 0x37,
              kGetBacklight = 0x33, kAdjustBacklight = 0x460E, kAdjustGain = 0x460D, kSetGamma = 0x4605,
              kSetBacklight = 0x4603, kSetGain = 0x36, kDimming = 0x460C;

}  // namespace testsupport
