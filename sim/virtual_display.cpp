#include "virtual_display.h"

#include "display_link/display_protocol.h"

namespace walltune::sim {
namespace {

using Frame = std::vector<std::uint8_t>;

Frame Seal(Frame body) {
    body.insert(body.begin(), static_cast<std::uint8_t>(body.size() + 2));
    body.push_back(0);
    body.back() = FrameCheck(body);
    return body;
}

Frame Ack(const VirtualDisplayState& d, std::uint8_t op) {
    return Seal({static_cast<std::uint8_t>(d.id), op, 0x00});
}

std::optional<Frame> Refuse(VirtualDisplayState& d) {
    ++d.protocolErrors;
    return std::nullopt;
}

std::optional<Frame> HandleExtended(VirtualDisplayState& d, const Frame& f) {
    // f: N id E0 46 sub args... x
    const int n = static_cast<int>(f.size());
    const std::uint8_t sub = f[4];
    auto arg = [&](int i) -> int { return 5 + i < n - 1 ? f[static_cast<std::size_t>(5 + i)] : -1; };
    switch (sub) {
    case kExtSetBacklight:       // 03 00 v
    case kExtAdjustBacklight: {  // 0E v
        const int v = sub == kExtSetBacklight ? arg(1) : arg(0);
        if (v < 0 || v > 100) return std::nullopt;
        d.backlight = v;
        return Ack(d, kOpExtended);
    }
    case kExtAdjustModeOn: d.adjustMode = true; return Ack(d, kOpExtended);
    case kExtAdjustModeOff: d.adjustMode = false; return Ack(d, kOpExtended);
    case kExtCorrection:
        if (arg(0) < 0) return std::nullopt;
        d.correctionActive = arg(0) != 0;
        return Ack(d, kOpExtended);
    case kExtGamma:
        if (arg(0) < 1 || arg(0) > 3) return std::nullopt;
        d.gammaNumber = arg(0);
        return Ack(d, kOpExtended);
    case kExtLocalDimming:
        if (arg(0) < 0) return std::nullopt;
        d.localDimming = arg(0) != 0;
        return Ack(d, kOpExtended);
    case kExtAdjustGain:  // 0D r g b ro go bo
        if (arg(5) < 0) return std::nullopt;
        for (int c = 0; c < 3; ++c) {
            d.gains[static_cast<std::size_t>(c)] = arg(c);
            d.offsets[static_cast<std::size_t>(c)] = arg(3 + c);
        }
        return Ack(d, kOpExtended);
    case kExtBeginTable: {  // 06 t ch
        if (arg(1) < 0) return Refuse(d);
        TableUpload u;
        u.selector = arg(0);
        u.channel = static_cast<char>(arg(1));
        d.upload = u;
        return Ack(d, kOpExtended);
    }
    case kExtEndTable: {  // 07 t ch
        if (!d.upload || d.upload->selector != arg(0) || d.upload->channel != static_cast<char>(arg(1)) ||
            d.upload->nextEntry != kTableEntries) {
            d.upload.reset();
            return Refuse(d);
        }
        d.tables[{d.upload->selector, d.upload->channel}] = d.upload->entries;
        ++d.tablesUploaded;
        d.upload.reset();
        return Ack(d, kOpExtended);
    }
    case kExtModelName: {  // reply: N id E0 46 0F length name... x
        Frame body{static_cast<std::uint8_t>(d.id), kOpExtended, kExtCommand, kExtModelName,
                   static_cast<std::uint8_t>(d.modelName.size())};
        body.insert(body.end(), d.modelName.begin(), d.modelName.end());
        return Seal(body);
    }
    default:
        return std::nullopt;
    }
}

std::optional<Frame> HandleChunk(VirtualDisplayState& d, const Frame& f) {
    // N id E0 77 o k entries... x
    const int n = static_cast<int>(f.size());
    if (n < 7) return Refuse(d);
    const int first = f[4];
    const int count = f[5];
    if (count + 7 != n || !d.upload || first != d.upload->nextEntry || first + count > kTableEntries) {
        d.upload.reset();
        return Refuse(d);
    }
    for (int i = 0; i < count; ++i) d.upload->entries[static_cast<std::size_t>(first + i)] = f[static_cast<std::size_t>(6 + i)];
    d.upload->nextEntry += count;
    return Ack(d, kOpExtended);
}

}  // namespace

std::uint8_t FrameCheck(const std::vector<std::uint8_t>& frame) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) x ^= frame[i];
    return x;
}

