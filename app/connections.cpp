#include "connections.h"

#include "app/app_state.h"
#include "display_link/display_link.h"
#include "display_link/port_names.h"
#include "meter/meter_commands.h"

namespace walltune {
namespace {

std::unique_ptr<TtySource>& Source() {
    static std::unique_ptr<TtySource> source;
    return source;
}

}  // namespace

std::vector<PortEntry> OfferedPorts() {
    if (!Source()) Source() = MakeUdevTtySource();
    return PortList(Source()->Records());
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

int ConnectMeter(AppState& s, OperatorMessages& messages) {
    const int connected = ConnectColorMeter(s, messages);
    if (connected == 1) s.meterConnected = 1;
    return connected;
}

void ReleaseMeter(AppState& s) {
    ReleaseColorMeter(s);
    s.meterConnected = 0;
}

}  // namespace walltune
