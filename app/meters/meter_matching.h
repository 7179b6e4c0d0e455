#pragma once
// Match Meters as the Setting page runs it: each connected meter, the
// reference first, is put on the same spot of one display and reads its
// full red, green, blue and white; every other meter is then matched to the
// reference and each accepted match kept in the runs database.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/colour/meter_match.h"

namespace walltune {

class AppState;
class OperatorMessages;
class RunStore;
struct MeterLink;

// The display the meters are matched on.
inline constexpr int kMatchDisplay = 1;
// The wait after a colour is shown before the meter reads it (production ms).
inline constexpr int kMatchSettleMs = 500;

// The mean of `count` readings as XYZ; nothing when a reading fails
// (link.meterFailure says why).
std::optional<Tristimulus3> ReadMeanXYZ(MeterLink& link, OperatorMessages& messages, int count);

// What the operator is asked before meter `serial` reads.
std::string PlaceMeterPrompt(const std::string& serial, bool reference, int display);
// What Match Meters is doing, for the page while the pattern covers it:
// "Match Meters, meter B5678 (2 of 3): found on monitor ID 1 when it
// follows its blinking" (`colour` -1), or "... reading red (1 of 4)".
std::string MatchProgressLine(const std::string& serial, int place, int count, int colour, int display);

// Hands-free: display `display` signals itself until the readings of `link`
// follow it (the meter sits on it), for at most twice the placement check's
// naming time; its backlight is given back either way. False with `why`
// for the operator when the meter was not found there or a command or a
// reading failed.
bool ConfirmMeterOn(AppState& s, MeterLink& link, const std::string& serial, int display, OperatorMessages& messages,
                    std::string* why);

// Matches every meter of `s.meters` but the reference from `readings` (one
// per meter, in the same order) and keeps each accepted match in `store`.
// One outcome per meter; the reference's is empty.
std::vector<MatchOutcome> MatchConnectedMeters(const AppState& s, RunStore& store, int display,
                                               const std::vector<MatchReadings>& readings, const std::string& now);
// The operator's summary of a match: the meters matched with their white
// check, then every refusal.
std::string MatchSummary(const AppState& s, const std::vector<MatchOutcome>& outcomes);

// How the meters stand against the reference: "" when every one has a
// current match; else the line naming those not matched and those whose
// match is older than kMatchRenewalDays ("Not matched: C9012. Match older
// than 30 days: B5678 (click Match Meters to renew).").
std::string MatchStandingLine(const AppState& s, RunStore& store, std::time_t now);
// The meter matches cannot be read or kept: the runs database does not open.
std::string MatchStoreProblem(const std::string& why);
// The refusal of a run with several meters: the first meter without a
// match to the reference, "" when all are matched (or there is one meter).
std::string UnmatchedMetersRefusal(const AppState& s, RunStore& store);

}  // namespace walltune
