#pragma once
// The engine run of the display being calibrated, on the application state.

#include <string>

#include "app/store/display_readings.h"

namespace walltune {

class AppState;

// Runs the engine on display `id`'s readings and files its tables (as 8-bit
// drive levels), gains and luminance figures. Returns the engine's result; on
// anything but success the display's earlier figures and tables stay as they
// were.
int ProcessDisplayMeasurements(AppState& state, int id, const DisplayReadings& readings);

// What the operator is told when the engine filed nothing for display `id`
// (it is measured again).
std::string EngineRefusalText(int result, int id);

}  // namespace walltune
