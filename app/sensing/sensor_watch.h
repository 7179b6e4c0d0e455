#pragma once
// Where the sensor is. The placement check watches a display signal itself
// (its backlight alternating between a high and a low level) and decides
// from the meter's readings whether the sensor sits on it; the guard refuses
// a display's readings when they cannot come from one steady sensor on one
// display. Plain functions of times and luminances: no devices, no clock.

#include <optional>
#include <vector>

namespace walltune {

// The placement check's figures. Times are production seconds.
struct SignalTuning {
    int highLevel = 100;          // the two backlights the display alternates
    int lowLevel = 30;
    double minRatio = 1.25;       // the light at the high level over that at the low one
    int cycles = 3;               // high and low halves in step, this many times
    double minCycleS = 0.6;       // bounds of one cycle, whatever the display's response
    double maxCycleS = 4.0;
    double maxTimingS = 6.0;      // the first change may take this long to settle
    double changeRatio = 1.12;    // a level change seen after an edge
    double steadyShare = 0.03;    // readings at one level agree within this share ...
    double steadyFloorY = 0.05;   // ... plus this (cd/m²)
    double displayLightY = 10.0;  // less light than this comes from no display
    double noFollowS = 20.0;      // signalled this long without following: the display is named
};

// What the readings say of the sensor's place.
enum class SensorPlace {
    kUnknown,    // too few readings yet
    kOnDisplay,  // they follow the signal, steady at each level
    kElsewhere,  // a steady display's light that does not follow the signal
    kMoving,     // changing without following: moving, or off the wall
};

// Follows one display's signal. The caller sends the levels when EdgeDue()
// says so and reports each edge and each reading, in the order they happen.
//
// The first change of the light seen after an edge is timed (from the edge
// to the first of two readings that agree; the half waits for it up to
// maxTimingS); each later half cycle then lasts until two readings that
// start at least that long after its edge are in, within the cycle's
// bounds. A display slower than the longest half is judged by the last
// reading of each half. A half whose settled readings disagree
// twice running means the timing was wrong (the sensor arrived during it):
// it is timed again.
class SignalFollower {
public:
    explicit SignalFollower(const SignalTuning& tuning = {});

    // The level `high` (or low) was sent at `t`.
    void Edge(double t, bool high);
    // A reading from `start` to `end` saw luminance `Y`.
    void Reading(double start, double end, double Y);

    // Whether the next level should be sent at `now`, and which it is.
    bool EdgeDue(double now) const;
    bool NextHigh() const;
    SensorPlace Place() const;
    // How long after an edge the display's light has settled, once timed.
    std::optional<double> ResponseS() const { return response_; }
    const SignalTuning& Tuning() const { return tuning_; }

private:
    struct EdgeAt {
        double t;
        bool high;
    };
    struct ReadingAt {
        double start, end, Y;
    };
    // The readings between edge `i` and the next, and those of them that
    // start once the display has settled.
    std::vector<ReadingAt> HalfReadings(std::size_t i) const;
    std::vector<ReadingAt> Settled(std::size_t i) const;
    bool Steady(const std::vector<ReadingAt>& readings, double share) const;
    void TimeTheResponse();
    // The reading before edge `i`, or none.
    const ReadingAt* Before(std::size_t i) const;
    // Whether the light has begun to follow the last edge.
    bool ChangeUnderWay() const;
    void CheckTheTiming();

    SignalTuning tuning_;
    std::vector<EdgeAt> edges_;
    std::vector<ReadingAt> readings_;
    std::optional<double> response_;
    std::size_t countFrom_ = 0;  // the first half that counts for the current timing
};

// Why a display's readings cannot be filed.
enum class SensorFault {
    kNone,
    kMoved,           // they cannot come from one steady sensor on one display
    kNoDisplayLight,  // no display's light reached the sensor at all
};

// The guard's margins: far outside a meter's noise near black.
struct GuardTuning {
    double dropShare = 0.10;      // a ramp reading below the one before it by more than this share ...
    double dropFloorY = 0.2;      // ... plus this (cd/m²)
    double topOverBottom = 2.0;   // a ramp's top reading at least this times its bottom one ...
    double topFloorY = 0.5;       // ... plus this (cd/m²)
    double whiteSumShare = 0.20;  // the white at backlight 100 within this share of the three ramps' tops
    double minWhiteY = 20.0;      // no display of the model groups gives less white at backlight 100
};

// The luminances of the steps taken so far of one display's 101 patterns
// (three ramps of 33 levels, then white at backlight 100 and at 1): what
// they already show. A partial series is checked as far as it goes.
SensorFault SteadySensor(const std::vector<double>& stepY, const GuardTuning& tuning = {});

}  // namespace walltune
