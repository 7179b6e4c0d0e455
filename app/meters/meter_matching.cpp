/*
 * Locates meters on a display, matches them to one reference meter and words the results for the
 * operator. To find a meter, the display signals itself until the meter's readings follow;
 * matching then takes one set of readings per meter, and accepted matches go to the run store.
 * Readings and outcomes share the order of the meter list in the application state, which also
 * holds the index of the reference. The last functions work from the store alone to tell which
 * meters still lack a match.
 */
#include "meter_matching.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/meters/follower_placement.h"
#include "app/state/app_state.h"
#include "app/state/operator_texts.h"
#include "app/store/run_store.h"
#include "app/sensing/sensor_watch.h"
#include "display_link/display_commands.h"
#include "meter/meter_commands.h"
#include "platform/clock.h"
#include "platform/number_text.h"
#include "platform/timing.h"

namespace walltune {

// The first failed reading discards those already taken, so a mean never rests on fewer than
// `count` readings. With a `count` of 0 the loop is skipped and MeanOf gets an empty list.
std::optional<Tristimulus3> ReadMeanXYZ(MeterLink& link, OperatorMessages& messages, int count) {
    std::vector<Tristimulus3> readings;
    for (int k = 0; k < count; ++k) {
        float X = 0, Y = 0, Z = 0;
        if (ReadMeterXYZ(link, messages, &X, &Y, &Z) != 1) return std::nullopt;
        readings.push_back({X, Y, Z});
    }
    return MeanOf(readings);
}

std::string PlaceMeterPrompt(const std::string& serial, bool reference, int display) {
    if (reference) {
        return "Put meter " + serial + " (the reference) on the middle of monitor ID " + std::to_string(display) +
               ", then click Yes (No stops Match Meters).";
    }
    return "Put meter " + serial + " on monitor ID " + std::to_string(display) +
           ", on the spot the reference read, then click Yes (No stops Match Meters).";
}

std::string MatchProgressLine(const std::string& serial, int place, int count, int colour, int display) {
    static constexpr const char* kColourNames[] = {"red", "green", "blue", "white"};
    std::string text = FormatText("Match Meters, meter %s (%d of %d): ", serial.c_str(), place, count);
    // `colour` indexes kColourNames, so values outside 0 to 3 are turned away before the lookup
    // and mean the search for the meter. Colour 2 gives "reading blue (3 of 4)".
    if (colour < 0 || colour > 3) {
        return text + FormatText("looking for it on monitor ID %d (it is blinking)", display);
    }
    return text + FormatText("reading %s (%d of 4) on monitor ID %d", kColourNames[colour], colour + 1, display);
}

// Takes one reading at a time and hands it to the placement signal, which sends what is due
// between readings. The loop ends when the meter is found or at the first problem; `why` is
// written only when the result is false.
bool ConfirmMeterOn(AppState& s, MeterLink& link, const std::string& serial, int display, OperatorMessages& messages,
                    std::string* why) {
    std::uint8_t backlight = 0;
    if (GetBacklight(s, display, &backlight) != 1) {
        *why = kMonitorFailure;
        return false;
    }
    FollowerPlacement signal(display, backlight, false);
    bool found = false;
    std::string problem;
    while (problem.empty() && !found) {
        const std::optional<SensorPlace> place = signal.Read(link, messages);
        if (!place) {
            problem = std::string(MeterReadFailureText(link, kCalibrationReadError)) + " (meter " + serial + ")";
            break;
        }
        found = *place == SensorPlace::kOnDisplay;
        if (found) break;
        if (signal.Seconds() > 2 * signal.Tuning().noFollowS) {
            problem = FormatText("Meter %s was not found on monitor ID %d: its readings do not follow the display's blinking.",
                                 serial.c_str(), display);
        } else if (!signal.SendDue(s)) {
            problem = kMonitorFailure;
        }
    }
    // End runs on every way out of the loop, so a failed reading or a timeout does not leave the
    // display signalling. If End fails too, the operator still reads the first problem.
    const int settleMs = signal.SettleMs();
    if (!signal.End(s) && problem.empty()) problem = kMonitorFailure;
    if (found && problem.empty()) {
        // The display gets back to its own backlight before anything is read.
        RunClock().Wait(std::chrono::milliseconds(ScaledMs(settleMs)));
        return true;
    }
    *why = problem;
    return false;
}

std::vector<MatchOutcome> MatchConnectedMeters(const AppState& s, RunStore& store, int display,
                                               const std::vector<MatchReadings>& readings, const std::string& now) {
    std::vector<MatchOutcome> outcomes(s.meters.size());
    // A negative index becomes a very large one in this cast, so the single comparison with the
    // size below rejects it as well.
    const auto ref = static_cast<std::size_t>(s.referenceMeter);
    if (readings.size() != s.meters.size() || ref >= s.meters.size()) return outcomes;
    // A reference that did not see the primaries spoils every match: said
    // once, of the reference.
    if (!MatchMatrix(readings[ref], readings[ref]) || !(readings[ref].white[1] > 0.0)) {
        // The test above pairs the reference with itself to learn whether its readings yield a
        // matrix at all, and its negated comparison also turns away a NaN white. NaN here keeps
        // the other outcomes from showing a white difference that was never worked out.
        for (std::size_t k = 0; k < s.meters.size(); ++k) {
            if (k != ref) outcomes[k].whiteDeltaE = std::nan("");
        }
        outcomes[ref == 0 ? 1 : 0].refusal =
            "The reference meter " + s.meters[ref].serial + " did not see the red, green and blue of monitor ID " +
            std::to_string(display) + ". Put it on the middle of the display and click Match Meters again.";
        return outcomes;
    }
    for (std::size_t k = 0; k < s.meters.size(); ++k) {
        if (k == ref) continue;
        outcomes[k] = MatchMeter(s.meters[k].serial, s.meters[ref].serial, display, readings[k], readings[ref], now);
        // A match that cannot be stored is withdrawn and becomes a refusal, because
        // MatchStandingLine and UnmatchedMetersRefusal look only at the store and would still call
        // the meter unmatched.
        if (outcomes[k].match && !store.SaveMeterMatch(*outcomes[k].match)) {
            outcomes[k].refusal = "The match of meter " + s.meters[k].serial +
                                  " could not be kept in the runs database: " + store.LastError();
            outcomes[k].match.reset();
        }
    }
    return outcomes;
}

// Skips the slot of the reference, so a refusal must sit in another meter's slot to be shown. A
// meter with neither a match nor a refusal is passed over.
std::string MatchSummary(const AppState& s, const std::vector<MatchOutcome>& outcomes) {
    std::string matched;
    std::string refused;
    for (std::size_t k = 0; k < outcomes.size() && k < s.meters.size(); ++k) {
        if (static_cast<int>(k) == s.referenceMeter) continue;
        if (outcomes[k].match) {
            // The literal is split after \x94 because a hex escape takes in every hex digit that
            // follows, and the "E2000" behind it consists of such digits.
            matched += FormatText("%s%s (white %.2f \xCE\x94" "E2000)", matched.empty() ? "" : ", ",
                                  s.meters[k].serial.c_str(), outcomes[k].whiteDeltaE);
        } else if (!outcomes[k].refusal.empty()) {
            refused += "\n" + outcomes[k].refusal;
        }
    }
    const std::string reference = s.meters[static_cast<std::size_t>(s.referenceMeter)].serial;
    std::string summary = matched.empty() ? "No meter was matched to " + reference + "."
                                          : "Matched to " + reference + ": " + matched + ".";
    return summary + refused;
}

// Matches are looked up by the pair of serials, so after a change of reference those made to the
// earlier one no longer count.
std::string MatchStandingLine(const AppState& s, RunStore& store, std::time_t now) {
    if (s.meters.size() < 2) return {};
    const std::string& reference = s.meters[static_cast<std::size_t>(s.referenceMeter)].serial;
    std::string unmatched, old;
    for (std::size_t k = 0; k < s.meters.size(); ++k) {
        if (static_cast<int>(k) == s.referenceMeter) continue;
        const std::optional<MeterMatch> match = store.LatestMeterMatch(s.meters[k].serial, reference);
        if (match && !MatchIsOld(match->matched, now)) continue;
        // This binds to one of the two lists, so the next line extends the list itself and not a
        // copy.
        std::string& list = match ? old : unmatched;
        list += (list.empty() ? "" : ", ") + s.meters[k].serial;
    }
    std::string line;
    if (!unmatched.empty()) line += "Not matched: " + unmatched + ".";
    if (!old.empty()) {
        line += (line.empty() ? "" : " ") + std::string("Match older than ") + std::to_string(kMatchRenewalDays) +
                " days: " + old + " (click Match Meters to renew).";
    }
    return line;
}

std::string MatchStoreProblem(const std::string& why) {
    return "The meter matches cannot be read or kept: the runs database does not open (" + why + ").";
}

// Looks at whether a match exists, not at its age: an old match is named by MatchStandingLine but
// does not refuse the run.
std::string UnmatchedMetersRefusal(const AppState& s, RunStore& store) {
    if (s.meters.size() < 2) return {};
    const std::string& reference = s.meters[static_cast<std::size_t>(s.referenceMeter)].serial;
    for (std::size_t k = 0; k < s.meters.size(); ++k) {
        if (static_cast<int>(k) == s.referenceMeter) continue;
        if (!store.LatestMeterMatch(s.meters[k].serial, reference)) return UnmatchedMeterText(s.meters[k].serial);
    }
    return {};
}

}  // namespace walltune
