#include "connections.h"

#include "app/app_state.h"
#include "display_link/display_link.h"
#include "meter/meter_commands.h"

namespace walltune {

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
