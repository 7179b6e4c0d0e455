#pragma once
// Messages the pages show for failures found in this layer, each written once.

#include "meter/meter_commands.h"
#include "meter/meter_link.h"

namespace walltune {

// A display that does not answer as it should (not supported, no answer).
inline constexpr const char* kMonitorFailure = "ERROR : Failure to connect the monitor.";
// A reading that failed on the Calibration page.
inline constexpr const char* kCalibrationReadError = "ERROR : X-rite i1D3 read error!";
// One Visit with AUTOMATIC luminance and no earlier run to take it from.
inline constexpr const char* kOneVisitNeedsTarget =
    "One Visit needs a target luminance: no completed run of this wall gives one. Choose one on the Setting page.";
// A spot or grayscale reading that failed on the Adjustment page.
inline constexpr const char* kMeterReadError = "ERROR : X-rite i1D3 read error.";
// A result log or grayscale file that cannot be written.
inline constexpr const char* kFileWriteFailure = "ERROR : Failure to write the opened file.";

// What a failed reading says: `usual`, or that the meter was unplugged.
inline const char* MeterReadFailureText(const MeterLink& link, const char* usual) {
    return link.meterFailure == MeterFailure::kUnplugged ? kMeterUnplugged : usual;
}

}  // namespace walltune
