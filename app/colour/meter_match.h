#pragma once
// Several meters, one reference: two meters of one model read the same white
// a few ΔE apart, so each meter is matched to the reference meter before its
// readings count. Both read full red, green and blue on one spot of one
// display; the 3 x 3 matrix that takes the meter's XYZ of the three
// primaries to the reference's takes any of that display's colours across.
// The white, read too, checks the match.

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/colour/verification.h"

namespace walltune {

// Row-major: XYZ_reference = M · XYZ_meter.
using MeterMatrix = std::array<double, 9>;

inline constexpr MeterMatrix kIdentityMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// A match whose corrected white lies further than this from the
// reference's (CIEDE2000) is refused.
inline constexpr double kMatchWhiteLimit = 0.5;
// A match older than this is offered for renewal.
inline constexpr int kMatchRenewalDays = 30;
// Readings averaged for each colour of a match: near white, 0.1 % between
// the components moves the white about 0.2 ΔE2000, so the mean must hold
// well below the meter's own scatter from one reading to the next.
inline constexpr int kMatchReadings = 50;

// One meter's readings (each the mean of kMatchReadings) of the four
// colours, on the same spot.
struct MatchReadings {
    Tristimulus3 red{};
    Tristimulus3 green{};
    Tristimulus3 blue{};
    Tristimulus3 white{};
};

// The colours a match shows, in this order (0x00BBGGRR).
inline constexpr std::array<std::uint32_t, 4> kMatchColours = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

Tristimulus3 Apply(const MeterMatrix& m, const Tristimulus3& xyz);
Tristimulus3 MeanOf(const std::vector<Tristimulus3>& readings);

// The matrix that takes `meter`'s primaries to `reference`'s; nothing when
// the primaries do not span the colours (a sensor that saw no light, or the
// same light three times).
std::optional<MeterMatrix> MatchMatrix(const MatchReadings& meter, const MatchReadings& reference);
// CIEDE2000 between the meter's white through `m` and the reference's white.
double MatchWhiteDeltaE(const MeterMatrix& m, const MatchReadings& meter, const MatchReadings& reference);

// One meter matched to the reference, as the runs database keeps it.
struct MeterMatch {
    std::string meter;      // USB serial number
    std::string reference;  // the reference meter's
    MeterMatrix matrix = kIdentityMatrix;
    double whiteDeltaE = 0.0;
    std::string matched;    // UTC, ISO 8601
    int display = 0;        // the display both meters read
};

// What comes of one meter's readings against the reference's.
struct MatchOutcome {
    std::optional<MeterMatch> match;  // set when accepted
    double whiteDeltaE = 0.0;         // NaN when no matrix could be had
    std::string refusal;              // the operator's text when refused
};
MatchOutcome MatchMeter(const std::string& meter, const std::string& reference, int display,
                        const MatchReadings& meterReadings, const MatchReadings& referenceReadings,
                        const std::string& now);

// Whether a match made at `matched` (UTC ISO 8601) is due for renewal at
// `now`; an unreadable date is due.
bool MatchIsOld(const std::string& matched, std::time_t now);

// "Meter C9012 is not matched to the reference. Click Match Meters first."
std::string UnmatchedMeterText(const std::string& meter);
// The line under the meter group: "3 meters: A1234 (reference), B5678, C9012".
std::string MetersLine(const std::vector<std::string>& serials, std::size_t reference);

}  // namespace walltune
