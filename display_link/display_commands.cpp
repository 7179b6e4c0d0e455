#include "display_commands.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "model_names.h"

namespace walltune {
namespace {

std::uint8_t Low(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Builds the frame "N id body... x" into `request` and runs the exchange.
int Exchange(DisplayLinkState& link, int id, std::initializer_list<std::uint8_t> body, std::uint8_t* reply,
             int bufferSize) {
    if (!LinkUsable(link)) return 0;
    std::vector<std::uint8_t> request(static_cast<std::size_t>(bufferSize), 0);
    const int n = static_cast<int>(body.size()) + 3;
    request[0] = Low(n);
    request[1] = Low(id);
    std::copy(body.begin(), body.end(), request.begin() + 2);
    request[static_cast<std::size_t>(n - 1)] = RS232Checksum(request.data(), n - 1);
    return RS232Transfer(link, request.data(), n, reply, bufferSize);
}

int Command(DisplayLinkState& link, int id, std::initializer_list<std::uint8_t> body,
            int bufferSize = kFrameBufferSize) {
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(bufferSize), 0);
    return Exchange(link, id, body, reply.data(), bufferSize);
}

std::uint8_t OnOff(int on) { return on != 0 ? 1 : 0; }

}  // namespace

int SetBacklight(DisplayLinkState& link, int id, int v) {
    return Command(link, id, {0xE0, 0x46, 0x03, 0x00, Low(v)});
}

int AdjustBacklight(DisplayLinkState& link, int id, int v) {
    return Command(link, id, {0xE0, 0x46, 0x0E, Low(v)});
}

int GetBacklight(DisplayLinkState& link, int id, std::uint8_t* v) {
    std::uint8_t reply[kFrameBufferSize] = {};
    if (!Exchange(link, id, {0x33}, reply, kFrameBufferSize)) return 0;
    *v = reply[8];
    return 1;
}

int SetAdjustMode(DisplayLinkState& link, int id, int on) {
    return Command(link, id, {0xE0, 0x46, static_cast<std::uint8_t>(on != 0 ? 0x08 : 0x09)});
}

int SetCorrectionActive(DisplayLinkState& link, int id, int on) {
    return Command(link, id, {0xE0, 0x46, 0x0B, OnOff(on)});
}

int SetColorTemperature(DisplayLinkState& link, int id, int code) { return Command(link, id, {0x34, Low(code)}); }

int GetRGBGain(DisplayLinkState& link, int id, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
               std::uint8_t* rOffset, std::uint8_t* gOffset, std::uint8_t* bOffset) {
    std::uint8_t reply[kFrameBufferSize] = {};
    if (!Exchange(link, id, {0x37}, reply, kFrameBufferSize)) return 0;
    *r = reply[3];
    *g = reply[4];
    *b = reply[5];
    *rOffset = reply[6];
    *gOffset = reply[7];
    *bOffset = reply[8];
    return 1;
}

int SetRGBGain(DisplayLinkState& link, int id, int r, int g, int b) {
    return Command(link, id, {0x36, Low(r), Low(g), Low(b), 0x80, 0x80, 0x80});
}

int AdjustRGBGain(DisplayLinkState& link, int id, int r, int g, int b) {
    return Command(link, id, {0xE0, 0x46, 0x0D, Low(r), Low(g), Low(b), 0x80, 0x80, 0x80});
}

int SetGamma(DisplayLinkState& link, int id, int g) { return Command(link, id, {0xE0, 0x46, 0x05, Low(g)}); }

int SetLocalDimming(DisplayLinkState& link, int id, int on) {
    return Command(link, id, {0xE0, 0x46, 0x0C, OnOff(on), 0x00}, kDimmingBufferSize);
}

int BeginTableUpload(DisplayLinkState& link, int id, int t, char ch) {
    return Command(link, id, {0xE0, 0x46, 0x06, Low(t), static_cast<std::uint8_t>(ch)});
}

int EndTableUpload(DisplayLinkState& link, int id, int t, char ch) {
    return Command(link, id, {0xE0, 0x46, 0x07, Low(t), static_cast<std::uint8_t>(ch)});
}

int SendTableChunk(DisplayLinkState& link, int id, int first, int count, const int* entries) {
    if (!LinkUsable(link) || count < 0 || count > kTableChunkEntries) return 0;
    std::uint8_t request[kChunkBufferSize] = {};
    std::uint8_t reply[kChunkBufferSize] = {};
    const int n = count + 7;
    request[0] = Low(n);
    request[1] = Low(id);
    request[2] = 0xE0;
    request[3] = 0x77;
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
    if (!Exchange(link, id, {0xE0, 0x46, 0x0F}, reply, kFrameBufferSize)) return 0;
    const int announced = reply[5];
    const int length = std::min({announced, kFrameBufferSize - 6, kModelNameBufferSize});
    std::memcpy(name, reply + 6, static_cast<std::size_t>(length));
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

int IsSupportedModel(DisplayLinkState& link, int id) {
    char buffer[kModelNameBufferSize] = {};
    int n = 0;
    if (!GetModelName(link, id, &n, buffer)) n = 0;
    std::string name(buffer, static_cast<std::size_t>(n));
    name = name.substr(0, name.find('\0'));
    return IsSupportedModelName(name) ? 1 : 0;
}

}  // namespace walltune
