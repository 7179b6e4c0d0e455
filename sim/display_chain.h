#pragma once
// The displays on one RS-232 line: each answers only frames that carry its
// monitor ID and a correct check byte. Thread-safe: the serial peer's thread
// and its owner share it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "virtual_display.h"

namespace walltune::sim {

// What one request produced on the line.
struct LineReply {
    std::vector<std::uint8_t> bytes;  // what goes out, faults applied
    int delayMs = 0;                  // how long after the request it leaves
    int trailingBytes = 0;            // bytes that trickle after it,
    int trailingGapMs = 0;            // one every trailingGapMs
};

// How many bit times the second of two displays sharing an ID starts its
// reply after the first.
inline constexpr int kDuplicateSkewBits = 4;

// What a receiver reads when two senders drive one line at once, the second
// `skewBits` bit times after the first (8N1 frames, idle high; a bit is low
// when either sender holds it low).
std::vector<std::uint8_t> CollideOnLine(const std::vector<std::uint8_t>& first,
                                        const std::vector<std::uint8_t>& second, int skewBits);

class DisplayChain {
public:
    // `count` displays with IDs 1..count of the model group.
    DisplayChain(int count, int modelGroup);

    // Handles one complete frame from the line; nothing when no display
    // answers (wrong check byte, unknown ID, refused, fault "no reply").
    std::optional<LineReply> HandleFrame(const std::vector<std::uint8_t>& frame);

    // A second display set to monitor ID `id` (a display of the chain's
    // model group at power-on). It takes every frame for `id` as the first
    // one does, and both answer at once: their replies collide on the line.
    // False when there is no display `id`.
    bool AddDuplicate(int id);
    // The display that shares ID `id` with the chain's own (it must exist).
    VirtualDisplayState DuplicateSnapshot(int id) const;

    // Runs `fn` on the display with monitor ID `id` under the chain's lock.
    // False when there is no such display.
    bool WithDisplay(int id, const std::function<void(VirtualDisplayState&)>& fn);
    // A copy of display `id` (it must exist).
    VirtualDisplayState Snapshot(int id) const;
    int Count() const;

    // Every frame received, in order (also those nobody answered).
    std::vector<std::vector<std::uint8_t>> ReceivedFrames() const;
    void ClearReceived();

    // Called under the lock after each handled frame (the light model hooks in here).
    void SetObserver(std::function<void(const VirtualDisplayState&, const std::vector<std::uint8_t>&)> observer);

private:
    mutable std::mutex mutex_;
    std::vector<VirtualDisplayState> displays_;
    std::vector<VirtualDisplayState> duplicates_;
    std::vector<std::vector<std::uint8_t>> received_;
    std::function<void(const VirtualDisplayState&, const std::vector<std::uint8_t>&)> observer_;
};

}  // namespace walltune::sim
