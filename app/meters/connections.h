#pragma once
// The Setting page's links: the RS-232 line to the wall and the colour meter,
// so the user interface reaches the devices only through this layer.

#include <memory>
#include <string>
#include <vector>

#include "display_link/serial_ports.h"

namespace walltune {

class AppState;
class OperatorMessages;

// The ports the Setting page offers: the serial device servers typed in so
// far, the machine's own, then COM1 ... COM18.
std::vector<PortEntry> OfferedPorts();
// A serial device server's address (tcp://HOST:PORT, rfc2217://HOST:PORT).
bool IsNetworkPort(const std::string& name);
// Keeps a typed address among the offered ports while the program runs
// (the last typed first); false when it is not a network port.
bool RememberNetworkPort(const std::string& name);
// Where the machine's ports are read from: the system's device database, or
// for tests `source` in its place (nullptr: the system's again).
void SetTtySource(std::unique_ptr<TtySource> source);
// Tells when a port comes or goes; none where the system cannot tell.
std::unique_ptr<TtyHotplug> WatchPorts();

// Opens `port` (a machine port's openPath, or "COMk"); 1 when the link is
// up. Failures are shown through `messages`,
// with what fixes a port this user may not open or another program holds.
int ConnectDisplayLinkAt(AppState& s, const std::string& port, OperatorMessages& messages);

// Opens port list position `position` (COM(position + 1)); 1 when the link
// is up. Failures are shown through `messages`.
int ConnectDisplayLink(AppState& s, int position, OperatorMessages& messages);
// Closes the line.
void DisconnectDisplayLink(AppState& s);

// Discovery and unlock of the colour meter. 1 when the meter is ready (and
// meterConnected becomes 1); else "ERROR : Failure to connect the color
// meter." (or, with one meter that will not unlock, `unlockFailure` when
// given) and meterConnected stays as it was.
int ConnectMeter(AppState& s, OperatorMessages& messages, const char* unlockFailure = nullptr);
// With several meters present, every one is opened and unlocked (one that
// will not unlock is left out and named); the reference stays the one
// chosen before when it is among them, else it is the first found.
// Releases every meter; meterConnected becomes 0.
void ReleaseMeter(AppState& s);
// The meter again before a run: every meter present (the reference kept),
// one exactly as ever. 1 when ready; failures
// are shown.
int ConnectMetersAgain(AppState& s, OperatorMessages& messages);
// Meter k of `meters` becomes the reference (the meter single readings use).
void ChooseReferenceMeter(AppState& s, int k);
// The connected meters' serial numbers, in discovery order.
std::vector<std::string> MeterSerials(const AppState& s);

}  // namespace walltune
