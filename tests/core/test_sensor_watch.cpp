// The placement check and the movement guard on their own: timelines of
// readings worked out here, no devices and no clock.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sensing/sensor_watch.h"

using namespace walltune;

namespace {

// A seeded normal deviate, the same on every machine.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : rng_(seed) {}
    double Normal() {
        const double u1 = (static_cast<double>(rng_() >> 11) + 0.5) / 9007199254740992.0;
        const double u2 = static_cast<double>(rng_() >> 11) / 9007199254740992.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    double Uniform() { return static_cast<double>(rng_() >> 11) / 9007199254740992.0; }

private:
    std::mt19937_64 rng_;
};

// Where the sensor is.
enum class At { kThisDisplay, kOtherDisplay, kRoom };

// One display signalling under the sensor, read as the virtual meter reads:
// the mean of the light at a reading's start and end.
struct Scene {
    double peak = 450.0;       // white at backlight 100, cd/m²
    double lowShare = 0.1;     // white at backlight 1, as a share of that
    double responseS = 0.0;    // a new backlight is reached linearly over this
    bool follows = true;       // false: the display ignores its signal
    double readS = 0.2;        // one reading
    double overheadS = 0.005;  // between readings
    double commandS = 0.02;    // one backlight command on the line
    double noise = 0.002;      // relative
    double otherY = 420.0;     // the steady light of another display
    std::function<At(double)> where = [](double) { return At::kThisDisplay; };
};

struct Outcome {
    std::optional<double> foundAt;  // when the check confirmed the sensor
    SensorPlace last = SensorPlace::kUnknown;
    int edges = 0;
    std::vector<SensorPlace> seen;  // every finding, in order, repeats dropped
};

// Runs the check the way the calibration run does, for at most `limitS`.
Outcome Watch(const Scene& scene, double limitS, std::uint64_t seed = 1) {
    struct Level {
        double t;
        double from, to;
    };
    std::vector<Level> levels{{-100.0, 100.0, 100.0}};
    auto backlightAt = [&](double t) {
        const Level* l = &levels.front();
        for (const Level& c : levels) {
            if (c.t <= t) l = &c;
        }
        if (scene.responseS <= 0.0 || t - l->t >= scene.responseS) return l->to;
        return l->from + (l->to - l->from) * (t - l->t) / scene.responseS;
    };
    Noise noise(seed);
    double room = 3.0;
    auto lightAt = [&](double t) {
        switch (scene.where(t)) {
        case At::kOtherDisplay: return scene.otherY;
        case At::kRoom: return room;
        case At::kThisDisplay: break;
        }
        const double b = backlightAt(t);
        return scene.peak * (scene.lowShare + (1.0 - scene.lowShare) * (b - 1.0) / 99.0);
    };
    SignalFollower follower;
    Outcome out;
    double t = 0.0;
    while (t < limitS) {
        room = std::clamp(room + 0.75 * (noise.Uniform() - 0.5) * 2.0, 1.5, 4.5);
        const double Y = (lightAt(t) + lightAt(t + scene.readS)) / 2.0 * (1.0 + scene.noise * noise.Normal());
        follower.Reading(t, t + scene.readS, Y);
        t += scene.readS + scene.overheadS;
        out.last = follower.Place();
        if (out.seen.empty() || out.seen.back() != out.last) out.seen.push_back(out.last);
        if (out.last == SensorPlace::kOnDisplay) {
            out.foundAt = t;
            return out;
        }
        if (follower.EdgeDue(t)) {
            const bool high = follower.NextHigh();
            t += scene.commandS;
            const double level = high ? follower.Tuning().highLevel : follower.Tuning().lowLevel;
            if (scene.follows) levels.push_back({t, backlightAt(t), level});
            follower.Edge(t, high);
            ++out.edges;
        }
    }
    return out;
}

bool Saw(const Outcome& o, SensorPlace place) {
    for (SensorPlace p : o.seen) {
        if (p == place) return true;
    }
    return false;
}

}  // namespace

TEST(PlacementCheck, ASensorAlreadyInPlaceIsFoundWithinFourSecondsAfterThreeCycles) {
    const Outcome o = Watch(Scene{}, 30.0);
    ASSERT_TRUE(o.foundAt);
    EXPECT_LE(*o.foundAt, 4.0);
    EXPECT_GE(o.edges, 6);  // three highs and three lows
}

