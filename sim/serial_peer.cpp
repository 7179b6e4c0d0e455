#include "serial_peer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace walltune::sim {
namespace {

using Clock = std::chrono::steady_clock;

void MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return;
        }
    }
}

}  // namespace

SerialPeer::SerialPeer(DisplayChain& chain) : chain_(chain) {}

SerialPeer::~SerialPeer() { Stop(); }

bool SerialPeer::Start(std::string* error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        if (error) *error = std::strerror(errno);
        Stop();
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        if (error) *error = std::strerror(errno);
        Stop();
        return false;
    }
    slavePath_ = name;
    // Keep one slave descriptor open so the line stays up between clients,
    // and make it raw at once: no echo of our own replies back to us.
    slaveKeepOpen_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeepOpen_ < 0) {
        if (error) *error = std::strerror(errno);
        Stop();
        return false;
    }
    MakeRaw(slaveKeepOpen_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SerialPeer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slaveKeepOpen_ >= 0) ::close(slaveKeepOpen_);
    if (master_ >= 0) ::close(master_);
    slaveKeepOpen_ = master_ = -1;
}

void SerialPeer::Run() {
    std::vector<std::uint8_t> pending;
    Clock::time_point lastByte = Clock::now();
    std::multimap<Clock::time_point, std::vector<std::uint8_t>> outbox;
    // When the line, each way, has carried the last byte put on it.
    Clock::time_point inbound = Clock::now(), outbound = Clock::now();
    auto onTheLine = [this](std::size_t bytes) {
        const int baud = baud_.load();
        return baud > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(
                              static_cast<long long>(bytes) * 10'000'000LL / baud))
                        : Clock::duration::zero();
    };

    while (!stop_) {
        int wait = 5;
        if (!outbox.empty()) {
            const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(outbox.begin()->first - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(0, std::min<long long>(due, wait)));
        }
        pollfd p{master_, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0 && (p.revents & POLLIN)) {
            std::uint8_t buffer[512];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                pending.insert(pending.end(), buffer, buffer + n);
                requestBytes_ += n;
                lastByte = Clock::now();
                inbound = std::max(inbound, lastByte) + onTheLine(static_cast<std::size_t>(n));
            }
        }
        // A frame that stalls half-way is line noise: drop it.
        if (!pending.empty() && Clock::now() - lastByte > std::chrono::milliseconds(frameGapMs_.load())) {
            chain_.HandleFrame(pending);  // recorded, never answered (bad length)
            pending.clear();
        }
        // Cut complete frames off the front.
        while (!pending.empty()) {
            const std::size_t length = pending[0];
            if (length == 0) {
                pending.erase(pending.begin());
                continue;
            }
            if (pending.size() < length) break;
            std::vector<std::uint8_t> frame(pending.begin(), pending.begin() + static_cast<long>(length));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
            // The request is in once its last byte has crossed the line.
            const auto received = std::max(Clock::now(), inbound);
            if (auto reply = chain_.HandleFrame(frame)) {
                const auto start = received + std::chrono::milliseconds(reply->delayMs + replyMs_.load());
                outbound = std::max(outbound, start);
                replyBytes_ += static_cast<long long>(reply->bytes.size());
                ++replies_;
                if (baud_.load() > 0) {
                    // Each byte arrives when it has crossed the line.
                    for (const std::uint8_t byte : reply->bytes) {
                        outbound += onTheLine(1);
                        outbox.emplace(outbound, std::vector<std::uint8_t>{byte});
                    }
                } else {
                    outbox.emplace(outbound, std::move(reply->bytes));
                }
                for (int k = 1; k <= reply->trailingBytes; ++k) {
                    outbox.emplace(outbound + std::chrono::milliseconds(k * reply->trailingGapMs), std::vector<std::uint8_t>{0x00});
                }
            }
        }
        // Send what is due.
        while (!outbox.empty() && outbox.begin()->first <= Clock::now()) {
            WriteAll(master_, outbox.begin()->second);
            outbox.erase(outbox.begin());
        }
    }
}

}  // namespace walltune::sim
