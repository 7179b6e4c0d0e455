#pragma once
// The virtual wall: H x V displays on a pseudo-terminal, one meter on a Unix
// socket, and the sensor on one of the displays, reading that display's
// light for the colour the screen shows.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display_chain.h"
#include "light_model.h"
#include "meter_peer.h"
#include "serial_peer.h"
#include "sim_random.h"

namespace walltune::sim {

inline constexpr double kMeterNoise = 0.002;      // relative, per component
inline constexpr double kMeterFloorY = 0.005;     // cd/m²: darker light reads as this

class VirtualWall {
public:
    VirtualWall(int columns, int rows, int modelGroup, std::uint32_t seed,
                std::optional<std::array<std::uint8_t, 16>> meterKey);
    ~VirtualWall();
    VirtualWall(const VirtualWall&) = delete;
    VirtualWall& operator=(const VirtualWall&) = delete;

    // Opens the pseudo-terminal and the meter socket.
    bool Start(const std::string& socketPath, std::string* error);
    void Stop();

    const std::string& SerialPath() const { return serial_.SlavePath(); }
    const std::string& SocketPath() const { return meter_.SocketPath(); }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    int Count() const { return columns_ * rows_; }
    int ModelGroup() const { return modelGroup_; }

    DisplayChain& Chain() { return chain_; }
    // The serial line's speed (see SerialPeer::SetLine); instant at first.
    void SetLine(int baud, int replyMs) { serial_.SetLine(baud, replyMs); }
    LineTraffic Traffic() const { return serial_.Traffic(); }
    MeterPeer& Meter() { return meter_; }
    const DisplayOptics& Optics(int id) const { return optics_[static_cast<std::size_t>(id - 1)]; }

    // The display the sensor sits on (1 .. Count()).
    void SetSensor(int id);
    int Sensor() const { return sensor_; }
    // Follow mode: the sensor moves to the display that last received
    // correction off or local dimming off (what precedes its measurement).
    void SetFollow(bool follow) { follow_ = follow; }
    bool Follow() const { return follow_; }

    // The colour the screen shows where the sensor looks.
    void SetScreenColour(std::array<int, 3> rgb);
    std::array<int, 3> ScreenColour() const;
    // Where the screen colour comes from instead, when the wall runs inside
    // the process that draws the patterns (called from the meter's thread).
    void SetScreenSource(std::function<std::array<int, 3>()> source);

    // The light display `id` emits for `rgb`, and what the meter reads now
    // (noise and floor included).
    Tristimulus Light(int id, std::array<int, 3> rgb) const;
    Tristimulus MeterReading();

private:
    int columns_, rows_, modelGroup_;
    std::vector<DisplayOptics> optics_;
    DisplayChain chain_;
    SerialPeer serial_;
    MeterPeer meter_;
    std::atomic<int> sensor_{1};
    std::atomic<bool> follow_{true};
    std::atomic<std::uint32_t> screen_{0};  // 0x00BBGGRR
    mutable std::mutex screenMutex_;
    std::function<std::array<int, 3>()> screenSource_;
    std::mutex noiseMutex_;
    SimRandom noise_;
};

}  // namespace walltune::sim
