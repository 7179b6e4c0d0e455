#include "display_commands.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "model_names.h"

namespace walltune {
namespace {

std::uint8_t Low(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Builds the frame "N id body... x" into `request` and runs the exchange;
// a read command passes what its reply must hold (`check`).
int Exchange(DisplayLinkState& link, int id, std::initializer_list<std::uint8_t> body, std::uint8_t* reply,
             int bufferSize, const ReplyCheck* check = nullptr) {
    link.commFailure = LinkFailure::kNone;
    if (!RequireLink(link)) return 0;
    std::vector<std::uint8_t> request(static_cast<std::size_t>(bufferSize), 0);
    const int n = static_cast<int>(body.size()) + 3;
    request[0] = Low(n);
    request[1] = Low(id);
    std::copy(body.begin(), body.end(), request.begin() + 2);
    request[static_cast<std::size_t>(n - 1)] = RS232Checksum(request.data(), n - 1);
    return RS232Transfer(link, request.data(), n, reply, bufferSize, check);
}

int Command(DisplayLinkState& link, int id, std::initializer_list<std::uint8_t> body,
            int bufferSize = kFrameBufferSize) {
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(bufferSize), 0);
    return Exchange(link, id, body, reply.data(), bufferSize);
}

std::uint8_t OnOff(int on) { return on != 0 ? 1 : 0; }

}  // namespace

int SetBacklight(DisplayLinkState& link, int id, int v) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtSetBacklight, 0x00, Low(v)});
}

int AdjustBacklight(DisplayLinkState& link, int id, int v) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtAdjustBacklight, Low(v)});
}

int GetBacklight(DisplayLinkState& link, int id, std::uint8_t* v) {
    std::uint8_t reply[kFrameBufferSize] = {};
    const ReplyCheck check{id, kReplyBacklightAt + 1};
    if (!Exchange(link, id, {kOpGetBacklight}, reply, kFrameBufferSize, &check)) return 0;
    *v = reply[kReplyBacklightAt];
    return 1;
}

int SetAdjustMode(DisplayLinkState& link, int id, int on) {
    return Command(link, id, {kOpExtended, kExtCommand, on != 0 ? kExtAdjustModeOn : kExtAdjustModeOff});
}

int SetCorrectionActive(DisplayLinkState& link, int id, int on) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtCorrection, OnOff(on)});
}

int SetColorTemperature(DisplayLinkState& link, int id, int code) {
    return Command(link, id, {kOpColorTemperature, Low(code)});
}

int GetRGBGain(DisplayLinkState& link, int id, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
               std::uint8_t* rOffset, std::uint8_t* gOffset, std::uint8_t* bOffset) {
    std::uint8_t reply[kFrameBufferSize] = {};
    const ReplyCheck check{id, kReplyGainsAt + 6};
    if (!Exchange(link, id, {kOpGetGain}, reply, kFrameBufferSize, &check)) return 0;
    const std::uint8_t* values = reply + kReplyGainsAt;
    *r = values[0];
    *g = values[1];
    *b = values[2];
    *rOffset = values[3];
    *gOffset = values[4];
    *bOffset = values[5];
    return 1;
}

int SetRGBGain(DisplayLinkState& link, int id, int r, int g, int b) {
    return Command(link, id, {kOpSetGain, Low(r), Low(g), Low(b), kNeutralOffset, kNeutralOffset, kNeutralOffset});
}

int AdjustRGBGain(DisplayLinkState& link, int id, int r, int g, int b) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtAdjustGain, Low(r), Low(g), Low(b), kNeutralOffset, kNeutralOffset, kNeutralOffset});
}

int SetGamma(DisplayLinkState& link, int id, int g) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtGamma, Low(g)});
}

int SetLocalDimming(DisplayLinkState& link, int id, int on) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtLocalDimming, OnOff(on), 0x00}, kDimmingBufferSize);
}

int BeginTableUpload(DisplayLinkState& link, int id, int t, char ch) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtBeginTable, Low(t), static_cast<std::uint8_t>(ch)});
}

int EndTableUpload(DisplayLinkState& link, int id, int t, char ch) {
    return Command(link, id, {kOpExtended, kExtCommand, kExtEndTable, Low(t), static_cast<std::uint8_t>(ch)});
}

int SendTableChunk(DisplayLinkState& link, int id, int first, int count, const int* entries) {
    link.commFailure = LinkFailure::kNone;
    if (!RequireLink(link)) return 0;
    if (count < 0 || count > kTableChunkEntries) {
        link.commFailure = LinkFailure::kInvalidRequest;
        return 0;
    }
    std::uint8_t request[kChunkBufferSize] = {};
    std::uint8_t reply[kChunkBufferSize] = {};
    const int n = count + 7;
    request[0] = Low(n);
    request[1] = Low(id);
    request[2] = kOpExtended;
    request[3] = kExtTableChunk;
    request[4] = Low(first);
    request[5] = Low(count);
    for (int i = 0; i < count; ++i) request[6 + i] = Low(entries[i]);
    request[n - 1] = RS232Checksum(request, n - 1);
    return RS232Transfer(link, request, n, reply, kChunkBufferSize);
}

int UploadCorrectionTable(DisplayLinkState& link, int id, int t, char ch, const int* table, int lutSize) {
    if (!BeginTableUpload(link, id, t, ch)) return 0;
    const int fullChunks = lutSize / kTableChunkEntries;
    for (int i = 0; i < fullChunks; ++i) {
        const int first = kTableChunkEntries * i;
        if (!SendTableChunk(link, id, first, kTableChunkEntries, table + first)) return 0;
    }
    const int first = kTableChunkEntries * fullChunks;
    if (!SendTableChunk(link, id, first, lutSize % kTableChunkEntries, table + first)) return 0;
    return EndTableUpload(link, id, t, ch);
}

int GetModelName(DisplayLinkState& link, int id, int* n, char* name) {
    std::uint8_t reply[kFrameBufferSize] = {};
    // The name's bytes, as many as its length byte counts, lie before the check byte.
    const ReplyCheck check{id, kReplyModelNameAt, kReplyModelLengthAt};
    if (!Exchange(link, id, {kOpExtended, kExtCommand, kExtModelName}, reply, kFrameBufferSize, &check)) return 0;
    const int announced = reply[kReplyModelLengthAt];
    const int length = std::min({announced, kFrameBufferSize - kReplyModelNameAt - 1, kModelNameBufferSize});
    std::memcpy(name, reply + kReplyModelNameAt, static_cast<std::size_t>(length));
    *n = length;
    return 1;
}

bool IsSupportedModelName(const std::string& name) {
    for (const char* known : kModelNames) {
        if (*known == '\0') return false;
        if (name == known) return true;
    }
    return false;
}

std::string MonitorFailureText(const DisplayLinkState& link, int id) {
    std::string text = std::string(kMonitorFailureLine) + "\nMonitor ID: " + std::to_string(id);
    if (link.commFailure != LinkFailure::kNone) text += std::string(" (") + LinkFailureText(link.commFailure) + ")";
    return text;
}

int IsSupportedModel(DisplayLinkState& link, int id) {
    char buffer[kModelNameBufferSize] = {};
    int n = 0;
    if (!GetModelName(link, id, &n, buffer)) return 0;  // the link's reason stands
    std::string name(buffer, static_cast<std::size_t>(n));
    name = name.substr(0, name.find('\0'));
    link.lastModelName = name;
    if (IsSupportedModelName(name)) return 1;
    link.commFailure = LinkFailure::kOtherModel;
    return 0;
}

}  // namespace walltune
