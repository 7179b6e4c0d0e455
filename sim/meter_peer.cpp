#include "meter_peer.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace walltune::sim {
namespace {

using Report = std::array<std::uint8_t, 65>;

void PutFloat(Report& r, std::size_t at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

std::array<float, 3> TristimulusToYxy(const std::array<double, 3>& XYZ) {
    const double sum = XYZ[0] + XYZ[1] + XYZ[2];
    if (!(sum > 1e-9)) return {0.0f, 0.3127f, 0.3290f};
    return {static_cast<float>(XYZ[1]), static_cast<float>(XYZ[0] / sum), static_cast<float>(XYZ[1] / sum)};
}

MeterPeer::MeterPeer(std::optional<std::array<std::uint8_t, 16>> key, std::uint32_t seed)
    : key_(key), rng_(seed ? seed : 1u) {
    light_ = [] { return std::array<double, 3>{0.0, 0.0, 0.0}; };
}

MeterPeer::~MeterPeer() { Stop(); }

bool MeterPeer::Start(const std::string& socketPath, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    ::unlink(socketPath.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0) {
        if (error) *error = std::strerror(errno);
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
        return false;
    }
    path_ = socketPath;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MeterPeer::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) {
        ::close(listen_);
        listen_ = -1;
        ::unlink(path_.c_str());
    }
}

void MeterPeer::SetLightSource(LightSource source) {
    std::lock_guard lock(mutex_);
    light_ = std::move(source);
}

void MeterPeer::SetFaults(const MeterFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    measurements_ = 0;
}

std::vector<std::uint8_t> MeterPeer::ReceivedCommands() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void MeterPeer::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool MeterPeer::ResponseAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::optional<Report> MeterPeer::Reply(const Report& request) {
    std::unique_lock lock(mutex_);
    const std::uint8_t code = request[1];
    received_.push_back(code);
    if (faults_.noReply) return std::nullopt;
    Report reply{};
    auto status = [&](std::uint8_t fallback) {
        auto it = faults_.status.find(code);
        return it != faults_.status.end() ? it->second : fallback;
    };
    switch (code) {
    case 0x96:
        for (auto& b : challenge_) {
            rng_ = rng_ * 1664525u + 1013904223u;  // a small seeded generator
            b = static_cast<std::uint8_t>(rng_ >> 24);
        }
        reply[1] = status(0);
        std::copy(challenge_.begin(), challenge_.end(), reply.begin() + 3);
        break;
    case 0x97: {
        bool match = key_.has_value() && !faults_.wrongChallengeAnswer;
        for (std::size_t i = 0; match && i < 16; ++i) match = request[2 + i] == (challenge_[i] ^ (*key_)[i]);
        accepted_ = match;
        reply[3] = match ? 0x77 : 0x00;
        break;
    }
    case 0x38: reply[2] = status(0); break;
    case 0x9B: reply[1] = status(0); break;
    case 0x33: reply[1] = status(0); break;
    case 0x39: {
        reply[1] = faults_.matrixError ? 0x90 : status(0);
        if (faults_.measurementsBeforeFailure >= 0 && measurements_ >= faults_.measurementsBeforeFailure) reply[1] = 0x21;
        if (reply[1] != 0) break;
        ++measurements_;
        LightSource light = light_;
        const bool zeroY = faults_.zeroY;
        lock.unlock();  // the light source may take its own locks
        auto Yxy = TristimulusToYxy(light());
        if (zeroY) Yxy[2] = 0.0f;
        PutFloat(reply, 7, Yxy[0]);
        PutFloat(reply, 11, Yxy[1]);
        PutFloat(reply, 15, Yxy[2]);
        break;
    }
    default:
        reply[1] = 0xFF;
        break;
    }
    reply[0] = 0;
    return reply;
}

void MeterPeer::Run() {
    struct Client {
        int fd;
        std::vector<std::uint8_t> pending;
    };
    std::vector<Client> clients;
    while (!stop_) {
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.push_back({fd, {}});
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& c = clients[i - 1];
            std::uint8_t buffer[256];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.pending.insert(c.pending.end(), buffer, buffer + n);
            while (c.pending.size() >= 65) {
                Report request{};
                std::copy(c.pending.begin(), c.pending.begin() + 65, request.begin());
                c.pending.erase(c.pending.begin(), c.pending.begin() + 65);
                if (auto reply = Reply(request)) ::send(c.fd, reply->data(), reply->size(), MSG_NOSIGNAL);
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for (const Client& c : clients) ::close(c.fd);
}

}  // namespace walltune::sim
