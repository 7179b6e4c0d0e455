#include "virtual_wall.h"

#include <cmath>

#include "display_link/display_protocol.h"

namespace walltune::sim {

VirtualWall::VirtualWall(int columns, int rows, int modelGroup, std::uint32_t seed,
                         std::optional<std::array<std::uint8_t, 16>> meterKey)
    : columns_(columns),
      rows_(rows),
      modelGroup_(modelGroup),
      chain_(columns * rows, modelGroup),
      serial_(chain_),
      meter_(meterKey, seed ^ 0x5EEDu),
      noise_(0x9E3779B97F4A7C15ull ^ seed) {
    for (int id = 1; id <= Count(); ++id) optics_.push_back(MakeOptics(modelGroup, seed, id));
    chain_.SetObserver([this](const VirtualDisplayState& d, const std::vector<std::uint8_t>& f) {
        // Correction off (E0 46 0B 00) or local dimming off (E0 46 0C 00 ..).
        const bool darkening = f.size() >= 7 && f[2] == kOpExtended && f[3] == kExtCommand &&
                               (f[4] == kExtCorrection || f[4] == kExtLocalDimming) && f[5] == 0;
        if (darkening && follow_) sensor_ = d.id;
    });
    meter_.SetLightSource([this] { return MeterReading(); });
}

VirtualWall::~VirtualWall() { Stop(); }

bool VirtualWall::Start(const std::string& socketPath, std::string* error) {
    if (!serial_.Start(error)) return false;
    if (!meter_.Start(socketPath, error)) {
        serial_.Stop();
        return false;
    }
    return true;
}

void VirtualWall::Stop() {
    meter_.Stop();
    serial_.Stop();
}

void VirtualWall::SetSensor(int id) {
    if (id >= 1 && id <= Count()) sensor_ = id;
}

void VirtualWall::SetScreenColour(std::array<int, 3> rgb) {
    screen_ = static_cast<std::uint32_t>(rgb[0] & 0xFF) | static_cast<std::uint32_t>(rgb[1] & 0xFF) << 8 |
              static_cast<std::uint32_t>(rgb[2] & 0xFF) << 16;
}

void VirtualWall::SetScreenSource(std::function<std::array<int, 3>()> source) {
    std::lock_guard lock(screenMutex_);
    screenSource_ = std::move(source);
}

std::array<int, 3> VirtualWall::ScreenColour() const {
    {
        std::lock_guard lock(screenMutex_);
        if (screenSource_) return screenSource_();
    }
    const std::uint32_t c = screen_;
    return {static_cast<int>(c & 0xFF), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c >> 16 & 0xFF)};
}

Tristimulus VirtualWall::Light(int id, std::array<int, 3> rgb) const {
    return Emit(Optics(id), chain_.Snapshot(id), rgb);
}

Tristimulus VirtualWall::MeterReading() {
    Tristimulus v = Light(sensor_, ScreenColour());
    {
        std::lock_guard lock(noiseMutex_);
        for (double& c : v) {
            // Box-Muller.
            const double radius = std::sqrt(-2.0 * std::log(noise_.OpenUnit()));
            const double g = radius * std::cos(6.283185307179586 * noise_.OpenUnit());
            c *= 1.0 + kMeterNoise * g;
        }
    }
    if (!(v[1] >= kMeterFloorY)) {
        const double sum = v[0] + v[1] + v[2];
        if (sum > 0.0 && v[1] > 0.0) {
            const double scale = kMeterFloorY / v[1];
            for (double& c : v) c *= scale;
        } else {
            v = {0.3127 / 0.3290 * kMeterFloorY, kMeterFloorY, (1.0 - 0.3127 - 0.3290) / 0.3290 * kMeterFloorY};
        }
    }
    return v;
}

}  // namespace walltune::sim
