// How far a display of an interrupted run has come, as the run goes on with
// it: what the runs database holds of it decides whether it is sent its
// tables and settings again and read for its outcome again.

#include <gtest/gtest.h>

#include "app/store/display_progress.h"

using namespace walltune;

TEST(DisplayProgressTest, AnInterruptedRunsDisplayHoldsWhatTheRunSentItOnlyWhenTheStoreSaysSoWhole) {
    struct Case {
        const char* name;
        bool transmitted, finalSettings, outcome, trimRound, visits;
        DisplayProgress expected;
    };
    const DisplayProgress measured{true, false, false, false};
    const DisplayProgress held{true, true, true, false};
    const DisplayProgress read{true, true, true, true};
    const Case cases[] = {
        {"measured only", false, false, false, false, true, measured},
        {"uploaded, its backlight not stored", true, false, false, false, true, measured},
        {"its tables refused", false, true, false, false, true, measured},
        {"in a visit: uploaded and given its backlight", true, true, false, false, true, held},
        {"in a visit: and read", true, true, true, true, true, read},
        {"a trim broken off may have left it anywhere", true, true, false, true, true, measured},
        {"wall at once: not finished without its outcome", true, true, false, false, false, measured},
        {"wall at once: read", true, true, true, false, false, read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredDisplay d;
        d.id = 4;
        if (c.transmitted) d.transmitted = true;
        else if (c.finalSettings) d.transmitted = false;
        if (c.finalSettings) d.finalSettings = FinalSettings{80, {120, 124, 128}};
        if (c.outcome) d.outcome = std::array<float, 3>{300.0f, 0.285f, 0.293f};
        if (c.trimRound) d.trimRounds.push_back(StoredTrimRound{});
        EXPECT_EQ(ResumedProgress(d, c.visits), c.expected);
    }
}
