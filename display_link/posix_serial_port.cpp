#include "posix_serial_port.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace walltune {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PosixSerialPort::~PosixSerialPort() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
}

std::unique_ptr<PosixSerialPort> PosixSerialPort::Open(const std::string& path, std::string* error, int* errorNumber) {
    // Non-blocking open so that a modem line without carrier cannot hang us;
    // reads and writes below wait with poll and their own time-outs.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errorNumber) *errorNumber = errno;
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    // Exclusive use from here on. A device that is no terminal at all is
    // left to the line settings, which it will refuse.
    if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        if (errorNumber) *errorNumber = errno;
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PosixSerialPort>(new PosixSerialPort(fd));
}

bool PosixSerialPort::ApplyLineSettings() {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return false;
    // Line: 9600 baud, 8N1, parity checking off.
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0) return false;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | PARMRK | ISTRIP | IGNPAR);
    // Raw binary line: no flow control, no translation, no echo, no editing.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | INLCR | IGNCR | ICRNL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}

bool PosixSerialPort::SetTimeouts(int readMs, int writeMs) {
    if (readMs < 0 || writeMs < 0) return false;
    readTimeoutMs_ = readMs;
    writeTimeoutMs_ = writeMs;
    return true;
}

long PosixSerialPort::Write(const std::uint8_t* data, std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        const int wait = RemainingMs(deadline);
        if (wait == 0) break;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, wait) < 0 && errno != EINTR) return -1;
    }
    return static_cast<long>(done);
}

long PosixSerialPort::Read(std::uint8_t* data, std::size_t count) {
    return ReadUntil(data, count, Clock::now() + std::chrono::milliseconds(readTimeoutMs_));
}

long PosixSerialPort::ReadUntil(std::uint8_t* data, std::size_t count, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != EIO) return -1;
        const int wait = RemainingMs(deadline);
        if (wait == 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return -1;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            // The far end is gone (a pseudo-terminal without its master):
            // nothing can arrive; wait out the time-out as a silent line would.
            ::poll(nullptr, 0, RemainingMs(deadline));
            break;
        }
    }
    return static_cast<long>(done);
}

void PosixSerialPort::DiscardInput(std::vector<std::uint8_t>* dropped) {
    // Whoever wants to see the bytes gets them read off the (non-blocking)
    // descriptor; otherwise the driver's queue is flushed unread.
    if (!dropped) ::tcflush(fd_, TCIFLUSH);
    // Whatever is left; bounded, so a line that never falls quiet cannot hold us.
    std::uint8_t scratch[256];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(fd_, scratch, sizeof scratch);
        if (n <= 0) break;
        if (dropped) dropped->insert(dropped->end(), scratch, scratch + n);
    }
}

}  // namespace walltune
