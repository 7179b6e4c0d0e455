// The progress line's figures: where a long step stands and the time left,
// from the fixed waits of the sequence and the pace measured so far.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/adjust/adjustment.h"
#include "app/state/run_progress.h"

namespace walltune {
namespace {

TEST(RunProgress, DurationsReadAsTheOperatorSaysThem) {
    const struct {
        double ms;
        const char* text;
    } cases[] = {{0, "0 s"},           {1, "1 s"},           {999, "1 s"},         {45000, "45 s"},
                 {59001, "1 min 00 s"}, {200000, "3 min 20 s"}, {3599000, "59 min 59 s"}, {3600000, "1 h 00 min"},
                 {7500000, "2 h 05 min"}, {7501000, "2 h 06 min"}, {-5, "0 s"}};
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
}

TEST(RunProgress, FiguresAtPointsOfAMeasurementAndATransmission) {
    const std::optional<double> none;
    const struct {
        const char* point;
        Progress progress;
        int value, maximum;
        const char* text;
    } cases[] = {
        // A display's 101 readings: 450 ms before the first, 150 ms after
        // each ramp reading, 5 s before each white; plus the meter's time.
        {"first pattern, no reading yet", MeasuringProgress(7, 0, 1.0, none, 0.0), 0, 101,
         "Monitor ID 7: pattern 1 of 101, about 26 s left"},
        {"a ramp, 100 ms a reading, scaled waits", MeasuringProgress(3, 50, 0.02, 100.0, 0.0), 50, 101,
         "Monitor ID 3: pattern 51 of 101, about 6 s left"},
        {"first white, 1 s into its settle", MeasuringProgress(1, 99, 1.0, 200.0, 1000.0), 99, 101,
         "Monitor ID 1: pattern 100 of 101, about 10 s left"},
        {"last reading overdue", MeasuringProgress(1, 100, 1.0, 200.0, 9000.0), 100, 101,
         "Monitor ID 1: pattern 101 of 101, about 0 s left"},
        // Between displays: the pace with the operator's moves, and the
        // backlights' fixed pauses of 1.5 s between the 9 displays.
        {"before the first display", WallProgress(0, 9, 1.0, none), 0, 9, "0 of 9 monitors measured"},
        {"three displays at a minute each", WallProgress(3, 9, 1.0, 60000.0), 3, 9,
         "3 of 9 monitors measured; about 6 min 12 s left for the wall"},
        {"a 15 x 15 wall begun", WallProgress(1, 225, 1.0, 45000.0), 1, 225,
         "1 of 225 monitors measured; about 2 h 54 min left for the wall"},
        // The transmission: its own pace, then the backlights.
        {"first display under way", TransmissionProgress(1, 9, 1.0, none), 0, 9, "Transmitting: monitor 1 of 9"},
        {"fourth display at 2 s each", TransmissionProgress(4, 9, 1.0, 2000.0), 3, 9,
         "Transmitting: monitor 4 of 9, about 24 s left"},
        {"first backlight, only the pauses known", BacklightProgress(1, 9, 1.0, none), 0, 9,
         "Backlights: monitor 1 of 9, about 14 s left"},
        {"last backlight", BacklightProgress(9, 9, 1.0, 1600.0), 8, 9, "Backlights: monitor 9 of 9, about 2 s left"},
        {"outcome pass begun", OutcomeProgress(1, 4, none), 0, 4, "Outcome measures: monitor 1 of 4"},
        {"outcome pass at 30 s a display", OutcomeProgress(3, 4, 30000.0), 2, 4,
         "Outcome measures: monitor 3 of 4, about 1 min 00 s left"},
        // Several meters: a lane's displays read together, the bar as each is in.
        {"outcome lane begun", LaneOutcomeProgress({1, 2, 3}, 0, 4, none), 0, 4, "Outcome measures: monitors 1, 2 and 3 of 4"},
        {"outcome lane, one in", LaneOutcomeProgress({2, 3}, 1, 4, 20000.0), 1, 4,
         "Outcome measures: monitors 2 and 3 of 4, about 1 min 00 s left"},
        {"outcome lane of one", LaneOutcomeProgress({4}, 3, 4, none), 3, 4, "Outcome measures: monitor 4 of 4"},
        {"between outcome lanes", LaneOutcomeProgress({}, 3, 4, none), 3, 4, "Outcome measures: monitor 4 of 4"},
        // The grayscale series: 400 ms before level 0, 150 ms each further level.
        {"gray series begun", GrayProgress(0, 1.0, none), 0, 256, "Gray level 1 of 256, about 39 s left"},
        {"gray series at its last level", GrayProgress(255, 1.0, 100.0), 255, 256, "Gray level 256 of 256, about 1 s left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.progress.value, c.value) << c.point;
        EXPECT_EQ(c.progress.maximum, c.maximum) << c.point;
        EXPECT_EQ(c.progress.text, c.text) << c.point;
    }
}

}  // namespace
}  // namespace walltune
