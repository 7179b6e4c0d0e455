/*
 * Turns what the run found into the sentences the operator reads. Each function builds a new
 * string from its arguments and keeps nothing between calls, so there is no order to observe.
 * Longer texts are put together from shared pieces: a lead that marks the outcome pass, a list of
 * IDs, and wording that switches between one monitor and several. The "(Outcome Measures) " mark
 * is spelled out in three places here, which have to stay alike.
 */
#include "run_texts.h"

#include "app/state/operator_texts.h"
#include "app/state/run_progress.h"
#include "meter/meter_commands.h"
#include "meter/meter_link.h"
#include "platform/number_text.h"

namespace walltune {

std::string RunReadFailureText(const MeterLink& link) {
    return std::string(MeterReadFailureText(link, kCalibrationReadError)) + "\n" + kMeterAgainAdvice;
}

std::string MeasurementFailureStatus() { return std::string("Measurement Failure\n") + kMeterAgainAdvice; }

std::string CalibrationPrompt(int id) {
    return "Put the sensor on monitor: ID " + std::to_string(id) + ", and then click the Execute button.";
}

std::string OutcomePrompt(int id) { return "(Outcome Measures) " + CalibrationPrompt(id); }

namespace {

// For one-line statuses; texts that may carry a note above them take the mark from Lead instead.
std::string DuringOutcome(bool outcome, const std::string& text) { return outcome ? "(Outcome Measures) " + text : text; }

}  // namespace

std::string SignalStatus(int id, SensorPlace place, bool noFollowYet, bool outcome) {
    std::string text;
    // This case has to come before the plain kElsewhere one, which would otherwise take it.
    // noFollowYet has no effect for other places.
    if (place == SensorPlace::kElsewhere && noFollowYet) {
        text = FormatText("Monitor ID %d does not change when it is signalled. Click Execute to measure it anyway.", id);
    } else if (place == SensorPlace::kElsewhere) {
        text = FormatText("The sensor is on another display, not on monitor ID %d", id);
    } else {
        text = FormatText("Put the sensor on monitor ID %d (it is blinking)", id);
    }
    return DuringOutcome(outcome, text);
}

std::string SensorFoundStatus(int id, bool outcome) {
    return DuringOutcome(outcome, FormatText("Sensor found on monitor ID %d: measuring", id));
}

std::string SensorFaultText(int id, SensorFault fault) {
    // Any fault other than kNoDisplayLight is worded as a moved sensor, so a new SensorFault value
    // needs its own case here.
    return fault == SensorFault::kNoDisplayLight
               ? FormatText("No display light reached the sensor on monitor ID %d: it is measured again.", id)
               : FormatText("The sensor moved while monitor ID %d was measured: it is measured again.", id);
}

std::string IdsWithCommas(const std::vector<int>& ids) {
    std::string text;
    // The separator depends on the text so far: 4 and 7 give "4, 7", one ID stands alone, and an
    // empty list gives an empty string.
    for (int id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

std::string TransmitFailureText(const std::vector<int>& ids) {
    return "ERROR : Failure to transmit data.\nMonitor ID: " + IdsWithCommas(ids);
}

std::string MeterStoppedText(const std::string& serial) { return FormatText("Meter %s stopped answering.", serial.c_str()); }

namespace {

// The note gets a line of its own, and the outcome mark opens the line below it, next to the
// instruction it belongs to.
std::string Lead(const std::string& note, bool outcome) {
    return (note.empty() ? "" : note + "\n") + (outcome ? "(Outcome Measures) " : "");
}

}  // namespace

std::string LaneSignalText(const std::string& note, bool outcome, const std::vector<int>& displays,
                           const std::vector<std::pair<int, std::string>>& found) {
    std::string text = Lead(note, outcome);
    // Only a list of exactly one ID takes this branch, which keeps front() valid; an empty list
    // gets the plural wording.
    if (displays.size() == 1) {
        text += FormatText("Put a sensor on monitor ID %d (it is blinking)", displays.front());
    } else {
        text += "Put the sensors on monitor IDs " + IdsWithCommas(displays) + " (they are blinking)";
    }
    std::string on;
    // The first meter found opens the clause and later ones follow after commas; with none found,
    // nothing is added.
    for (const auto& [id, serial] : found) on += (on.empty() ? ". Found: " : ", ") + serial + " on ID " + std::to_string(id);
    return text + on;
}

std::string LaneMeasuringText(const std::string& note, bool outcome, const std::vector<std::pair<int, std::string>>& found) {
    std::string text;
    for (const auto& [id, serial] : found) text += (text.empty() ? "" : ", ") + std::to_string(id) + " (" + serial + ")";
    return Lead(note, outcome) +
           (found.size() == 1 ? "Sensor found: measuring monitor ID " : "Sensors found: measuring monitor IDs ") + text;
}

std::string KeepSensorText(const std::vector<int>& ids, const char* doing) {
    if (ids.size() == 1) return FormatText("Keep the sensor on monitor ID %d: %s", ids.front(), doing);
    return FormatText("Keep the sensors on monitor IDs %s: %s", IdsInWords(ids).c_str(), doing);
}

std::string DisplayLostText(int id) {
    return FormatText("ERROR : Failure to connect the monitor ID %d: it is asked for again.", id);
}

std::string MeterLostText(const std::string& serial, int id) {
    return FormatText("Meter %s stopped answering: monitor ID %d is measured again.", serial.c_str(), id);
}

std::string OutOfReachText(const std::vector<std::pair<int, double>>& peaks, double target, double wallPeak) {
    // Besides meaning that there is nothing to report, an empty list must stop here because
    // front() is read below.
    if (peaks.empty()) return {};
    std::vector<int> named;
    // Both ends start from a real peak; starting from 0 would hold the lower end at 0.
    double low = peaks.front().second, high = low;
    for (const auto& [id, peak] : peaks) {
        named.push_back(id);
        low = std::min(low, peak);
        high = std::max(high, peak);
    }
    const std::string ids = IdsInWords(named);
    const bool one = peaks.size() == 1;
    // The ends are compared as printed, not as numbers: 296.2 and 296.4 both print as 296, so the
    // text says "296" and not "296 to 296".
    const std::string reach = FormatText("%.0f", low) == FormatText("%.0f", high) ? FormatText("%.0f", low)
                                                                                  : FormatText("%.0f to %.0f", low, high);
    // The arguments must follow the order of the placeholders. The bytes C2 B2 are the UTF-8 form
    // of the superscript two; a hex digit typed right after them would be read as part of the
    // escape.
    return FormatText("%s %s %s at most %s cd/m\xC2\xB2: the target %.0f cd/m\xC2\xB2 is out of %s reach. Choose AUTOMATIC "
                      "(%.0f cd/m\xC2\xB2) or a lower target for an even wall.",
                      one ? "Monitor" : "Monitors", ids.c_str(), one ? "reaches" : "reach", reach.c_str(), target,
                      one ? "its" : "their", wallPeak);
}

}  // namespace walltune
