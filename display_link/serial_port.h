#pragma once
// The serial port seam: the display link talks to the wall through this.

#include <cstddef>
#include <cstdint>

namespace walltune {

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Blocking write; returns the number of bytes written or -1 on error.
    virtual long Write(const std::uint8_t* data, std::size_t count) = 0;
    // Blocking read of up to count bytes; returns the number read (0 on
    // time-out) or -1 on error.
    virtual long Read(std::uint8_t* data, std::size_t count) = 0;
};

}  // namespace walltune
