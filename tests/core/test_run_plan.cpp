// The plan a run makes of the operator's choices: for each choice of boxes
// and meters, the placement, the stages each display goes through while a
// meter sits on it, those for the whole wall, and the luminance aimed at.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run/run_plan.h"

using namespace walltune;

namespace {

struct Case {
    const char* name;
    RunChoices choices;
    const char* plan;
};

RunChoices Choices(int meters, bool handsFree, bool oneVisit, bool outcome, bool trim, std::optional<double> fixed = {},
                   std::optional<double> lastRun = {}, std::vector<int> measured = {}) {
    RunChoices c;
    c.monitorCount = 9;
    c.meters = meters;
    c.handsFree = handsFree;
    c.oneVisit = oneVisit;
    c.outcome = outcome;
    c.trim = trim;
    c.fixedLuminance = fixed;
    c.lastRunPeak = lastRun;
    c.measured = std::move(measured);
    return c;
}

}  // namespace

TEST(RunPlanTest, EachChoiceOfBoxesAndMetersGivesItsStages) {
    const Case cases[] = {
        {"one meter, clicked, wall at once", Choices(1, false, false, true, true),
         "displays: 1 to 9\nplacement: click\neach display: measure, restore, process\n"
         "whole wall: upload, backlight, outcome, trim\nluminance: AUTOMATIC, the wall's smallest reachable peak\n"
         "a failure: stops the stage\n"},
        {"one meter, hands-free, no outcome pass", Choices(1, true, false, false, true, 300.0),
         "displays: 1 to 9\nplacement: signal follower\neach display: find sensor, measure, restore, process\n"
         "whole wall: upload, backlight\nluminance: fixed, 300 cd/m\xC2\xB2\na failure: stops the stage\n"},
        {"one meter, hands-free, one visit: found again for its outcome", Choices(1, true, true, true, true, 300.0),
         "displays: 1 to 9\nplacement: signal follower\n"
         "each display: find sensor, measure, restore, process, upload, backlight, find sensor, outcome, trim\n"
         "whole wall: nothing\nluminance: fixed, 300 cd/m\xC2\xB2\na failure: stops the stage\n"},
        {"one meter, clicked, one visit from the last run, no trim", Choices(1, false, true, true, false, {}, 296.4),
         "displays: 1 to 9\nplacement: click\neach display: measure, restore, process, upload, backlight, outcome\n"
         "whole wall: nothing\nluminance: AUTOMATIC, 296 cd/m\xC2\xB2 from the wall's last completed run\n"
         "a failure: stops the stage\n"},
        {"one visit, AUTOMATIC, no completed run: nothing to aim at", Choices(3, true, true, true, true),
         "displays: 1 to 9 (3 at once)\nplacement: lane code\neach display: find sensor, measure, restore, process\n"
         "whole wall: upload, backlight, find sensor, outcome, trim\n"
         "luminance: none (One Visit needs a fixed one or a completed run of this wall)\na failure: costs only its display\n"},
        {"three meters, wall at once", Choices(3, true, false, true, true),
         "displays: 1 to 9 (3 at once)\nplacement: lane code\neach display: find sensor, measure, restore, process\n"
         "whole wall: upload, backlight, find sensor, outcome, trim\nluminance: AUTOMATIC, the wall's smallest reachable peak\n"
         "a failure: costs only its display\n"},
        {"three meters, one visit: the lane's meters stay for the outcome", Choices(3, true, true, true, true, 350.0),
         "displays: 1 to 9 (3 at once)\nplacement: lane code\n"
         "each display: find sensor, measure, restore, process, upload, backlight, outcome, trim\n"
         "whole wall: nothing\nluminance: fixed, 350 cd/m\xC2\xB2\na failure: costs only its display\n"},
        {"a run taken up again with gaps", Choices(3, true, false, false, false, {}, {}, {1, 3, 4}),
         "displays: 2, 5, 6, 7, 8 and 9 (3 at once)\nplacement: lane code\neach display: find sensor, measure, restore, process\n"
         "whole wall: upload, backlight\nluminance: AUTOMATIC, the wall's smallest reachable peak\n"
         "a failure: costs only its display\n"},
        {"every display in", Choices(1, false, false, true, true, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "displays: none\nplacement: click\neach display: measure, restore, process\n"
         "whole wall: upload, backlight, outcome, trim\nluminance: AUTOMATIC, the wall's smallest reachable peak\n"
         "a failure: stops the stage\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunPlan plan = MakePlan(c.choices);
        EXPECT_EQ(PlanText(plan), c.plan);
        EXPECT_EQ(plan.Visits(), c.choices.oneVisit && plan.target != TargetFrom::kNone);
    }
}
