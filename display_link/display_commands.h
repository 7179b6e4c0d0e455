#pragma once
// Every command the system sends to a display. Each builds one frame, runs
// it through RS232Transfer and, for reads, picks its values out of the reply.
// Results: 1 on success, 0 when the link guard refused or the display did not
// answer; out-parameters are written only on success. Every argument goes on
// the wire as its low 8 bits. Each command sets the link's commFailure:
// kNone on success, else the reason.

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
// `name` (a 64-byte buffer). The length is clamped to the reply bytes that
// lie inside the 20-byte reply buffer.
int GetModelName(DisplayLinkState& link, int id, int* n, char* name);

// 1 when the display reports a name found in kModelNames (exact, case
// sensitive, a zero byte ends the name, an empty name never matches). When
// the display answers with another name, commFailure is kOtherModel; when it
// does not answer, the link's reason stands.
int IsSupportedModel(DisplayLinkState& link, int id);

// The name comparison of IsSupportedModel.
bool IsSupportedModelName(const std::string& name);

}  // namespace walltune
