#pragma once
// Whether the wall has warmed up: full white read every few seconds wherever
// the operator put the sensor, and the drift of those readings. A backlight
// settles over its first 20 to 30 minutes; a wall measured before that ends
// uneven.

#include <optional>
#include <string>
#include <vector>

#include "app/store/run_store.h"

namespace walltune {

// Production seconds and percent; tests scale the seconds with the timing
// profile like every other wait.
struct WarmUpTuning {
    double intervalS = 10.0;                // a reading every ...
    double spanS = 180.0;                   // the drift is taken over the last ...
    double thresholdPercentPerMinute = 0.3; // warm below this drift
};

// The drift over the last span, in % of the readings' mean a minute: the
// slope of the least-squares line through the readings of that span.
// Nothing until the readings cover the whole span.
std::optional<double> WarmUpDrift(const std::vector<WarmUpPoint>& points, const WarmUpTuning& tuning);
// The drift is known and below the threshold.
bool IsWarm(const std::vector<WarmUpPoint>& points, const WarmUpTuning& tuning);

// "Warm: drift below 0.3 % a minute for 3 minutes".
std::string WarmText(const WarmUpTuning& tuning);
// The status line while the wall warms up.
std::string WarmingText(const WarmUpTuning& tuning);
// "412.3 cd/m², drift +0.52 % a minute, 4 min 10 s": the last reading, the
// drift (or how long until it is known), the time since the start.
std::string WarmUpLine(const std::vector<WarmUpPoint>& points, const WarmUpTuning& tuning);

}  // namespace walltune
