#pragma once
// Messages the pages show for failures found in this layer, each written once.

namespace walltune {

// A display that does not answer as it should (not supported, no answer).
inline constexpr const char* kMonitorFailure = "ERROR : Failure to connect the monitor.";
// A reading that failed on the Calibration page.
inline constexpr const char* kCalibrationReadError = "ERROR : X-rite i1D3 read error!";
// A spot or grayscale reading that failed on the Adjustment page.
inline constexpr const char* kMeterReadError = "ERROR : X-rite i1D3 read error.";
// A result log or grayscale file that cannot be written.
inline constexpr const char* kFileWriteFailure = "ERROR : Failure to write the opened file.";

}  // namespace walltune
