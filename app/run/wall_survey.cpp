/*
 * Questions a wall over its serial line, sorts each display by how it replied, and words the
 * result for the operator. Every exchange is judged from the link's state straight after the call,
 * and the verdict sets or worsens that display's row. WallSurveyRun does this in steps and gathers
 * the rows in one WallSurvey, which the text functions and WallReady only read. A failure of the
 * line is kept apart from a silent display: it ends the questions to the displays, but the meter
 * step still runs.
 */
#include "wall_survey.h"

#include <chrono>
#include <cstdint>

#include "app/state/option_tables.h"
#include "display_link/display_commands.h"
#include "display_link/display_link.h"
#include "meter/meter_commands.h"
#include "platform/number_text.h"
#include "platform/operator_messages.h"
#include "platform/timing.h"

namespace walltune {
namespace {

// What one question's exchange tells about the display, or that the line
// itself failed.
enum class Reply { kSound, kSilent, kGarbled, kLineFailed };

// Must run directly after the exchange it judges, since it reads lastReply and commFailure from
// the link, which belong to the latest question.
Reply Judge(DisplayLinkState& link, int answered) {
    Reply reply = Reply::kSilent;
    if (answered) {
        // An answer alone is not enough: a frame that fails its check counts as garbled, so its
        // values are not used.
        reply = ReplyFrameSound(link.lastReply) ? Reply::kSound : Reply::kGarbled;
    } else {
        switch (link.commFailure) {
        case LinkFailure::kNoAnswer: reply = Reply::kSilent; break;
        case LinkFailure::kZeroLengthByte:
        case LinkFailure::kReplyTooLong:
        case LinkFailure::kGarbledReply:
        case LinkFailure::kWrongMonitorId: reply = Reply::kGarbled; break;
        // Any failure not listed above is put down to the line and not to this display. Returning
        // here skips the draining below, so commFailure still holds the reason when the caller
        // words it.
        default: return Reply::kLineFailed;
        }
    }
    // Late bytes of a broken reply could otherwise be taken for the start of the next display's
    // answer.
    if (reply == Reply::kGarbled) DropUntilQuiet(link, kBrokenReplyQuietMs);
    return reply;
}

std::string Printable(const std::string& name) {
    std::string text;
    for (const char c : name) {
        // A plain char may be negative for bytes from 0x80 up; without the cast, E9 would print as
        // \xFFFFFFE9 and not \xE9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) text += c;
        else text += FormatText("\\x%02X", byte);
    }
    return text;
}

// The model-name question, classified; *lineProblem says why when the line
// itself failed.
DisplaySurvey AskModel(DisplayLinkState& link, int id, int modelIndex, std::string* lineProblem) {
    DisplaySurvey row;
    row.id = id;
    char buffer[kModelNameBufferSize] = {};
    int n = 0;
    const Reply reply = Judge(link, GetModelName(link, id, &n, buffer));
    if (reply == Reply::kLineFailed) *lineProblem = LinkFailureText(link.commFailure);
    // A failed line also returns the default kSilent row, so callers must look at *lineProblem
    // before they believe the status.
    if (reply == Reply::kSilent || reply == Reply::kLineFailed) return row;  // silent
    if (reply == Reply::kGarbled) {
        row.status = SurveyStatus::kGarbled;
        return row;
    }
    std::string name(buffer, static_cast<std::size_t>(n));
    // Cuts at the first NUL, if there is one; without one, find gives npos and the whole name
    // stays.
    name = name.substr(0, name.find('\0'));
    row.model = Printable(name);
    // The group is looked up with the raw name; the escaped form in row.model is for display only.
    row.status = ModelGroupOfName(name) == modelIndex ? SurveyStatus::kReady : SurveyStatus::kOtherModel;
    return row;
}

// The worse of a display's status and what a later question met.
void Worsen(DisplaySurvey& row, Reply reply) {
    // Garbled outranks silent, and silent outranks ready and other model. A sound reply changes
    // nothing, so a display of another model stays marked as such.
    if (reply == Reply::kGarbled) row.status = SurveyStatus::kGarbled;
    else if (reply == Reply::kSilent && row.status != SurveyStatus::kGarbled) row.status = SurveyStatus::kSilent;
}

std::string IdList(const std::vector<int>& ids) {
    // Keeps the summary short on a large wall: ten IDs print as the first eight followed by ",
    // ...", while the count beside the list stays exact.
    constexpr std::size_t kShown = 8;
    std::string text = ids.size() == 1 ? "ID " : "IDs ";
    for (std::size_t k = 0; k < ids.size() && k < kShown; ++k) text += (k ? ", " : "") + std::to_string(ids[k]);
    if (ids.size() > kShown) text += ", ...";
    return text;
}

std::vector<int> IdsWith(const std::vector<DisplaySurvey>& rows, SurveyStatus status) {
    std::vector<int> ids;
    for (const DisplaySurvey& row : rows) {
        if (row.status == status) ids.push_back(row.id);
    }
    return ids;
}

}  // namespace

const char* SurveyStatusText(SurveyStatus status) {
    switch (status) {
    case SurveyStatus::kReady: return "ready";
    case SurveyStatus::kOtherModel: return "other model";
    case SurveyStatus::kSilent: return "silent";
    case SurveyStatus::kGarbled: return "garbled";
    }
    return "unknown";
}

DisplaySurvey SurveyDisplay(DisplayLinkState& link, int id, int modelIndex, std::string* lineProblem) {
    lineProblem->clear();
    DisplaySurvey row = AskModel(link, id, modelIndex, lineProblem);
    // Covers a failed line too, since AskModel then leaves the row at kSilent.
    if (row.status == SurveyStatus::kSilent) return row;
    // A later question: the row takes the worse of what it met.
    auto ask = [&](int answered) {
        // The exchange has already run as the argument of this call, so the link still describes
        // that very question.
        const Reply reply = Judge(link, answered);
        if (reply == Reply::kLineFailed) *lineProblem = LinkFailureText(link.commFailure);
        else Worsen(row, reply);
        return reply == Reply::kSound;
    };
    std::uint8_t backlight = 0;
    if (ask(GetBacklight(link, id, &backlight))) row.backlight = backlight;
    // Only a failed line stops here. After a silent or garbled backlight reply the gains are still
    // asked, and may be stored although the status has worsened.
    if (!lineProblem->empty()) return row;
    std::uint8_t r = 0, g = 0, b = 0, ro = 0, go = 0, bo = 0;
    if (ask(GetRGBGain(link, id, &r, &g, &b, &ro, &go, &bo))) row.gains = std::array<int, 3>{r, g, b};
    return row;
}

DisplaySurvey ProbeId(DisplayLinkState& link, int id, int modelIndex, std::string* lineProblem) {
    lineProblem->clear();
    return AskModel(link, id, modelIndex, lineProblem);
}

MeterSurvey SurveyMeter(MeterLink& link) {
    MeterSurvey meter;
    CollectedMessages messages;
    if (!OpenColorMeter(link)) {
        meter.problem = "no colour meter found";
        // For kNoMeterFound the sentence already says it all; any other failure adds its own cause
        // in brackets.
        if (link.meterFailure != MeterFailure::kNoMeterFound) meter.problem += " (" + DescribeMeterFailure(link) + ")";
        return meter;
    }
    if (!UnlockColorMeter(link, messages)) {
        meter.problem = "the meter could not be unlocked: " + DescribeMeterFailure(link) + messages.Suffix();
        return meter;
    }
    // The three values count only once ready is set below; after a failed reading the problem text
    // stands in their place.
    if (!ReadMeterYxy(link, messages, &meter.Y, &meter.x, &meter.y)) {
        meter.problem = "the reading failed: " + DescribeMeterFailure(link) + messages.Suffix();
        return meter;
    }
    meter.ready = true;
    return meter;
}

bool WallReady(const WallSurvey& survey) {
    if (!survey.lineProblem.empty()) return false;
    // A survey stopped part way has fewer rows than the wall has monitors, and so can't pass even
    // when all rows so far are ready. The meter's result plays no part in this verdict.
    if (static_cast<int>(survey.displays.size()) != survey.monitorCount) return false;
    for (const DisplaySurvey& row : survey.displays) {
        if (row.status != SurveyStatus::kReady) return false;
    }
    for (const DisplaySurvey& row : survey.beyond) {
        if (row.status != SurveyStatus::kSilent) return false;
    }
    return true;
}

std::string SurveySummary(const WallSurvey& survey) {
    const int asked = static_cast<int>(survey.displays.size());
    const int count = survey.monitorCount;
    // While 40 of 225 displays are asked the text opens "40 of 225 monitors checked"; once all
    // are, it opens "225 monitors".
    std::string text = asked < count ? FormatText("%d of %d monitors checked", asked, count)
                                     : FormatText("%d %s", count, count == 1 ? "monitor" : "monitors");
    if (asked == 0) return survey.lineProblem.empty() ? text : text + "; the serial line failed: " + survey.lineProblem;
    text += FormatText(": %zu ready", IdsWith(survey.displays, SurveyStatus::kReady).size());
    // Fixes the order of the clauses; a status that no display has is left out.
    for (const SurveyStatus status : {SurveyStatus::kSilent, SurveyStatus::kGarbled, SurveyStatus::kOtherModel}) {
        const std::vector<int> ids = IdsWith(survey.displays, status);
        if (!ids.empty()) text += FormatText(", %zu %s (", ids.size(), SurveyStatusText(status)) + IdList(ids) + ")";
    }
    std::vector<int> answering;
    for (const DisplaySurvey& row : survey.beyond) {
        if (row.status != SurveyStatus::kSilent) answering.push_back(row.id);
    }
    if (!answering.empty()) {
        text += "; " + IdList(answering) + (answering.size() == 1 ? " answers" : " answer") + " past the wall";
    }
    if (!survey.lineProblem.empty()) text += "; the serial line failed: " + survey.lineProblem;
    return text;
}

std::string SmallerWallHint(const WallSurvey& survey, int columns) {
    const int count = survey.monitorCount;
    // Keeps the indexing below within the rows and the remainder by columns away from zero. A wall
    // of one display has no smaller size to suggest.
    if (columns < 1 || static_cast<int>(survey.displays.size()) < count || count < 2) return {};
    int answering = 0;
    // Counts the unbroken run of answering displays from ID 1. Garbled and other-model rows count
    // as answering, since something is there.
    while (answering < count && survey.displays[static_cast<std::size_t>(answering)].status != SurveyStatus::kSilent) {
        ++answering;
    }
    // A display that answers after the first silent one means a gap in the wall, not a wall set
    // too large.
    for (int k = answering; k < count; ++k) {
        if (survey.displays[static_cast<std::size_t>(k)].status != SurveyStatus::kSilent) return {};
    }
    // With 2 columns and 8 monitors of which 1 to 4 answer, 4 fills two whole rows and the hint
    // says 2 x 2. With 3 columns, 4 leaves a broken row and there is no hint.
    if (answering == 0 || answering == count || answering % columns != 0) return {};
    return FormatText("The wall may be %d x %d: monitors 1 to %d answer, %d to %d are silent.", columns,
                      answering / columns, answering, answering + 1, count);
}

std::string MeterLine(const WallSurvey& survey) {
    if (!survey.meter) return "Meter: not checked yet";
    const MeterSurvey& m = *survey.meter;
    if (!m.ready) return "Meter: " + m.problem;
    return FormatText("Meter: Y %.2f cd/m\xC2\xB2, x %.4f, y %.4f", static_cast<double>(m.Y), static_cast<double>(m.x),
                      static_cast<double>(m.y));
}

// Keeps references to both links and the pointer as given, so all of them must outlive the run.
WallSurveyRun::WallSurveyRun(DisplayLinkState& link, MeterLink& meter, int monitorCount, int modelIndex,
                             int* meterConnected)
    : link_(link), meter_(meter), meterConnected_(meterConnected) {
    survey_.monitorCount = monitorCount;
    survey_.modelIndex = modelIndex;
}

bool WallSurveyRun::Done() const { return stepsDone_ >= StepCount(); }

bool WallSurveyRun::Step() {
    if (Done()) return false;
    const int count = survey_.monitorCount;
    // For 225 monitors, steps 0 to 224 ask IDs 1 to 225, steps 225 and 226 ask IDs 226 and 227,
    // and step 227 is the meter, where the ID goes unused.
    const int id = stepsDone_ + 1;  // the displays, then the IDs past the wall
    // The clock starts with the first step and not at construction, so idle time before it does
    // not slow the estimate.
    if (stepsDone_ == 0) pace_.Start(ClockNow());
    std::string lineProblem;
    if (stepsDone_ < count) {
        const DisplaySurvey row = SurveyDisplay(link_, id, survey_.modelIndex, &lineProblem);
        pace_.Done(ClockNow());
        // The row of a failed line is void and is not filed. The list then stays shorter than the
        // wall, and the summary counts only displays really asked.
        if (lineProblem.empty()) survey_.displays.push_back(row);
    } else if (stepsDone_ < count + kProbesPastWall) {
        const DisplaySurvey row = ProbeId(link_, id, survey_.modelIndex, &lineProblem);
        if (lineProblem.empty()) survey_.beyond.push_back(row);
    } else {
        survey_.meter = SurveyMeter(meter_);
        // Written on success and on failure alike, so an earlier 1 does not outlast a meter that
        // is gone.
        if (meterConnected_) *meterConnected_ = survey_.meter->ready ? 1 : 0;
    }
    if (!lineProblem.empty()) {
        // Nothing more can be asked on this line; the meter is still checked.
        survey_.lineProblem = FormatText("at ID %d, ", id) + lineProblem;
        // Jumps to the meter step and returns before the increment below, which would skip it.
        // With 225 monitors, a failure at ID 40 sets 227 of 228 steps.
        stepsDone_ = count + kProbesPastWall;
        return true;
    }
    ++stepsDone_;
    return true;
}

Progress WallSurveyRun::CurrentProgress() const {
    const int count = survey_.monitorCount;
    const int steps = StepCount();
    // An ID past a wall of the right size meets the link's time-outs.
    const double probeMs = kTransferAttempts * ScaledTimeoutMs(kSerialReadTimeoutMs);
    if (stepsDone_ < count) {
        std::optional<double> left;
        // Until a pace is known the text gives no time. At 90 ms a display with 40 of 225 done,
        // the displays take 185 x 90 = 16650 ms, and both probes are added at their full time-out.
        if (const auto each = pace_.MsPerUnit()) left = *each * (count - stepsDone_) + kProbesPastWall * probeMs;
        std::string text = FormatText("Checking monitor %d of %d", stepsDone_ + 1, count);
        if (left) text += ", about " + DurationText(*left) + " left";
        return {stepsDone_, steps, text};
    }
    if (stepsDone_ < count + kProbesPastWall) {
        return {stepsDone_, steps,
                "Checking IDs past the wall, about " +
                    DurationText((count + kProbesPastWall - stepsDone_) * probeMs) + " left"};
    }
    // One step is left at this point, the meter; it has no estimate.
    if (stepsDone_ < steps) return {stepsDone_, steps, "Checking the meter"};
    return {steps, steps, "Check complete"};
}

}  // namespace walltune
