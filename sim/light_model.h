#pragma once
// What a virtual display emits: the colour its screen shows, through its
// gains, its uploaded correction table, its native tone response, its
// primaries, black level, backlight and local dimming, as CIE X, Y, Z in
// cd/m².

#include <array>
#include <cstdint>

#include "virtual_display.h"

namespace walltune::sim {

using Tristimulus = std::array<double, 3>;

// A display's physics, drawn once from the wall's seed.
struct DisplayOptics {
    std::array<double, 3> gamma{2.2, 2.2, 2.2};   // native power law per channel
    std::array<double, 3> sShape{0.0, 0.0, 0.0};  // exponent drift across the range (S-shaped deviation)
    std::array<Tristimulus, 3> primary{};         // X, Y, Z of each channel at full drive
    Tristimulus black{};                          // light at black input
    double lowBacklightShare = 0.1;               // white at backlight 1, as a share of full
};

// The optics of display `id` of a wall built from `seed`: gammas 1.9 - 2.6,
// primaries near Rec. 709, peak white 400 - 550 cd/m² (group 0) or
// 550 - 750 cd/m² (group 1). The same seed gives the same wall.
DisplayOptics MakeOptics(int modelGroup, std::uint32_t seed, int id);

// Tristimulus of chromaticity (x, y) at luminance Y.
Tristimulus FromxyY(double x, double y, double Y);
// The full-drive X, Y, Z of three primaries of chromaticities `xy` that add
// up to `white`.
std::array<Tristimulus, 3> PrimariesForWhite(const std::array<std::array<double, 2>, 3>& xy, const Tristimulus& white);

// The gain of a channel as a factor on its input signal.
double GainFactor(int modelGroup, int gain);

// What the display's colour-temperature preset does to a channel's light:
// each preset is a white balance of the display's own, applied at the panel
// (the power-on code 4 and the user code 0 leave the light as it is).
double PresetFactor(int colorTempCode, int channel);

// The light the display emits while its screen shows RGB(r, g, b).
Tristimulus Emit(const DisplayOptics& optics, const VirtualDisplayState& state, std::array<int, 3> rgb);

// The native response of one channel to a drive 0..1.
double NativeResponse(const DisplayOptics& optics, int channel, double drive);

}  // namespace walltune::sim
