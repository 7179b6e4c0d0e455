#include "display_link.h"

#include <algorithm>
#include <cstring>

#include "platform/operator_messages.h"
#include "platform/timing.h"
#include "port_names.h"
#include "posix_serial_port.h"

namespace walltune {

void SetCommFlags(DisplayLinkState& link, int up) {
    link.commConnected = up == 1 ? 1 : 0;
    link.commReady = link.commConnected;
}

bool LinkUsable(const DisplayLinkState& link) { return link.commHandle != nullptr && link.commReady == 1; }

std::uint8_t RS232Checksum(const std::uint8_t* bytes, int count) {
    std::uint8_t x = count > 0 ? bytes[0] : 0;
    for (int i = 1; i < count; ++i) x ^= bytes[i];
    return x;
}

int RS232Write(DisplayLinkState& link, const std::uint8_t* bytes, int count) {
    if (!link.commHandle || count < 0) return 0;
    return link.commHandle->Write(bytes, static_cast<std::size_t>(count)) >= 0 ? 1 : 0;
}

int RS232Read(DisplayLinkState& link, std::uint8_t* buffer, int count) {
    if (!link.commHandle || count < 0) return 0;
    if (count == 0) return 1;
    return link.commHandle->Read(buffer, static_cast<std::size_t>(count)) >= 0 ? 1 : 0;
}

namespace {

// Reads and drops `excess` bytes, or less when the line falls quiet first.
void DrainExcess(DisplayLinkState& link, int excess) {
    std::uint8_t scratch[64];
    while (excess > 0) {
        const int chunk = std::min<int>(excess, sizeof scratch);
        const long n = link.commHandle->Read(scratch, static_cast<std::size_t>(chunk));
        if (n <= 0) return;
        excess -= static_cast<int>(n);
    }
}

bool Attempt(DisplayLinkState& link, const std::uint8_t* request, int length, std::uint8_t* reply,
             int replySize) {
    link.commHandle->DiscardInput();
    std::memset(reply, 0, static_cast<std::size_t>(replySize));
    if (!RS232Write(link, request, length)) return false;
    if (!RS232Read(link, reply, 1)) return false;
    const int announced = reply[0];
    if (announced == 0) return false;
    const int body = std::min(announced, replySize) - 1;
    if (!RS232Read(link, reply + 1, body)) return false;
    if (announced > replySize) {
        DrainExcess(link, announced - replySize);
        return false;
    }
    return true;
}

}  // namespace

int RS232Transfer(DisplayLinkState& link, const std::uint8_t* request, int length, std::uint8_t* reply,
                  int replySize) {
    if (!LinkUsable(link) || length <= 0 || replySize <= 0) return 0;
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        if (Attempt(link, request, length, reply, replySize)) return 1;
    }
    return 0;
}

int ConnectPath(DisplayLinkState& link, const std::string& path, OperatorMessages& messages) {
    std::unique_ptr<PosixSerialPort> port = PosixSerialPort::Open(path);
    if (!port) {
        link.commHandle.reset();
        messages.ShowMessage("ERROR : Failure to open COMPORT");
        return 0;
    }
    if (!port->ApplyLineSettings()) {
        messages.ShowMessage("ERROR : Failure to initiate COMPORT");
        link.commHandle.reset();
        return 0;
    }
    port->SetTimeouts(ScaledMs(kSerialReadTimeoutMs), ScaledMs(kSerialWriteTimeoutMs));  // failure ignored
    link.commHandle = std::move(port);
    SetCommFlags(link, 1);
    return 1;
}

int Connect(DisplayLinkState& link, int position, OperatorMessages& messages) {
    link.commPortIndex = position;
    return ConnectPath(link, ComDevicePath(position + 1), messages);
}

void Disconnect(DisplayLinkState& link) {
    link.commHandle.reset();
    SetCommFlags(link, 0);
}

}  // namespace walltune
