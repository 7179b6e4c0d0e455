#include "display_chain.h"

#include <cstdio>
#include <stdexcept>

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

std::optional<LineReply> DisplayChain::HandleFrame(const std::vector<std::uint8_t>& frame) {
    std::lock_guard lock(mutex_);
    received_.push_back(frame);
    if (frame.size() < 4 || frame.back() != FrameCheck(frame)) return std::nullopt;
    const int id = frame[1];
    if (id < 1 || id > static_cast<int>(displays_.size())) return std::nullopt;
    VirtualDisplayState& d = displays_[static_cast<std::size_t>(id - 1)];
    ++d.framesHandled;
    char op[8];
    if (frame[2] == kOpExtended && frame.size() > 4) std::snprintf(op, sizeof op, "%02X%02X", frame[3], frame[4]);
    else std::snprintf(op, sizeof op, "%02X", frame[2]);
    d.lastOp = op;
    if (d.faults.noReply) return std::nullopt;
    for (const std::string& silent : d.faults.silentOps) {
        if (silent == d.lastOp) return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> reply = HandleRequest(d, frame);
    if (observer_) observer_(d, frame);
    if (!reply) return std::nullopt;
    if (d.faults.replyBytes) *reply = *d.faults.replyBytes;

    LineReply out;
    out.delayMs = d.faults.replyDelayMs;
    out.trailingBytes = d.faults.trailingBytes;
    out.trailingGapMs = d.faults.trailingGapMs;
    if (d.faults.lengthByteOverride >= 0) (*reply)[0] = static_cast<std::uint8_t>(d.faults.lengthByteOverride);
    if (d.faults.shortReplyBytes >= 0 && static_cast<std::size_t>(d.faults.shortReplyBytes) < reply->size()) {
        reply->resize(static_cast<std::size_t>(d.faults.shortReplyBytes));
    }
    out.bytes = d.faults.garbage;
    out.bytes.insert(out.bytes.end(), reply->begin(), reply->end());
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
