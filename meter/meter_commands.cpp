#include "meter_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/operator_messages.h"
#include "platform/timing.h"

namespace walltune {
namespace {

using Report = std::array<std::uint8_t, kMeterReportSize>;

// The link's report length, never more than the 65-byte buffers.
int ReportLength(const MeterLink& link) { return std::clamp(link.meterReportLength, 0, kMeterReportSize); }

// One request and its reply; false when either transfer failed.
bool Exchange(MeterLink& link, const Report& request, Report& reply) {
    reply.fill(0);
    const int length = ReportLength(link);
    return UsbWrite(link, length, request.data()) && UsbRead(link, length, reply.data());
}

float LittleEndianFloat(const std::uint8_t* bytes) {
    std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

int OpenColorMeter(MeterLink& link) {
    std::unique_ptr<HidBackend> backend = MakeDefaultBackend();
    return OpenColorMeter(link, *backend);
}

int OpenColorMeter(MeterLink& link, HidBackend& backend) {
    std::vector<HidCandidate> candidates;
    if (!backend.Enumerate(&candidates)) return 0;
    int found = 0;
    for (const HidCandidate& c : candidates) {
        if (c.vendorId != kMeterVendorId || c.productId != kMeterProductId) continue;
        std::shared_ptr<HidDevice> device = backend.Open(c);
        link.meterWriteHandle = device;
        link.meterReadHandle = device;
        link.meterReportLength = std::min(c.inputReportLength, kMeterReportSize);
        found = 1;
    }
    return found;
}

int UsbWrite(const MeterLink& link, int length, const std::uint8_t* buffer) {
    if (!link.meterWriteHandle || length <= 0) return 0;
    return link.meterWriteHandle->WriteReport(buffer, static_cast<std::size_t>(length)) >= 0 ? 1 : 0;
}

int UsbRead(const MeterLink& link, int length, std::uint8_t* buffer) {
    if (!link.meterReadHandle || length <= 0) return 0;
    return link.meterReadHandle->ReadReport(buffer, static_cast<std::size_t>(length),
                                            ScaledMs(kMeterReadTimeoutMs)) > 0
               ? 1
               : 0;
}

std::optional<std::array<std::uint8_t, 16>> ParseUnlockKey(const std::string& text) {
    if (text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else return std::nullopt;
        key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | nibble);
    }
    return key;
}

std::optional<std::array<std::uint8_t, 16>> LoadUnlockKey(OperatorMessages& messages) {
    const char* text = std::getenv("WALLTUNE_I1D3_KEY");
    if (!text || !*text) return std::nullopt;
    auto key = ParseUnlockKey(text);
    static bool reported = false;
    if (!key && !reported) {
        reported = true;
        messages.ShowMessage("ERROR : WALLTUNE_I1D3_KEY must be 32 hexadecimal digits; the meter is unlocked without a key.");
    }
    return key;
}

std::array<std::uint8_t, 16> UnlockResponse(const std::array<std::uint8_t, 16>& challenge,
                                            const std::optional<std::array<std::uint8_t, 16>>& key) {
    std::array<std::uint8_t, 16> response{};
    if (!key) return response;
    for (std::size_t i = 0; i < 16; ++i) response[i] = static_cast<std::uint8_t>(challenge[i] ^ (*key)[i]);
    return response;
}

int UnlockColorMeter(MeterLink& link, OperatorMessages& messages) {
    int result = 0;
    Report request{};
    Report reply{};
    // Challenge, response, set-up: all three are always sent, in this order.
    request[1] = 0x96;
    Exchange(link, request, reply);  // a failed exchange leaves a zero challenge
    std::array<std::uint8_t, 16> challenge{};
    std::copy(reply.begin() + 3, reply.begin() + 19, challenge.begin());
    const auto response = UnlockResponse(challenge, LoadUnlockKey(messages));
    request.fill(0);
    request[1] = 0x97;
    std::copy(response.begin(), response.end(), request.begin() + 2);
    if (Exchange(link, request, reply) && reply[3] == 0x77) result = 1;
    request.fill(0);
    request[1] = 0x38;
    request[2] = 0x03;
    if (Exchange(link, request, reply) && reply[2] == 0) result = 1;
    return result;
}

int ReleaseColorMeter(MeterLink& link) {
    Report request{};
    Report reply{};
    request[1] = 0x9B;
    return Exchange(link, request, reply) && reply[1] == 0 ? 1 : 0;
}

int PrepareMeasurement(MeterLink& link) {
    Report request{};
    Report reply{};
    const std::uint8_t setup[] = {0x33, 0xC8, 0x00, 0xC8, 0x00, 0x0F, 0x00, 0x01};
    std::copy(std::begin(setup), std::end(setup), request.begin() + 1);
    return Exchange(link, request, reply) && reply[1] == 0 ? 1 : 0;
}

int ReadMeterYxy(MeterLink& link, OperatorMessages& messages, float* Y, float* x, float* y) {
    if (!PrepareMeasurement(link)) return 0;
    Report request{};
    Report reply{};
    request[1] = 0x39;
    if (!Exchange(link, request, reply)) return 0;
    if (reply[1] == 0) {
        *Y = LittleEndianFloat(&reply[7]);
        *x = LittleEndianFloat(&reply[11]);
        *y = LittleEndianFloat(&reply[15]);
        return 1;
    }
    if (reply[1] == 0x90) messages.ShowMessage("i1D3 matrix error!");
    return 0;
}

void YxyToXYZ(float Y, float x, float y, float* X, float* outY, float* Z) {
    *X = x / y * Y;
    *outY = Y;
    *Z = (1.0f - x - y) / y * Y;
}

int ReadMeterXYZ(MeterLink& link, OperatorMessages& messages, float* X, float* Y, float* Z) {
    float readY = 0, readx = 0, ready = 0;
    if (!ReadMeterYxy(link, messages, &readY, &readx, &ready)) return 0;
    YxyToXYZ(readY, readx, ready, X, Y, Z);
    return 1;
}

int ConnectColorMeter(MeterLink& link, OperatorMessages& messages) {
    if (OpenColorMeter(link) == 1 && UnlockColorMeter(link, messages) == 1) return 1;
    messages.ShowMessage("ERROR : Failure to connect the color meter.");
    return 0;
}

}  // namespace walltune