TEST(PlacementCheck, DisplaysThatRampTheirBacklightAreStillFound) {
    struct Case {
        double responseS;
        double noise;
        double limitS;
    };
    // Up to a ramp longer than the longest half cycle; a noisier meter.
    for (const Case& c : {Case{0.5, 0.002, 15}, Case{1.5, 0.002, 25}, Case{2.0, 0.002, 30}, Case{3.0, 0.002, 40},
                          Case{0.0, 0.01, 10}, Case{1.5, 0.01, 25}}) {
        SCOPED_TRACE(c.responseS);
        Scene scene;
        scene.responseS = c.responseS;
        scene.noise = c.noise;
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            const Outcome o = Watch(scene, c.limitS, seed);
            EXPECT_TRUE(o.foundAt) << "seed " << seed;
        }
    }
}

TEST(PlacementCheck, ALightThatDoesNotFollowIsNeverTakenForTheDisplay) {
    struct Case {
        const char* what;
        std::function<At(double)> where;
        bool follows;
        SensorPlace expected;
    };
    const Case cases[] = {
        {"another display", [](double) { return At::kOtherDisplay; }, true, SensorPlace::kElsewhere},
        {"the room", [](double) { return At::kRoom; }, true, SensorPlace::kMoving},
        {"a display that ignores its signal", [](double) { return At::kThisDisplay; }, false, SensorPlace::kElsewhere},
        // Timed on the display, then taken to another one.
        {"moved away after the first change", [](double t) { return t < 1.0 ? At::kThisDisplay : At::kOtherDisplay; }, true,
         SensorPlace::kElsewhere},
        // Moved between the display and the room every 0.7 s.
        {"moving about", [](double t) { return static_cast<int>(t / 0.7) % 2 ? At::kRoom : At::kThisDisplay; }, true,
         SensorPlace::kMoving},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.where = c.where;
        scene.follows = c.follows;
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            const Outcome o = Watch(scene, 40.0, seed);
            EXPECT_FALSE(o.foundAt) << "seed " << seed;
            EXPECT_EQ(o.last, c.expected) << "seed " << seed;
        }
    }
}

TEST(PlacementCheck, ASensorThatArrivesIsFoundAfterTheOtherDisplayWasNamed) {
    for (double arrival : {3.3, 7.1, 12.0}) {
        SCOPED_TRACE(arrival);
        for (double responseS : {0.0, 1.5}) {
            Scene scene;
            scene.responseS = responseS;
            scene.where = [arrival](double t) {
                return t < 1.0 ? At::kRoom : t < arrival ? At::kOtherDisplay : At::kThisDisplay;
            };
            const Outcome o = Watch(scene, 60.0);
            ASSERT_TRUE(o.foundAt) << responseS;
            EXPECT_TRUE(arrival < 5.0 || Saw(o, SensorPlace::kElsewhere)) << responseS;
            // A few cycles after it arrived, slower ones for a slower display.
            EXPECT_LE(*o.foundAt, arrival + (responseS > 0 ? 22.0 : 8.0)) << responseS;
        }
    }
}

// --- The movement guard ---

namespace {

// The 101 luminances of one display as the Calibration page reads them.
struct Panel {
    double peak = 450.0;
    double black = 0.2;
    std::array<double, 3> share{0.2126, 0.7152, 0.0722};
    std::array<double, 3> gamma{2.2, 2.2, 2.2};
    double lowShare = 0.1;
};

constexpr double kLevels[33] = {0,   12,  20,  28,  36,  44,  52,  60,  68,  76,  84,  92,  100, 108, 116, 124, 132,
                                140, 148, 156, 164, 172, 180, 188, 196, 204, 212, 220, 228, 236, 244, 252, 255};

std::vector<double> Read(const Panel& p, Noise& noise, double absoluteNoise, double relativeNoise) {
    std::vector<double> Y;
    auto read = [&](double y) { return y + (absoluteNoise + relativeNoise * y) * noise.Normal(); };
    for (int c = 0; c < 3; ++c) {
        for (double level : kLevels) {
            const auto uc = static_cast<std::size_t>(c);
            Y.push_back(read(p.black + p.share[uc] * p.peak * std::pow(level / 255.0, p.gamma[uc])));
        }
    }
    Y.push_back(read(p.black + p.peak));
    Y.push_back(read(p.lowShare * (p.black + p.peak)));
    return Y;
}

}  // namespace

