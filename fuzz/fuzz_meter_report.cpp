// The meter's report parsing behind a HID device that answers with the fuzz
// input, and the socket transport carrying the same bytes. A reading is
// taken only from the reply to its own request, and a report is never more
// than its 65 bytes.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meter/hid_device.h"
#include "meter/meter_commands.h"
#include "meter/meter_protocol.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

namespace {

using namespace walltune;
using Report = std::array<std::uint8_t, kMeterReportSize>;

void Check(bool ok) {
    if (!ok) std::abort();
}

class Quiet : public OperatorMessages {
    void ShowMessage(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return false; }
};

// Each request is answered by the next piece of the input: its first byte
// says how many reports (0-2, so replies can be missing or come late), the
// reports follow, 65 bytes each or what is left.
class InputMeter : public HidDevice {
public:
    InputMeter(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    long WriteReport(const std::uint8_t* report, std::size_t length) override {
        Check(length >= 2 && length <= kMeterReportSize && report[0] == 0);
        if (at_ >= size_) return static_cast<long>(length);
        const int reports = data_[at_++] % 3;
        for (int r = 0; r < reports && at_ < size_; ++r) {
            Report next{};
            const std::size_t n = std::min<std::size_t>(kMeterReportSize, size_ - at_);
            std::memcpy(next.data(), data_ + at_, n);
            at_ += n;
            queue_.push_back({next, report[kMeterCommandAt]});
        }
        return static_cast<long>(length);
    }
    long ReadReport(std::uint8_t* out, std::size_t length, int) override {
        Check(length <= kMeterReportSize);
        if (queue_.empty()) return 0;
        last = queue_.front().first;
        lastAnswers = queue_.front().second;
        queue_.pop_front();
        std::memcpy(out, last.data(), length);
        return static_cast<long>(length);
    }
    Report last{};                 // the report read last
    std::uint8_t lastAnswers = 0;  // the command whose request brought it

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::deque<std::pair<Report, std::uint8_t>> queue_;
};

// The socket transport: a listening socket of this process; each input goes
// through a fresh connection.
void ThroughTheSocket(const std::uint8_t* data, std::size_t size) {
    static std::string path = "/tmp/walltune-fuzz-meter-" + std::to_string(::getpid()) + ".sock";
    static int listener = [] {
        ::unlink(path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        Check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0);
        return fd;
    }();
    std::unique_ptr<HidBackend> backend = MakeSocketBackend({path});
    std::vector<HidCandidate> found;
    Check(backend->Enumerate(&found) && found.size() == 1);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    Check(peer >= 0);
    std::shared_ptr<HidDevice> device = backend->Open(found[0]);
    Check(device != nullptr);
    const std::size_t sent = std::min<std::size_t>(size, 60000);  // within the socket's buffer
    std::size_t done = 0;
    while (done < sent) {
        const ssize_t n = ::send(peer, data + done, sent - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::uint8_t report[kMeterReportSize + 8];
    std::size_t taken = 0;
    for (;;) {
        const long n = device->ReadReport(report, kMeterReportSize, 0);
        if (n <= 0) break;
        Check(n == kMeterReportSize);
        Check(std::memcmp(report, data + taken, kMeterReportSize) == 0);
        taken += kMeterReportSize;
    }
    Check(taken == done - done % kMeterReportSize);
    ::close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScopedTimingScale fast(0.0001);
    Quiet messages;
    MeterLink link;
    auto device = std::make_shared<InputMeter>(data, size);
    link.meterWriteHandle = link.meterReadHandle = device;
    link.meterReportLength = kMeterReportSize;
    UnlockColorMeter(link, messages);
    for (int n = 0; n < 4; ++n) {
        float Y = 0, x = 0, y = 0;
        if (ReadMeterYxy(link, messages, &Y, &x, &y) == 1) {
            // The reading is the last report read, and it came for the read
            // request, not for an earlier one.
            Check(device->lastAnswers == kMeterCmdRead);
            Check(device->last[kMeterStatusAt] == kMeterStatusOk);
            Check(std::memcmp(&Y, device->last.data() + kMeterReadingYAt, 4) == 0);
            Check(std::memcmp(&y, device->last.data() + kMeterReadingyAt, 4) == 0);
        }
    }
    float X = 0, Y = 0, Z = 0;
    ReadMeterXYZ(link, messages, &X, &Y, &Z);
    ThroughTheSocket(data, size);
    return 0;
}
