#pragma once
// The i1Display3's reports, by name. Every request and every reply is one
// report of 65 bytes: byte 0 the report ID (0), byte 1 the command code in a
// request and, in most replies, the status (0 when the command succeeded).

#include <cstdint>

namespace walltune {

inline constexpr std::uint16_t kMeterVendorId = 0x0765;
inline constexpr std::uint16_t kMeterProductId = 0x5020;
inline constexpr int kMeterReportSize = 65;

// Command codes (request byte 1).
inline constexpr std::uint8_t kMeterCmdChallenge = 0x96;     // the meter's 16-byte challenge
inline constexpr std::uint8_t kMeterCmdResponse = 0x97;      // the unlock response to it
inline constexpr std::uint8_t kMeterCmdSetUp = 0x38;         // the unlock's set-up step
inline constexpr std::uint8_t kMeterCmdRelease = 0x9B;
inline constexpr std::uint8_t kMeterCmdMeasureSetUp = 0x33;  // integration before a reading
inline constexpr std::uint8_t kMeterCmdRead = 0x39;

// Request and reply positions.
inline constexpr int kMeterCommandAt = 1;        // request: the command code
inline constexpr int kMeterStatusAt = 1;         // reply: the status byte
inline constexpr int kMeterSetUpArgumentAt = 2;  // set-up request: its argument
inline constexpr int kMeterSetUpStatusAt = 2;    // set-up reply: its status
inline constexpr int kMeterChallengeAt = 3;      // challenge reply: 16 bytes
inline constexpr int kMeterResponseAt = 2;       // response request: 16 bytes
inline constexpr int kMeterAcceptedAt = 3;       // response reply: kMeterResponseAccepted or not
inline constexpr int kMeterChallengeBytes = 16;

// Reading reply: little-endian single-precision floats.
inline constexpr int kMeterReadingYAt = 7;   // luminance Y, cd/m²
inline constexpr int kMeterReadingxAt = 11;  // chromaticity x
inline constexpr int kMeterReadingyAt = 15;  // chromaticity y

// The set-up step's argument.
inline constexpr std::uint8_t kMeterSetUpArgument = 0x03;

// Reply values.
inline constexpr std::uint8_t kMeterStatusOk = 0x00;
inline constexpr std::uint8_t kMeterStatusMatrixError = 0x90;
inline constexpr std::uint8_t kMeterResponseAccepted = 0x77;

}  // namespace walltune
