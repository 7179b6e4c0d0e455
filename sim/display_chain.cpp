#include "display_chain.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "display_link/display_protocol.h"

namespace walltune::sim {

DisplayChain::DisplayChain(int count, int modelGroup) {
    for (int i = 0; i < count; ++i) {
        VirtualDisplayState d;
        d.id = i + 1;
        d.modelGroup = modelGroup;
        d.modelName = DefaultModelName(modelGroup);
        displays_.push_back(d);
    }
}

namespace {

// One sender's bits on the line: a low start bit, eight data bits (least
// significant first) and a high stop bit per byte, starting at `offset`.
std::vector<bool> LineBits(const std::vector<std::uint8_t>& bytes, int offset, std::size_t length) {
    std::vector<bool> bits(length, true);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(offset) + 10 * i;
        bits[at] = false;
        for (int b = 0; b < 8; ++b) bits[at + 1 + static_cast<std::size_t>(b)] = ((bytes[i] >> b) & 1) != 0;
    }
    return bits;
}

// The reply of display `d` to `frame` before the line's faults, or nothing.
// *carriedOut tells whether the display acted on the frame (a silenced one
// does not).
std::optional<std::vector<std::uint8_t>> Answer(VirtualDisplayState& d, const std::vector<std::uint8_t>& frame,
                                                bool* carriedOut) {
    *carriedOut = false;
    ++d.framesHandled;
    char op[8];
    if (frame[2] == kOpExtended && frame.size() > 4) std::snprintf(op, sizeof op, "%02X%02X", frame[3], frame[4]);
    else std::snprintf(op, sizeof op, "%02X", frame[2]);
    d.lastOp = op;
    if (d.faults.noReply) return std::nullopt;
    for (const std::string& silent : d.faults.silentOps) {
        if (silent == d.lastOp) return std::nullopt;
    }
    *carriedOut = true;
    return HandleRequest(d, frame);
}

}  // namespace

std::vector<std::uint8_t> CollideOnLine(const std::vector<std::uint8_t>& first,
                                        const std::vector<std::uint8_t>& second, int skewBits) {
    const std::size_t length = std::max(10 * first.size(), static_cast<std::size_t>(skewBits) + 10 * second.size());
    const std::vector<bool> a = LineBits(first, 0, length);
    const std::vector<bool> b = LineBits(second, skewBits, length);
    auto bit = [&](std::size_t k) { return k >= length || (a[k] && b[k]); };
    // A receiver waits for a low start bit, samples eight bits and takes
    // the byte whatever the stop bit holds.
    std::vector<std::uint8_t> received;
    for (std::size_t k = 0; k < length;) {
        if (bit(k)) {
            ++k;
            continue;
        }
        std::uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
            if (bit(k + 1 + static_cast<std::size_t>(b))) byte = static_cast<std::uint8_t>(byte | (1 << b));
        }
        received.push_back(byte);
        k += 10;
    }
    return received;
}

bool DisplayChain::AddDuplicate(int id) {
    std::lock_guard lock(mutex_);
    if (id < 1 || id > static_cast<int>(displays_.size())) return false;
    VirtualDisplayState d;
    d.id = id;
    d.modelGroup = displays_.front().modelGroup;
    d.modelName = DefaultModelName(d.modelGroup);
    duplicates_.push_back(d);
    return true;
}

VirtualDisplayState DisplayChain::DuplicateSnapshot(int id) const {
    std::lock_guard lock(mutex_);
    for (const VirtualDisplayState& d : duplicates_) {
        if (d.id == id) return d;
    }
    throw std::out_of_range("no second display at this ID");
}

std::optional<LineReply> DisplayChain::HandleFrame(const std::vector<std::uint8_t>& frame) {
    std::lock_guard lock(mutex_);
    received_.push_back(frame);
    if (frame.size() < 4 || frame.back() != FrameCheck(frame)) return std::nullopt;
    const int id = frame[1];
    if (id < 1 || id > static_cast<int>(displays_.size())) return std::nullopt;
    VirtualDisplayState& d = displays_[static_cast<std::size_t>(id - 1)];
    bool carriedOut = false;
    std::optional<std::vector<std::uint8_t>> reply = Answer(d, frame, &carriedOut);
    if (carriedOut && observer_) observer_(d, frame);
    for (VirtualDisplayState& twin : duplicates_) {
        if (twin.id != id) continue;
        const std::optional<std::vector<std::uint8_t>> other = Answer(twin, frame, &carriedOut);
        if (!other) continue;
        reply = reply ? CollideOnLine(*reply, *other, kDuplicateSkewBits) : *other;
    }
    if (!reply) return std::nullopt;

    LineReply out;
    out.delayMs = d.faults.replyDelayMs;
    out.trailingBytes = d.faults.trailingBytes;
    out.trailingGapMs = d.faults.trailingGapMs;
    if (d.faults.faultyReplies != 0 && ChangesReplies(d.faults)) {
        out.bytes = ApplyReplyFaults(d.faults, std::move(*reply));
        if (d.faults.faultyReplies > 0) --d.faults.faultyReplies;
    } else {
        out.bytes = std::move(*reply);
    }
    return out;
}

bool DisplayChain::WithDisplay(int id, const std::function<void(VirtualDisplayState&)>& fn) {
    std::lock_guard lock(mutex_);
    if (id < 1 || id > static_cast<int>(displays_.size())) return false;
    fn(displays_[static_cast<std::size_t>(id - 1)]);
    return true;
}

VirtualDisplayState DisplayChain::Snapshot(int id) const {
    std::lock_guard lock(mutex_);
    if (id < 1 || id > static_cast<int>(displays_.size())) throw std::out_of_range("no such display");
    return displays_[static_cast<std::size_t>(id - 1)];
}

int DisplayChain::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(displays_.size());
}

std::vector<std::vector<std::uint8_t>> DisplayChain::ReceivedFrames() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void DisplayChain::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

void DisplayChain::SetObserver(
    std::function<void(const VirtualDisplayState&, const std::vector<std::uint8_t>&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace walltune::sim
