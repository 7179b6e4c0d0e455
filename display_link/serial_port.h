#pragma once
// The serial port seam: the display link talks to the wall through this.
// Every single Read and Write call returns at the latest when its time-out
// (set with SetTimeouts) has run out, whatever the byte count.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace walltune {

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Writes up to count bytes; returns the number written (possibly fewer
    // when the write time-out ends first) or -1 on an error.
    virtual long Write(const std::uint8_t* data, std::size_t count) = 0;
    // Reads until count bytes have arrived or the read time-out ends; returns
    // the number read (0 when nothing came) or -1 on an error.
    virtual long Read(std::uint8_t* data, std::size_t count) = 0;
    // The same with its own deadline in place of the read time-out.
    virtual long ReadUntil(std::uint8_t* data, std::size_t count, std::chrono::steady_clock::time_point deadline) = 0;
    // Drops every byte waiting in the receive queue. With `dropped`, the
    // bytes are read off and appended there instead of vanishing unseen.
    virtual void DiscardInput(std::vector<std::uint8_t>* dropped) = 0;
    // Sets the constant read and write time-outs; false when refused.
    virtual bool SetTimeouts(int readMs, int writeMs) = 0;
};

}  // namespace walltune
