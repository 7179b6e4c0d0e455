#pragma once
// Every command the system sends to a display. Each builds one frame, runs
// it through RS232Transfer and, for reads, picks its values out of the reply.
// Results: 1 on success, 0 when the link guard refused or the display did not
// answer; out-parameters are written only on success. Every argument goes on
// the wire as its low 8 bits. Each command sets the link's commFailure:
// kNone on success, else the reason.
// A read command takes values only from a reply that is whole, has its check
// byte, carries the monitor ID asked and holds every byte read; any other
// reply is a failed attempt (kGarbledReply, kWrongMonitorId). A set command
// needs only that a reply came: its contents are never examined.

#include <cstdint>
#include <string>

#include "display_link.h"
#include "display_protocol.h"

namespace walltune {

int SetBacklight(DisplayLinkState& link, int id, int v);
int AdjustBacklight(DisplayLinkState& link, int id, int v);
int GetBacklight(DisplayLinkState& link, int id, std::uint8_t* v);
int SetAdjustMode(DisplayLinkState& link, int id, int on);
int SetCorrectionActive(DisplayLinkState& link, int id, int on);
int SetColorTemperature(DisplayLinkState& link, int id, int code);
int GetRGBGain(DisplayLinkState& link, int id, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b,
               std::uint8_t* rOffset, std::uint8_t* gOffset, std::uint8_t* bOffset);
int SetRGBGain(DisplayLinkState& link, int id, int r, int g, int b);
int AdjustRGBGain(DisplayLinkState& link, int id, int r, int g, int b);
int SetGamma(DisplayLinkState& link, int id, int g);
int SetLocalDimming(DisplayLinkState& link, int id, int on);
int BeginTableUpload(DisplayLinkState& link, int id, int t, char ch);
int SendTableChunk(DisplayLinkState& link, int id, int first, int count, const int* entries);
int EndTableUpload(DisplayLinkState& link, int id, int t, char ch);

// One whole table of `lutSize` entries: begin, chunks of 19 (a last chunk of
// lutSize mod 19 entries, sent even when that is 0), end. Stops at the first
// frame that fails; no end frame is sent then.
int UploadCorrectionTable(DisplayLinkState& link, int id, int t, char ch, const int* table, int lutSize = 257);

// The model name the display reports: its length in *n and the bytes in
// `name` (a 64-byte buffer). A reply whose name length byte counts more
// bytes than lie before its check byte is garbled (so at most 13 in the
// 20-byte reply buffer).
int GetModelName(DisplayLinkState& link, int id, int* n, char* name);

// 1 when the display reports a name found in kModelNames (exact, case
// sensitive, a zero byte ends the name, an empty name never matches). When
// the display answers with another name, commFailure is kOtherModel; when it
// does not answer, the link's reason stands.
int IsSupportedModel(DisplayLinkState& link, int id);

// The name comparison of IsSupportedModel.
bool IsSupportedModelName(const std::string& name);

// The first line of what the operator is shown when a display does not take
// part as asked.
inline constexpr const char* kMonitorFailureLine = "ERROR : Failure to connect the monitor.";

// kMonitorFailureLine, then on a line of its own the display and why its
// last command failed, from the link's commFailure:
// "Monitor ID: 5 (no answer after 3 attempts)"; "Monitor ID: 5" alone when
// the link holds no failure.
std::string MonitorFailureText(const DisplayLinkState& link, int id);

}  // namespace walltune
