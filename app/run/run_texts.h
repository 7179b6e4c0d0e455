#pragma once
// What the calibration run says to the operator: its prompts, the status
// lines of the placement and the measurement, and the texts of its failures.

#include <string>
#include <utility>
#include <vector>

#include "app/sensing/sensor_watch.h"

namespace walltune {

struct MeterLink;

// After a reading failed in the run: what the operator does next.
inline constexpr const char* kMeterAgainAdvice = "Check the meter's cable, then click Execute: the meter is connected again.";
// A reading of the run failed: what failed ("ERROR : X-rite i1D3 read
// error!", or that the meter was unplugged), then what to do.
std::string RunReadFailureText(const MeterLink& link);
// The status once a reading failed: "Measurement Failure", then what to do.
std::string MeasurementFailureStatus();

// The prompts of the Calibration page; with several meters, before a lane.
inline constexpr const char* kLanePrompt = "Click the Execute button, then put a sensor on each monitor that blinks.";
std::string CalibrationPrompt(int id);
std::string OutcomePrompt(int id);

// What the status line says while display `id` signals itself, with the
// placement check's finding (outcome: during the outcome pass).
std::string SignalStatus(int id, SensorPlace place, bool noFollowYet, bool outcome);
std::string SensorFoundStatus(int id, bool outcome);
// Why the readings of display `id` were not filed.
std::string SensorFaultText(int id, SensorFault fault);
// Several meters, while a lane signals (`note` above it): "Put the sensors
// on monitor IDs 1, 2, 3 (they are blinking). Found: B8823 on ID 1".
std::string LaneSignalText(const std::string& note, bool outcome, const std::vector<int>& displays,
                           const std::vector<std::pair<int, std::string>>& found);
// While the lane's displays (ID, meter) are read: "Sensors found: measuring
// monitor IDs 1 (B8823), 2 (A2547)".
std::string LaneMeasuringText(const std::string& note, bool outcome, const std::vector<std::pair<int, std::string>>& found);
// "Keep the sensor on monitor ID 3: processing", "Keep the sensors on
// monitor IDs 1, 2 and 3: transmitting data".
std::string KeepSensorText(const std::vector<int>& ids, const char* doing);
// "1, 2, 3".
std::string IdsWithCommas(const std::vector<int>& ids);
// Some displays did not take their tables and settings.
std::string TransmitFailureText(const std::vector<int>& ids);
// A meter of a lane stopped answering while the lane signalled.
std::string MeterStoppedText(const std::string& serial);
// Execute while a lane signals, and no meter was found on its displays yet.
inline constexpr const char* kNoSensorOnTheLane =
    "No sensor was found on a blinking display. Put the sensors on them and click Execute.";
// A display of a lane did not answer a command.
std::string DisplayLostText(int id);
// A meter of a lane stopped answering on display `id`.
std::string MeterLostText(const std::string& serial, int id);

// The displays (ID, reachable peak) a fixed target is out of reach of,
// named for the operator: "Monitors 1, 3 and 4 reach at most 296 to 323
// cd/m²: the target 350 cd/m² is out of their reach. Choose AUTOMATIC (296
// cd/m²) or a lower target for an even wall."
std::string OutOfReachText(const std::vector<std::pair<int, double>>& peaks, double target, double wallPeak);

}  // namespace walltune
