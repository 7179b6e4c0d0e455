#pragma once
// The Setting page's links: the RS-232 line to the wall and the colour meter,
// so the user interface reaches the devices only through this layer.

namespace walltune {

class AppState;
class OperatorMessages;

// Opens port list position `position` (COM(position + 1)); 1 when the link
// is up. Failures are shown through `messages`.
int ConnectDisplayLink(AppState& s, int position, OperatorMessages& messages);
// Closes the line.
void DisconnectDisplayLink(AppState& s);

// Discovery and unlock of the colour meter. 1 when the meter is ready (and
// meterConnected becomes 1); else "ERROR : Failure to connect the color
// meter." and meterConnected stays as it was.
int ConnectMeter(AppState& s, OperatorMessages& messages);
// Releases the meter; meterConnected becomes 0.
void ReleaseMeter(AppState& s);

}  // namespace walltune
