#pragma once
// One virtual display on the RS-232 line: the state its commands set and the
// replies it gives. Faults can be injected per display.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace walltune::sim {

inline constexpr int kTableEntries = 257;

// Faults a display can be told to show.
struct DisplayFaults {
    bool noReply = false;               // answers nothing at all
    std::vector<std::string> silentOps; // answers nothing to these commands (spelt as lastOp)
    int replyDelayMs = 0;               // each reply leaves this long after its request arrived
    // The faults that change a reply's bytes, applied in this order.
    std::optional<std::vector<std::uint8_t>> replyBytes;  // sent in place of every reply
    int wrongReplyId = 0;               // > 0: replies carry this monitor ID, their check byte made for it
    bool corruptPayload = false;        // the last byte before the check byte has its low bit flipped,
                                        // the check byte left as it was
    bool badCheckByte = false;          // the check byte is inverted
    int lengthByteOverride = -1;        // >= 0: the reply's length byte announces this instead
    int shortReplyBytes = -1;           // >= 0: only this many bytes of each reply are sent
    std::vector<std::uint8_t> garbage;  // bytes sent before every reply
    // How many replies the faults above still change; -1: every reply.
    // Counts down with each reply they change, so with 1 the first reply is
    // broken and the display's next reply goes out whole.
    int faultyReplies = -1;
    int trailingBytes = 0;    // after each reply this many more bytes follow,
    int trailingGapMs = 0;    // one every trailingGapMs
};

// Whether any fault that changes a reply's bytes is set.
bool ChangesReplies(const DisplayFaults& faults);

// `reply` with the faults of `faults` that change its bytes (not counting
// them down).
std::vector<std::uint8_t> ApplyReplyFaults(const DisplayFaults& faults, std::vector<std::uint8_t> reply);

// A table upload between its begin and end frames.
struct TableUpload {
    int selector = 0;
    char channel = 0;
    int nextEntry = 0;
    std::array<int, kTableEntries> entries{};
};

struct VirtualDisplayState {
    int id = 1;
    int modelGroup = 0;
    std::string modelName = "KX410";
    int backlight = 100;
    std::array<int, 3> gains{128, 128, 128};
    std::array<int, 3> offsets{128, 128, 128};
    bool adjustMode = false;
    int colorTempCode = 4;
    int gammaNumber = 1;
    bool localDimming = true;
    bool correctionActive = false;
    // Uploaded correction tables (8-bit drive levels) by table selector and
    // channel letter.
    std::map<std::pair<int, char>, std::array<int, kTableEntries>> tables;
    std::optional<TableUpload> upload;
    int tablesUploaded = 0;  // complete table uploads since power-on
    int protocolErrors = 0;  // frames refused for breaking the upload order
    int framesHandled = 0;   // valid frames addressed to this display
    std::string lastOp;      // the last of them: "33", "37", "4603" (E0 46 03) ...
    DisplayFaults faults;
};

// Carries out one request frame that is addressed to `display` and has a
// valid check byte; returns the reply frame, or nothing when the display
// refuses (unknown command, value out of range, upload out of order).
std::optional<std::vector<std::uint8_t>> HandleRequest(VirtualDisplayState& display,
                                                       const std::vector<std::uint8_t>& frame);

// The model name of a model group at power-on.
std::string DefaultModelName(int modelGroup);

// Makes `display` one of the model group a wall of `wallModelGroup` does not
// use (its name too).
void MakeOtherModel(VirtualDisplayState& display, int wallModelGroup);

// XOR of a frame's bytes but the last.
std::uint8_t FrameCheck(const std::vector<std::uint8_t>& frame);

}  // namespace walltune::sim
