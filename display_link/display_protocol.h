#pragma once
// The displays' protocol on the RS-232 line, by name. A frame is
//   N id op [arguments] x
// with N the frame's whole length, id the monitor ID and x the XOR of every
// byte before it. Extended commands are "E0 46 sub [arguments]"; a table
// chunk is "E0 77 first count entries...". Replies have the same shape.

#include <cstdint>

namespace walltune {

// Command bytes (frame byte 2).
inline constexpr std::uint8_t kOpGetBacklight = 0x33;
inline constexpr std::uint8_t kOpColorTemperature = 0x34;
inline constexpr std::uint8_t kOpSetGain = 0x36;
inline constexpr std::uint8_t kOpGetGain = 0x37;
inline constexpr std::uint8_t kOpExtended = 0xE0;

// What follows kOpExtended (frame byte 3).
inline constexpr std::uint8_t kExtCommand = 0x46;
inline constexpr std::uint8_t kExtTableChunk = 0x77;

// Sub-commands after "E0 46" (frame byte 4).
inline constexpr std::uint8_t kExtSetBacklight = 0x03;     // 00 v
inline constexpr std::uint8_t kExtGamma = 0x05;            // g
inline constexpr std::uint8_t kExtBeginTable = 0x06;       // selector channel
inline constexpr std::uint8_t kExtEndTable = 0x07;         // selector channel
inline constexpr std::uint8_t kExtAdjustModeOn = 0x08;
inline constexpr std::uint8_t kExtAdjustModeOff = 0x09;
inline constexpr std::uint8_t kExtCorrection = 0x0B;       // on
inline constexpr std::uint8_t kExtLocalDimming = 0x0C;     // on 00
inline constexpr std::uint8_t kExtAdjustGain = 0x0D;       // r g b ro go bo
inline constexpr std::uint8_t kExtAdjustBacklight = 0x0E;  // v
inline constexpr std::uint8_t kExtModelName = 0x0F;

// The offsets the gain commands send with the gains: neutral.
inline constexpr std::uint8_t kNeutralOffset = 0x80;

// Buffer sizes of the exchanges: the reply buffer of most commands, the
// request and reply buffers of a table chunk, the reply buffer of local
// dimming, and the model-name buffer of the caller.
inline constexpr int kFrameBufferSize = 20;
inline constexpr int kChunkBufferSize = 512;
inline constexpr int kDimmingBufferSize = 30;
inline constexpr int kTableChunkEntries = 19;
inline constexpr int kModelNameBufferSize = 64;

// Where replies carry their values.
inline constexpr int kReplyBacklightAt = 8;      // get backlight
inline constexpr int kReplyGainsAt = 3;          // get gain: r g b ro go bo at 3..8
inline constexpr int kReplyModelLengthAt = 5;    // model name: its length
inline constexpr int kReplyModelNameAt = 6;      // model name: its bytes

}  // namespace walltune
