#pragma once
// The readings of one display's patterns as the run takes them, whatever the
// number of meters: each in the reference meter's terms, with a matched
// meter's own beside it, and the serial number of the meter that read them.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/colour/meter_match.h"
#include "app/state/measure_sequence.h"
#include "app/store/run_store.h"

namespace walltune {

struct DisplayReadings {
    int id = 0;
    std::string meter;
    std::array<StoredReading, kStoredReadings> readings{};
    int taken = 0;  // steps read so far
};
static_assert(kStoredReadings == kPatternSteps, "a stored display keeps every step of the sequence");

// Files a meter's reading of `step`, taken at `taken`: through `match` when
// there is one, the meter's own kept beside it.
void FileReading(DisplayReadings& d, int step, const Tristimulus3& raw, const std::optional<MeterMatrix>& match,
                 const std::string& taken);

// The luminance of every step read so far, for the sensor guard.
std::vector<double> StepLuminances(const DisplayReadings& d);

// The display's readings as a stored display keeps them.
DisplayReadings ReadingsOf(const StoredDisplay& d);

}  // namespace walltune
