/*
 * Keeps a display's readings by pattern step, converting each through the meter match as it is
 * filed, and restores the same form from a stored display.
 */
#include "display_readings.h"

#include <algorithm>

namespace walltune {

void FileReading(DisplayReadings& d, int step, const Tristimulus3& raw, const std::optional<MeterMatrix>& match,
                 const std::string& taken) {
    // A step outside the table is dropped without a report.
    if (step < 0 || step >= kStoredReadings) return;
    StoredReading& r = d.readings[static_cast<std::size_t>(step)];
    const Tristimulus3 xyz = match ? Apply(*match, raw) : raw;
    r = {static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2]), taken, std::nullopt};
    if (match) r.raw = std::array<float, 3>{static_cast<float>(raw[0]), static_cast<float>(raw[1]), static_cast<float>(raw[2])};
    // Reading step 10 again after step 40 leaves `taken` at 41.
    d.taken = std::max(d.taken, step + 1);
}

std::vector<double> StepLuminances(const DisplayReadings& d) {
    std::vector<double> Y;
    for (int step = 0; step < d.taken; ++step) Y.push_back(d.readings[static_cast<std::size_t>(step)].Y);
    return Y;
}

DisplayReadings ReadingsOf(const StoredDisplay& d) {
    DisplayReadings r;
    r.id = d.id;
    r.meter = d.meter;
    r.readings = d.readings;
    // A stored display counts as fully read.
    r.taken = kStoredReadings;
    return r;
}

}  // namespace walltune
