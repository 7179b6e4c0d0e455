#include "connections.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "display_link/display_link.h"
#include "display_link/network_serial_port.h"
#include "display_link/port_names.h"
#include "meter/meter_commands.h"
#include "platform/operator_messages.h"

namespace walltune {
namespace {

std::unique_ptr<TtySource>& Source() {
    static std::unique_ptr<TtySource> source;
    return source;
}

}  // namespace

namespace {
std::vector<std::string>& TypedNetworkPorts() {
    static std::vector<std::string> typed;
    return typed;
}
}  // namespace

std::vector<PortEntry> OfferedPorts() {
    if (!Source()) Source() = MakeUdevTtySource();
    std::vector<PortEntry> ports;
    for (const std::string& address : TypedNetworkPorts()) ports.push_back({address, address, address});
    const std::vector<PortEntry> machine = PortList(Source()->Records());
    ports.insert(ports.end(), machine.begin(), machine.end());
    return ports;
}

bool IsNetworkPort(const std::string& name) { return ParseNetworkPort(name).has_value(); }

bool RememberNetworkPort(const std::string& name) {
    if (!IsNetworkPort(name)) return false;
    std::vector<std::string>& typed = TypedNetworkPorts();
    typed.erase(std::remove(typed.begin(), typed.end(), name), typed.end());
    typed.insert(typed.begin(), name);
    return true;
}

void SetTtySource(std::unique_ptr<TtySource> source) { Source() = std::move(source); }

std::unique_ptr<TtyHotplug> WatchPorts() { return MakeUdevTtyHotplug(); }

int ConnectDisplayLinkAt(AppState& s, const std::string& port, OperatorMessages& messages) {
    return ConnectPath(s, ResolvePortArgument(port), messages);
}

int ConnectDisplayLink(AppState& s, int position, OperatorMessages& messages) {
    return Connect(s, position, messages);
}

void DisconnectDisplayLink(AppState& s) { Disconnect(s); }

int ConnectMeter(AppState& s, OperatorMessages& messages, const char* unlockFailure) {
    std::unique_ptr<HidBackend> backend = MakeDefaultBackend();
    MeterFailure why = MeterFailure::kNone;
    std::vector<FoundMeter> found = OpenColorMeters(*backend, &why);
    s.unlistedMeter = MeterLink{};
    s.unlistedMeter.meterTrace = s.referenceTrace;
    s.unlistedMeter.meterFailure = why;
    s.unlistedMeter.meterFailureDetail = why == MeterFailure::kNoMeterFound ? backend->NothingFound() : std::string();
    if (found.empty()) {
        messages.ShowMessage(MeterConnectFailureText(s.unlistedMeter));
        return 0;
    }
    if (found.size() == 1) {
        MeterLink& link = found[0].link;
        link.meterTrace = s.referenceTrace;
        if (UnlockColorMeter(link, messages) != 1) {
            s.meters.clear();  // whatever was connected before is gone
            s.unlistedMeter.meterFailure = link.meterFailure;
            s.unlistedMeter.meterFailureStatus = link.meterFailureStatus;
            messages.ShowMessage(unlockFailure ? std::string(unlockFailure) : MeterConnectFailureText(link));
            return 0;
        }
        s.meters = {ConnectedMeter{found[0].serial, link}};
        s.referenceMeter = 0;
        s.meterConnected = 1;
        return 1;
    }
    // Several: each unlocked on its own link; one that will not unlock is
    // left out and named.
    // Each is known by its serial number: one without is named by its
    // place, and a number two meters claim is told apart by place too.
    for (std::size_t k = 0; k < found.size(); ++k) {
        std::string& serial = found[k].serial;
        bool taken = false;
        for (std::size_t j = 0; j < k; ++j) taken = taken || found[j].serial == serial;
        if (serial.empty()) serial = "meter " + std::to_string(k + 1);
        else if (taken) serial += "-" + std::to_string(k + 1);
    }
    std::vector<ConnectedMeter> unlocked;
    std::string refused;
    for (FoundMeter& meter : found) {
        if (UnlockColorMeter(meter.link, messages) == 1) {
            unlocked.push_back({meter.serial, meter.link});
        } else {
            if (unlocked.empty() && refused.empty()) s.unlistedMeter.meterFailure = meter.link.meterFailure;
            refused += (refused.empty() ? "" : ", ") + meter.serial;
        }
    }
    if (unlocked.empty()) {
        s.meters.clear();
        messages.ShowMessage(MeterConnectFailureText(s.unlistedMeter));
        return 0;
    }
    if (!refused.empty()) messages.ShowMessage("These meters could not be unlocked and are left out: " + refused + ".");
    s.meters = std::move(unlocked);
    s.referenceMeter = 0;
    for (std::size_t k = 0; k < s.meters.size(); ++k) {
        if (s.meters[k].serial == s.referenceSerial) s.referenceMeter = static_cast<int>(k);
    }
    ReferenceLink(s).meterTrace = s.referenceTrace;
    s.unlistedMeter = MeterLink{};
    s.unlistedMeter.meterTrace = s.referenceTrace;
    s.meterConnected = 1;
    return 1;
}

int ConnectMetersAgain(AppState& s, OperatorMessages& messages) { return ConnectMeter(s, messages); }

void ChooseReferenceMeter(AppState& s, int k) {
    if (k < 0 || k >= static_cast<int>(s.meters.size())) return;
    ReferenceLink(s).meterTrace = nullptr;
    s.referenceMeter = k;
    s.referenceSerial = s.meters[static_cast<std::size_t>(k)].serial;
    ReferenceLink(s).meterTrace = s.referenceTrace;
}

std::vector<std::string> MeterSerials(const AppState& s) {
    std::vector<std::string> serials;
    for (const ConnectedMeter& meter : s.meters) serials.push_back(meter.serial);
    return serials;
}

void ReleaseMeter(AppState& s) {
    for (ConnectedMeter& meter : s.meters) ReleaseColorMeter(meter.link);
    ReleaseColorMeter(s.unlistedMeter);  // Check Wall may have opened one there
    s.meters.clear();
    s.referenceMeter = 0;
    s.meterConnected = 0;
}

}  // namespace walltune
