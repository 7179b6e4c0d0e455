// The display link's reply parsing behind a port that answers with the fuzz
// input. Every request frame must be well formed, and whatever a command
// reports must come from the reply it accepted.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "display_link/display_commands.h"
#include "display_link/display_link.h"
#include "display_link/display_protocol.h"
#include "display_link/serial_port.h"
#include "platform/timing.h"

namespace {

using namespace walltune;

void Check(bool ok) {
    if (!ok) std::abort();
}

// Answers every read from the input, a few bytes at a time as the input's
// own first byte of each piece says; a read past the end is a silent line.
class InputPort : public SerialPort {
public:
    InputPort(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    long Write(const std::uint8_t* frame, std::size_t count) override {
        // A request frame: its length byte, an ID, a command, its check byte.
        Check(count >= 4 && count <= 64);
        Check(frame[0] == count);
        std::uint8_t x = 0;
        for (std::size_t i = 0; i + 1 < count; ++i) x ^= frame[i];
        Check(frame[count - 1] == x);
        sinceWrite.clear();
        return static_cast<long>(count);
    }
    long Read(std::uint8_t* out, std::size_t count) override { return ReadUntil(out, count, {}); }
    long ReadUntil(std::uint8_t* out, std::size_t count, std::chrono::steady_clock::time_point) override {
        if (at_ >= size_) return 0;
        // Piece length from the input: 0 means the line falls quiet here.
        const std::size_t wanted = data_[at_++] % 24;
        const std::size_t piece = std::min(count, wanted);
        const std::size_t n = std::min(piece, size_ - at_);
        std::memcpy(out, data_ + at_, n);
        sinceWrite.insert(sinceWrite.end(), data_ + at_, data_ + at_ + n);
        at_ += n;
        return static_cast<long>(n);
    }
    void DiscardInput(std::vector<std::uint8_t>* dropped) override {
        // Stale bytes: as many as the next input byte says.
        if (at_ >= size_) return;
        const std::size_t wanted = data_[at_++] % 4;
        const std::size_t n = std::min(wanted, size_ - at_);
        if (dropped) dropped->insert(dropped->end(), data_ + at_, data_ + at_ + n);
        at_ += n;
    }
    bool SetTimeouts(int, int) override { return true; }

    std::vector<std::uint8_t> sinceWrite;  // what the last attempt read

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScopedTimingScale fast(0.001);
    DisplayLinkState link;
    auto owned = std::make_unique<InputPort>(data, size);
    InputPort& port = *owned;
    link.commHandle = std::move(owned);
    SetCommFlags(link, 1);

    // The accepted reply as the command saw it: what came, zeros after.
    auto replyByte = [&](int i) -> std::uint8_t {
        return static_cast<std::size_t>(i) < port.sinceWrite.size() ? port.sinceWrite[static_cast<std::size_t>(i)] : 0;
    };
    std::uint8_t v = 0xA5;
    if (GetBacklight(link, 1, &v) == 1) Check(v == replyByte(kReplyBacklightAt));
    else Check(v == 0xA5);  // untouched on failure
    std::uint8_t g[6] = {};
    if (GetRGBGain(link, 2, &g[0], &g[1], &g[2], &g[3], &g[4], &g[5]) == 1) {
        for (int k = 0; k < 6; ++k) Check(g[k] == replyByte(kReplyGainsAt + k));
    }
    char name[kModelNameBufferSize];
    int n = -1;
    if (GetModelName(link, 3, &n, name) == 1) {
        Check(n >= 0 && n <= kFrameBufferSize - kReplyModelNameAt);
        Check(n == std::min(static_cast<int>(replyByte(kReplyModelLengthAt)), kFrameBufferSize - kReplyModelNameAt));
        for (int i = 0; i < n; ++i) Check(static_cast<std::uint8_t>(name[i]) == replyByte(kReplyModelNameAt + i));
    } else {
        Check(n == -1);
    }
    SetBacklight(link, 4, 50);
    IsSupportedModel(link, 5);
    int table[257];
    for (int i = 0; i < 257; ++i) table[i] = i & 0xFF;
    UploadCorrectionTable(link, 6, 2, 'R', table, 257);
    return 0;
}