TEST(MovementGuard, AMeterNoisyNearBlackNeverTripsItOnAWholeWall) {
    struct Case {
        const char* meter;
        double absoluteNoise;  // cd/m², standard deviation
        double relativeNoise;
        double blackLow, blackHigh;
        double peakLow, peakHigh;
    };
    const Case cases[] = {
        {"a good meter", 0.003, 0.002, 0.05, 0.3, 350, 750},
        {"a meter near its floor, deep blacks", 0.02, 0.01, 0.005, 0.05, 350, 750},
        {"noisy near black, grey blacks", 0.05, 0.02, 0.3, 1.0, 350, 750},
        {"dim displays, noisy meter", 0.05, 0.02, 0.05, 0.5, 150, 250},
    };
    for (const Case& c : cases) {
        Noise noise(42);
        int tripped = 0;
        for (int id = 1; id <= 225; ++id) {
            Panel p;
            p.black = c.blackLow + (c.blackHigh - c.blackLow) * noise.Uniform();
            p.peak = c.peakLow + (c.peakHigh - c.peakLow) * noise.Uniform();
            for (double& g : p.gamma) g = 1.9 + 0.7 * noise.Uniform();
            p.lowShare = 0.03 + 0.15 * noise.Uniform();
            const std::vector<double> Y = Read(p, noise, c.absoluteNoise, c.relativeNoise);
            tripped += SteadySensor(Y) != SensorFault::kNone;
            // Checked as the readings come, too.
            for (std::size_t n = 1; n < Y.size(); n += 7) {
                tripped += SteadySensor(std::vector<double>(Y.begin(), Y.begin() + static_cast<long>(n))) != SensorFault::kNone;
            }
        }
        EXPECT_EQ(tripped, 0) << c.meter;
    }
}

TEST(MovementGuard, ReadingsThatCannotComeFromOneDisplayAreCaughtWhereTheyShow) {
    Noise noise(7);
    const std::vector<double> good = Read(Panel{}, noise, 0.003, 0.002);
    auto with = [&](const std::function<void(std::vector<double>&)>& change) {
        std::vector<double> Y = good;
        change(Y);
        return Y;
    };
    struct Case {
        const char* what;
        std::vector<double> Y;
        std::size_t caughtBy;  // readings it takes to see it (0: wherever the noise has it)
        SensorFault fault;
    };
    std::vector<double> room;
    for (int k = 0; k < 101; ++k) room.push_back(3.0 * (1.0 + 0.25 * noise.Normal()));
    const Case cases[] = {
        {"the room, wandering", room, 0, SensorFault::kNoDisplayLight},
        {"the room, steady", std::vector<double>(101, 3.0), 33, SensorFault::kNoDisplayLight},
        {"knocked off the display at green level 60 for three readings",
         with([](auto& Y) { Y[40] = Y[41] = Y[42] = 3.0; }), 41, SensorFault::kMoved},
        {"back from the room on a blue reading", with([](auto& Y) { Y[70] = 4.0; }), 72, SensorFault::kMoved},
        {"white read on a brighter display", with([](auto& Y) { Y[99] *= 1.3; }), 100, SensorFault::kMoved},
        {"white read in the room", with([](auto& Y) { Y[99] = 3.0; }), 100, SensorFault::kMoved},
        {"a bright red ramp that never rises", with([](auto& Y) { for (int k = 0; k < 33; ++k) Y[static_cast<std::size_t>(k)] = 25.0; }),
         33, SensorFault::kMoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SteadySensor(c.Y), c.fault);
        if (c.caughtBy == 0) continue;
        // Seen as soon as the reading that shows it is in, not before.
        EXPECT_EQ(SteadySensor(std::vector<double>(c.Y.begin(), c.Y.begin() + static_cast<long>(c.caughtBy))), c.fault);
        EXPECT_EQ(SteadySensor(std::vector<double>(c.Y.begin(), c.Y.begin() + static_cast<long>(c.caughtBy) - 1)),
                  SensorFault::kNone);
    }
    EXPECT_EQ(SteadySensor(good), SensorFault::kNone);
}
