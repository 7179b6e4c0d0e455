#pragma once
// The HID device seam: the meter commands exchange reports through this,
// whatever transport carries them.

#include <cstddef>
#include <cstdint>

namespace walltune {

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Writes one output report (report ID first); returns the bytes written or -1.
    virtual long WriteReport(const std::uint8_t* data, std::size_t length) = 0;
    // Reads one input report; returns the bytes read, 0 on time-out, -1 on error.
    virtual long ReadReport(std::uint8_t* data, std::size_t length) = 0;
};

}  // namespace walltune
