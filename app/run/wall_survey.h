#pragma once
// The check of a wall before a run: every display of the wall is asked for
// its model name, backlight and gains and classified, the two IDs past the
// wall are asked whether anything answers there, and the meter is found,
// unlocked and read once. Only questions go to the displays: nothing on any
// of them changes.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/state/run_progress.h"

namespace walltune {

struct DisplayLinkState;
struct MeterLink;

enum class SurveyStatus {
    kReady,       // answers, a supported model of the chosen model group
    kOtherModel,  // answers, but with a model outside the chosen group
    kSilent,      // no answer after the link's three attempts
    kGarbled,     // replies that fail their length or check byte, or carry another ID
};

// "ready", "other model", "silent", "garbled".
const char* SurveyStatusText(SurveyStatus status);

struct DisplaySurvey {
    int id = 0;
    SurveyStatus status = SurveyStatus::kSilent;
    // The name as reported, bytes outside printable ASCII as \xNN; empty
    // when no sound reply gave one.
    std::string model;
    std::optional<int> backlight;
    std::optional<std::array<int, 3>> gains;  // R, G, B
};

struct MeterSurvey {
    bool ready = false;  // found, unlocked and read
    float Y = 0.0f, x = 0.0f, y = 0.0f;
    std::string problem;  // why not, when not ready
};

// Asks display `id` for its model name, backlight and gains and classifies
// it against model group `modelIndex`. A display that gives no answer to
// the model name is not asked further. When the line itself fails (the
// port gone, a write refused), *lineProblem says so and the row is void.
DisplaySurvey SurveyDisplay(DisplayLinkState& link, int id, int modelIndex, std::string* lineProblem);
// Asks an ID past the wall for its model name only: silent is what a wall
// of the right size gives.
DisplaySurvey ProbeId(DisplayLinkState& link, int id, int modelIndex, std::string* lineProblem);
// Discovery, unlock and one reading. On success the meter stays open and
// unlocked on `link`.
MeterSurvey SurveyMeter(MeterLink& link);

// The IDs past the wall that are asked.
inline constexpr int kProbesPastWall = 2;

struct WallSurvey {
    int monitorCount = 0;
    int modelIndex = 0;
    std::vector<DisplaySurvey> displays;  // IDs 1 .. in order, as far as asked
    std::vector<DisplaySurvey> beyond;    // IDs monitorCount + 1 .. as far as asked
    std::optional<MeterSurvey> meter;
    // Set when the serial line failed: where and why. No display is asked
    // after it.
    std::string lineProblem;
};

// Every display of the wall asked and ready, nothing answering past it, and
// the line whole to the end.
bool WallReady(const WallSurvey& survey);
// "225 monitors: 223 ready, 1 silent (ID 180), 1 other model (ID 17)"; while
// the survey is under way "40 of 225 monitors checked: ..."; last clauses
// name IDs past the wall that answered and a failure of the line.
std::string SurveySummary(const WallSurvey& survey);
// When the last IDs of the wall are all silent after a run of IDs that
// answer, and those fill whole rows of `columns`: "The wall may be 2 x 2:
// monitors 1 to 4 answer, 5 to 8 are silent." (the size may be set too
// large); otherwise empty. Only once every display was asked.
std::string SmallerWallHint(const WallSurvey& survey, int columns);
// "Meter: Y 0.45 cd/m², x 0.3127, y 0.3290", or "Meter: " and the problem;
// "Meter: not checked yet" before its step.
std::string MeterLine(const WallSurvey& survey);

// The survey one step at a time, so that a caller can stop between steps:
// the displays one by one, the IDs past the wall, then the meter.
class WallSurveyRun {
public:
    // `meterConnected` (when given) follows what the meter step found.
    WallSurveyRun(DisplayLinkState& link, MeterLink& meter, int monitorCount, int modelIndex,
                  int* meterConnected = nullptr);

    // Runs the next step; false when there was none left.
    bool Step();
    bool Done() const;
    int StepsDone() const { return stepsDone_; }
    int StepCount() const { return survey_.monitorCount + kProbesPastWall + 1; }
    const WallSurvey& Survey() const { return survey_; }

    // "Checking monitor 12 of 225, about 20 s left", "Checking IDs past the
    // wall", "Checking the meter": the displays' pace so far and, for IDs
    // past the wall, the time-outs a wall of the right size gives there.
    Progress CurrentProgress() const;

private:
    DisplayLinkState& link_;
    MeterLink& meter_;
    int* meterConnected_;
    WallSurvey survey_;
    int stepsDone_ = 0;
    Pace pace_;
};

}  // namespace walltune
