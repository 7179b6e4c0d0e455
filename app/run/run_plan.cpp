/*
 * Turns the operator's choices into a plan and the plan into readable text, without touching any
 * device or run state. MakePlan settles the seats and placement first, then the luminance target,
 * because the stage lists depend on both. The finishing stages go to a single list, either each
 * display's or the wall's, and Visits reads the answer back from where the upload landed.
 */
#include "run_plan.h"

#include <algorithm>

#include "platform/number_text.h"

namespace walltune {
namespace {

const char* StageName(Stage stage) {
    switch (stage) {
    case Stage::kFindSensor: return "find sensor";
    case Stage::kMeasure: return "measure";
    case Stage::kRestore: return "restore";
    case Stage::kProcess: return "process";
    case Stage::kUpload: return "upload";
    case Stage::kBacklight: return "backlight";
    case Stage::kOutcome: return "outcome";
    case Stage::kTrim: return "trim";
    }
    // Reached only by a value outside the enum.
    return "";
}

std::string StagesText(const std::vector<Stage>& stages) {
    if (stages.empty()) return "nothing";
    std::string text;
    for (Stage stage : stages) text += (text.empty() ? "" : ", ") + std::string(StageName(stage));
    return text;
}

// "1 to 9", "2, 5 and 7", "none".
std::string DisplaysText(const std::vector<int>& ids) {
    if (ids.empty()) return "none";
    // A range needs at least three consecutive ids: 3, 4 gives "3 and 4", 3, 4, 5 gives "3 to 5",
    // and 1, 2, 4 gives "1, 2 and 4".
    bool run = ids.size() > 2;
    for (std::size_t k = 1; k < ids.size() && run; ++k) run = ids[k] == ids[k - 1] + 1;
    if (run) return FormatText("%d to %d", ids.front(), ids.back());
    std::string text;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        text += (k == 0 ? "" : k + 1 == ids.size() ? " and " : ", ") + std::to_string(ids[k]);
    }
    return text;
}

}  // namespace

bool RunPlan::Visits() const { return std::find(eachDisplay.begin(), eachDisplay.end(), Stage::kUpload) != eachDisplay.end(); }

RunPlan MakePlan(const RunChoices& c) {
    RunPlan plan;
    // Zero meters still plan one seat, so the placement falls to the follower or the click.
    plan.seats = std::max(c.meters, 1);
    plan.placement = plan.seats > 1 ? Placement::kLaneCode : c.handsFree ? Placement::kFollower : Placement::kClick;
    plan.failureCostsOnlyItsSeat = plan.seats > 1;
    for (int id = 1; id <= c.monitorCount; ++id) {
        if (std::find(c.measured.begin(), c.measured.end(), id) == c.measured.end()) plan.displays.push_back(id);
    }
    // A fixed luminance wins over the last run's peak, even with One Visit. With neither a fixed
    // one nor One Visit, the target keeps its default, the wall's peak, and the luminance stays
    // empty until the wall is measured.
    if (c.fixedLuminance) {
        plan.target = TargetFrom::kFixed;
        plan.luminance = c.fixedLuminance;
    } else if (c.oneVisit) {
        plan.target = c.lastRunPeak ? TargetFrom::kLastRun : TargetFrom::kNone;
        plan.luminance = c.lastRunPeak;
    }
    const bool finding = plan.placement != Placement::kClick;
    // One Visit without a target puts the finishing stages in the wall's list, so Visits alone
    // can't tell that case from a run without One Visit; the target kNone does.
    const bool visits = c.oneVisit && plan.target != TargetFrom::kNone;
    std::vector<Stage> outcome;
    if (c.outcome) {
        // One meter, hands-free, finds its display again before the reading;
        // a lane's meters stay where they just read every pattern.
        if (finding && !(visits && plan.placement == Placement::kLaneCode)) outcome.push_back(Stage::kFindSensor);
        outcome.push_back(Stage::kOutcome);
        // Trim needs the outcome: chosen without it, it is dropped.
        if (c.trim) outcome.push_back(Stage::kTrim);
    }
    if (finding) plan.eachDisplay.push_back(Stage::kFindSensor);
    for (Stage stage : {Stage::kMeasure, Stage::kRestore, Stage::kProcess}) plan.eachDisplay.push_back(stage);
    // Three meters with One Visit, a target, outcome and trim add upload, backlight, outcome, trim
    // to each display and leave the wall's list empty; without One Visit the wall gets upload,
    // backlight, find sensor, outcome, trim.
    std::vector<Stage>& finish = visits ? plan.eachDisplay : plan.wall;
    finish.push_back(Stage::kUpload);
    finish.push_back(Stage::kBacklight);
    finish.insert(finish.end(), outcome.begin(), outcome.end());
    return plan;
}

std::string PlanText(const RunPlan& plan) {
    std::string text = "displays: " + DisplaysText(plan.displays);
    if (plan.seats > 1) text += FormatText(" (%d at once)", plan.seats);
    text += "\nplacement: ";
    text += plan.placement == Placement::kClick ? "click" : plan.placement == Placement::kFollower ? "signal follower" : "lane code";
    text += "\neach display: " + StagesText(plan.eachDisplay);
    text += "\nwhole wall: " + StagesText(plan.wall);
    text += "\nluminance: ";
    switch (plan.target) {
    // MakePlan sets a luminance with both kFixed and kLastRun, so the 0 stands in only for a plan
    // filled in by hand.
    case TargetFrom::kFixed: text += FormatText("fixed, %.0f cd/m\xC2\xB2", plan.luminance.value_or(0.0)); break;
    case TargetFrom::kWallPeak: text += "AUTOMATIC, the wall's smallest reachable peak"; break;
    case TargetFrom::kLastRun:
        text += FormatText("AUTOMATIC, %.0f cd/m\xC2\xB2 from the wall's last completed run", plan.luminance.value_or(0.0));
        break;
    case TargetFrom::kNone: text += "none (One Visit needs a fixed one or a completed run of this wall)"; break;
    }
    text += plan.failureCostsOnlyItsSeat ? "\na failure: costs only its display" : "\na failure: stops the stage";
    return text + "\n";
}

}  // namespace walltune
