#pragma once
// The plan of a calibration run, made from the operator's choices (and, for
// One Visit with AUTOMATIC luminance, the wall's last completed run): how the
// sensors are found on the displays, which stages each display goes through
// while a meter sits on it, which happen for the whole wall at once, where
// the luminance the backlights aim at comes from, and what a failure costs.
// Plain data with a text a test can read. The run asks it how the sensors
// are found (the placement), what a failure costs and whether One Visit has
// a target.

#include <optional>
#include <string>
#include <vector>

namespace walltune {

// How a display is found under a meter.
enum class Placement {
    kClick,     // the operator puts the sensor on the display asked for and clicks Execute
    kFollower,  // one meter: the display signals, the readings must follow it
    kLaneCode,  // several meters: a lane of displays signals a code, each meter reads its display's
};

enum class Stage { kFindSensor, kMeasure, kRestore, kProcess, kUpload, kBacklight, kOutcome, kTrim };

// Where the backlights' luminance comes from.
enum class TargetFrom {
    kFixed,     // the luminance chosen on the Setting page
    kWallPeak,  // AUTOMATIC: the smallest reachable peak of the wall, once every display is measured
    kLastRun,   // One Visit with AUTOMATIC: the wall's last completed run's
    kNone,      // One Visit with AUTOMATIC and no completed run: nothing to aim at, nothing starts
};

struct RunChoices {
    int monitorCount = 1;
    int meters = 1;
    bool handsFree = true;
    bool oneVisit = false;
    bool outcome = true;
    bool trim = true;
    std::optional<double> fixedLuminance;  // none: AUTOMATIC
    std::optional<double> lastRunPeak;     // the wall's last completed run's, when there is one
    std::vector<int> measured;             // displays already in (a run taken up again)
};

struct RunPlan {
    Placement placement = Placement::kClick;
    int seats = 1;              // meters, and so displays, at once
    std::vector<int> displays;  // to measure, in ID order
    std::vector<Stage> eachDisplay;  // while its meter sits on it
    std::vector<Stage> wall;         // for the whole wall at once, once every display is in
    TargetFrom target = TargetFrom::kWallPeak;
    std::optional<double> luminance;  // cd/m², when known before the run
    // With several meters a failure costs only the display it struck (its
    // seat is let go and the display asked for again in a later lane); with
    // one meter it stops the stage and the display is asked for again.
    bool failureCostsOnlyItsSeat = false;

    // Displays are finished in one visit.
    bool Visits() const;
};

RunPlan MakePlan(const RunChoices& choices);

// The plan in a few lines:
//   displays: 1 to 9 (3 at once)
//   placement: lane code
//   each display: find sensor, measure, restore, process
//   whole wall: upload, backlight, find sensor, outcome, trim
//   luminance: AUTOMATIC, the wall's smallest reachable peak
//   a failure: costs only its display
std::string PlanText(const RunPlan& plan);

}  // namespace walltune
