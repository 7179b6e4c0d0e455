#pragma once
// A serial port on POSIX termios: opened read/write without becoming the
// controlling terminal, for exclusive use, blocking reads and writes bounded
// by constant time-outs.

#include <memory>
#include <string>

#include "serial_port.h"

namespace walltune {

class PosixSerialPort : public SerialPort {
public:
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    // Opens an existing device; nullptr (and errno's text in *error) when it
    // cannot be opened or is already in exclusive use.
    static std::unique_ptr<PosixSerialPort> Open(const std::string& path, std::string* error = nullptr,
                                                 int* errorNumber = nullptr);

    // Reads the current settings, changes only 9600 baud, 8 data bits, no
    // parity, 1 stop bit, parity checking off and what a raw binary line
    // needs (no echo, no line editing, no flow control, no translation), and
    // writes them back. False when the settings cannot be read or written.
    bool ApplyLineSettings();

    long Write(const std::uint8_t* data, std::size_t count) override;
    long Read(std::uint8_t* data, std::size_t count) override;
    long ReadUntil(std::uint8_t* data, std::size_t count, std::chrono::steady_clock::time_point deadline) override;
    void DiscardInput(std::vector<std::uint8_t>* dropped) override;
    bool SetTimeouts(int readMs, int writeMs) override;

    int fd() const { return fd_; }

private:
    explicit PosixSerialPort(int fd) : fd_(fd) {}
    int fd_;
    int readTimeoutMs_ = 1500;
    int writeTimeoutMs_ = 1500;
};

}  // namespace walltune