bool ChangesReplies(const DisplayFaults& f) {
    return f.replyBytes || f.wrongReplyId > 0 || f.corruptPayload || f.badCheckByte || f.lengthByteOverride >= 0 ||
           f.shortReplyBytes >= 0 || !f.garbage.empty();
}

std::vector<std::uint8_t> ApplyReplyFaults(const DisplayFaults& f, std::vector<std::uint8_t> reply) {
    if (f.replyBytes) reply = *f.replyBytes;
    if (f.wrongReplyId > 0 && reply.size() >= 3) {
        reply[1] = static_cast<std::uint8_t>(f.wrongReplyId);
        reply.back() = FrameCheck(reply);
    }
    if (f.corruptPayload && reply.size() >= 4) reply[reply.size() - 2] ^= 0x01;
    if (f.badCheckByte && !reply.empty()) reply.back() = static_cast<std::uint8_t>(~reply.back());
    if (f.lengthByteOverride >= 0 && !reply.empty()) reply[0] = static_cast<std::uint8_t>(f.lengthByteOverride);
    if (f.shortReplyBytes >= 0 && static_cast<std::size_t>(f.shortReplyBytes) < reply.size()) {
        reply.resize(static_cast<std::size_t>(f.shortReplyBytes));
    }
    std::vector<std::uint8_t> out = f.garbage;
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

std::string DefaultModelName(int modelGroup) { return modelGroup == 1 ? "RM7701" : "KX410"; }

void MakeOtherModel(VirtualDisplayState& display, int wallModelGroup) {
    display.modelGroup = wallModelGroup == 1 ? 0 : 1;
    display.modelName = DefaultModelName(display.modelGroup);
}

std::optional<std::vector<std::uint8_t>> HandleRequest(VirtualDisplayState& d, const std::vector<std::uint8_t>& f) {
    if (f.size() < 4) return std::nullopt;
    const std::uint8_t op = f[2];
    const int n = static_cast<int>(f.size());
    switch (op) {
    case kOpGetBacklight:  // reply: N id 33 00 00 00 00 00 v x
        return Seal({static_cast<std::uint8_t>(d.id), kOpGetBacklight, 0, 0, 0, 0, 0,
                     static_cast<std::uint8_t>(d.backlight)});
    case kOpGetGain:  // reply: N id 37 r g b ro go bo x
        return Seal({static_cast<std::uint8_t>(d.id), kOpGetGain, static_cast<std::uint8_t>(d.gains[0]),
                     static_cast<std::uint8_t>(d.gains[1]), static_cast<std::uint8_t>(d.gains[2]),
                     static_cast<std::uint8_t>(d.offsets[0]), static_cast<std::uint8_t>(d.offsets[1]),
                     static_cast<std::uint8_t>(d.offsets[2])});
    case kOpColorTemperature:
        if (n != 5) return std::nullopt;
        d.colorTempCode = f[3];
        return Ack(d, op);
    case kOpSetGain:  // r g b ro go bo
        if (n != 10) return std::nullopt;
        for (int c = 0; c < 3; ++c) {
            d.gains[static_cast<std::size_t>(c)] = f[static_cast<std::size_t>(3 + c)];
            d.offsets[static_cast<std::size_t>(c)] = f[static_cast<std::size_t>(6 + c)];
        }
        return Ack(d, op);
    case kOpExtended:
        if (n >= 5 && f[3] == kExtCommand) return HandleExtended(d, f);
        if (f[3] == kExtTableChunk) return HandleChunk(d, f);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

}  // namespace walltune::sim
