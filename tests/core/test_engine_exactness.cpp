// The engine's searches give bit for bit the answers of the straightforward
// loops: whole runs on synthetic displays, and the two searches on random
// inputs full of ties and repeated indices.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/calculate_correction.h"
#include "engine/engine_searches.h"
#include "engine/engine_trace.h"
#include "tests/support/reference_searches.h"
#include "tests/support/synthetic_display.h"

using namespace walltune;

namespace {

// The plain-loop searches, packed in the struct that CalculateCorrectionWith takes. The other side
// of each whole-run comparison passes a default EngineSearches{}, so the searches are the only
// thing that differs between two runs on the same input.
const EngineSearches kReference{testsupport::ReferenceTrackGrayChromaticity,
                                testsupport::ReferenceSearchGainPositions};

// Every slot starts at -1, so one that the engine leaves unwritten, for instance after an early
// return, holds a known value on both sides instead of garbage. The lut is one flat block of 3 *
// 257 = 771 ints.
struct Outputs {
    int result = -1;
    std::vector<int> lut = std::vector<int>(3 * 257, -1);
    std::vector<int> gains = std::vector<int>(3, -1);
    std::vector<int> offsets = std::vector<int>(3, -1);
    double peak = -1;
};

// gamma is a by-value parameter and xy a local, so the addresses handed to DefaultParams stay
// valid until the engine call has returned. Each call fills a fresh Outputs, so nothing carries
// over from one run to the next.
Outputs RunWith(const EngineSearches& searches, const testsupport::DisplayReadings& r, double gamma,
            std::array<double, 2> white, int mode, int curveBits) {
    const double xy[2] = {white[0], white[1]};
    const EngineParams p = testsupport::DefaultParams(&gamma, xy, mode, curveBits);
    Outputs o;
    o.result = CalculateCorrectionWith(searches, p, r.white[0][0], r.white[1][0], r.white[2][0], r.Ramps(),
                                       o.lut.data(), o.gains.data(), o.offsets.data(), &o.peak);
    return o;
}

struct DisplayCase {
    const char* name;
    testsupport::SyntheticDisplay display;
    std::array<double, 2> white;
};

// Order matters: later tests pick entries 1 and 2 by index, so a new display belongs at the end.
// Fields not set here keep the defaults of SyntheticDisplay.
std::vector<DisplayCase> Displays() {
    std::vector<DisplayCase> cases;
    testsupport::SyntheticDisplay a;
    cases.push_back({"Rec.709, gamma 2.2, clean", a, {0.285, 0.293}});
    testsupport::SyntheticDisplay b;
    b.gamma = {1.9, 2.4, 2.6};
    b.primaries = {{{0.680, 0.310}, {0.265, 0.690}, {0.150, 0.060}}};
    b.noise = 0.003;
    b.seed = 11;
    cases.push_back({"wide primaries, mixed gammas, noisy", b, {0.313, 0.329}});
    testsupport::SyntheticDisplay c;
    c.gamma = {2.6, 2.0, 2.3};
    c.primaries = {{{0.620, 0.340}, {0.320, 0.580}, {0.155, 0.075}}};
    c.nativeWhite = {0.300, 0.320};
    c.peakY = 700;
    c.noise = 0.01;
    c.seed = 5;
    cases.push_back({"narrow primaries, warm white, very noisy", c, {0.267, 0.267}});
    return cases;
}

// Drops trace output for as long as the object lives. It has to be a named local, since a
// temporary would be destroyed at once. The destructor installs an empty sink rather than the
// previous one, so an inner silencer would also end the effect of an outer one.
class TraceSilencer {
public:
    TraceSilencer() { SetEngineTraceSink([](const std::string&) {}); }
    ~TraceSilencer() { SetEngineTraceSink({}); }
};

// ASSERT_EQ leaves only this helper, so after differing results the arrays are not compared but
// the calling test goes on to its next case. Comparing the bytes of the peak also tells 0.0 from
// -0.0 and accepts two identical NaNs, both of which == would judge the other way.
void ExpectSame(const Outputs& fast, const Outputs& ref) {
    ASSERT_EQ(fast.result, ref.result);
    EXPECT_EQ(fast.lut, ref.lut);
    EXPECT_EQ(fast.gains, ref.gains);
    EXPECT_EQ(fast.offsets, ref.offsets);
    // Exact doubles, not nearly equal.
    EXPECT_EQ(std::memcmp(&fast.peak, &ref.peak, sizeof(double)), 0) << fast.peak << " vs " << ref.peak;
}

TEST(EngineExactness, WholeRunsOnSyntheticDisplaysMatchInEveryModeAndTarget) {
    TraceSilencer quiet;
    for (const DisplayCase& d : Displays()) {
        // Measured once per display, so both searches and all eight mode and target pairs work on
        // the same readings.
        const auto readings = d.display.Measure();
        for (int mode : {0, 1}) {
            for (double tone : {2.2, 2.4, 255.0, 65535.0}) {
                SCOPED_TRACE(std::string(d.name) + ", mode " + std::to_string(mode) + ", target " + std::to_string(tone));
                const Outputs fast = RunWith(EngineSearches{}, readings, tone, d.white, mode, 10);
                const Outputs ref = RunWith(kReference, readings, tone, d.white, mode, 10);
                // Two runs that fail in the same way would also compare equal, so the reference
                // has to finish first; ExpectSame then holds the fast run to the same result.
                ASSERT_EQ(ref.result, kEngineDone);
                ExpectSame(fast, ref);
            }
        }
    }
}

TEST(EngineExactness, DefaultGridRunsMatch) {
    TraceSilencer quiet;
    const auto displays = Displays();
    struct Case { std::size_t display; double tone; int mode; };
    // The first field indexes Displays(). These two cases use 12 curve bits where the other
    // whole-run tests use 10.
    for (const Case& c : {Case{1, 2.2, 0}, Case{2, 65535.0, 1}}) {
        const DisplayCase& d = displays[c.display];
        SCOPED_TRACE(d.name);
        const auto readings = d.display.Measure();
        ExpectSame(RunWith(EngineSearches{}, readings, c.tone, d.white, c.mode, 12),
                   RunWith(kReference, readings, c.tone, d.white, c.mode, 12));
    }
}

TEST(EngineExactness, AdversarialReadingsGiveTheSameRunsAsThePlainLoops) {
    // One ramp reading a thousand times too bright (little can be pruned),
    // and three channels of one colour (every mix ties: nothing can be
    // pruned, the searches scan whole rows).
    TraceSilencer quiet;
    // Copied by value because the vector returned by Displays() is gone at the end of this
    // statement; a reference to its element would dangle.
    const DisplayCase d = Displays()[1];
    struct Case {
        const char* name;
        std::function<void(testsupport::DisplayReadings&)> spoil;
    };
    // An outlier scales all three components of one ramp step by the same factor, so their ratios
    // stay as they were and only the magnitude jumps. The last case copies channel 1 over channels
    // 0 and 2; sizeof covers the whole ramp because it is an array, not a pointer.
    const Case cases[] = {
        {"red outlier", [](auto& r) { for (int k = 0; k < 3; ++k) r.ramp[0][k][20] *= 1000.0; }},
        {"blue outlier near the top", [](auto& r) { for (int k = 0; k < 3; ++k) r.ramp[2][k][30] *= 1000.0; }},
        {"one colour", [](auto& r) { for (int c : {0, 2}) std::memcpy(r.ramp[c], r.ramp[1], sizeof r.ramp[1]); }},
    };
    for (const Case& c : cases) {
        // spoil edits the readings in place, so each case starts from a new measurement and the
        // damage does not add up.
        auto readings = d.display.Measure();
        c.spoil(readings);
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            const Outputs ref = RunWith(kReference, readings, 2.2, d.white, mode, 10);
            ExpectSame(RunWith(EngineSearches{}, readings, 2.2, d.white, mode, 10), ref);
        }
    }
}

// Random data with few distinct values (many exact ties), repeated and
// unordered indices, some negative components and a few NaNs.
struct RandomData {
    // The product wraps modulo 2^32. The state must not be zero, because the shifts and xors in
    // Next would then return zero for ever; the + 1 makes even seed 0 start at 1.
    explicit RandomData(std::uint32_t seed) : state(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Equal draws go through the same arithmetic and give bit-identical doubles, which makes the
    // ties exact. Quantised(5, 0.25, -0.2) can yield about -0.2, 0.05, 0.3, 0.55 or 0.8. levels
    // must be above zero, as it is the divisor.
    double Quantised(int levels, double scale, double offset) { return offset + scale * static_cast<double>(Next() % static_cast<std::uint32_t>(levels)); }
    std::uint32_t state;
};

struct RandomCurves {
    RandomCurves(int n, RandomData& rnd, bool allowOdd) {
        for (int c = 0; c < 3; ++c) {
            for (auto* set : {&X, &Y, &Z}) (*set)[c].resize(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                const auto at = static_cast<std::size_t>(i);
                X[c][at] = rnd.Quantised(5, 0.25, allowOdd ? -0.2 : 0.1);
                Y[c][at] = rnd.Quantised(4, 0.5, 0.1);
                Z[c][at] = rnd.Quantised(6, 0.125, 0.05);
                // Comparisons with NaN are false, so a search that orders or skips its comparisons
                // differently could pick another index here. Without allowOdd the && stops before
                // Next, so no draw is used up.
                if (allowOdd && rnd.Next() % 97 == 0) Y[c][at] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    // Hands out raw pointers into the vectors, so this object must outlive the view and the
    // vectors must not be resized meanwhile.
    ChannelCurves View() const {
        return {{X[0].data(), X[1].data(), X[2].data()}, {Y[0].data(), Y[1].data(), Y[2].data()},
                {Z[0].data(), Z[1].data(), Z[2].data()}};
    }
    std::vector<double> X[3], Y[3], Z[3];
};

std::vector<int> RandomIndex(int n, RandomData& rnd, int spread) {
    std::vector<int> idx(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // The remainder is taken unsigned and shifted afterwards: a spread of 7 gives 0..14, then
        // -7..7. The clamp below keeps positions near either end inside the curves.
        const int jitter = static_cast<int>(rnd.Next() % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
        int at = std::clamp(i + jitter, 0, n - 1);
        // Rounds down to a multiple of 4, so 12 to 15 all become 12. It never goes below zero, so
        // the clamped range still holds.
        if (rnd.Next() % 3 == 0) at = at / 4 * 4;  // runs of one repeated index
        idx[static_cast<std::size_t>(i)] = at;
    }
    return idx;
}

TEST(EngineExactness, GrayTrackingOnRandomInputsWithTies) {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        RandomData rnd(seed);
        // The settings cycle with different periods, so sizes, odd values, targets and limits meet
        // in varied combinations over the 24 seeds.
        const int n = seed % 2 ? 512 : 768;
        const bool odd = seed % 3 == 0;
        const RandomCurves curves(n, rnd, odd);
        const auto idxR = RandomIndex(n, rnd, 7), idxG = RandomIndex(n, rnd, 3), idxB = RandomIndex(n, rnd, 11);
        const double target[2] = {0.30 + 0.01 * (seed % 5), 0.28 + 0.01 * (seed % 7)};
        // balance runs from 3 to 10, and black equals the seed, 1 to 24.
        const int balance = 3 + static_cast<int>(seed % 8), black = static_cast<int>(seed % 25);
        std::vector<int> fast[3], ref[3];
        for (int c = 0; c < 3; ++c) {
            // Both sides start from the same filler, so entries that neither search writes agree,
            // while one written by a single side shows up as a difference.
            fast[c].assign(static_cast<std::size_t>(n), -9);
            ref[c].assign(static_cast<std::size_t>(n), -9);
        }
        TrackGrayChromaticity(target, n, idxR.data(), idxG.data(), idxB.data(), curves.View(), 0.05, 0.05, 0.06,
                              fast[0].data(), fast[1].data(), fast[2].data(), balance, black);
        testsupport::ReferenceTrackGrayChromaticity(target, n, idxR.data(), idxG.data(), idxB.data(), curves.View(),
                                                    0.05, 0.05, 0.06, ref[0].data(), ref[1].data(), ref[2].data(),
                                                    balance, black);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(fast[c], ref[c]) << "channel " << c;
        // Scanning every candidate whole (the fallback when boxes stop pruning).
        ScanGrayChromaticity(target, n, idxR.data(), idxG.data(), idxB.data(), curves.View(), 0.05, 0.05, 0.06,
                             fast[0].data(), fast[1].data(), fast[2].data(), balance, black);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(fast[c], ref[c]) << "channel " << c << ", scanned whole";
    }
}

TEST(EngineExactness, GainSearchOnRandomInputsWithTies) {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        // The offset gives seeds 101 to 124, so these streams differ from those of the gray
        // tracking test.
        RandomData rnd(seed + 100);
        const int n = 128 + 64 * static_cast<int>(seed % 5);
        const RandomCurves curves(n, rnd, seed % 4 == 0);
        const auto idx1 = RandomIndex(n, rnd, 9), idx2 = RandomIndex(n, rnd, 5);
        const ColourList first{curves.X[0].data(), curves.Y[0].data(), curves.Z[0].data(), idx1.data()};
        const ColourList second{curves.X[1].data(), curves.Y[1].data(), curves.Z[1].data(), idx2.data()};
        // The third channel stays fixed at its first entry while the search picks positions in the
        // lists built from channels 0 and 1.
        const double lead[3] = {curves.X[2][0], curves.Y[2][0], curves.Z[2][0]};
        const double x = 0.27 + 0.01 * (seed % 6), y = 0.29 + 0.01 * (seed % 4);
        // The starting values differ on purpose: if neither search wrote its outputs, -1 against
        // -2 would fail instead of passing as a match.
        int f1 = -1, f2 = -1, r1 = -2, r2 = -2;
        SearchGainPositions(lead, first, second, n, 0.05, 0.05, 0.06, x, y, &f1, &f2);
        testsupport::ReferenceSearchGainPositions(lead, first, second, n, 0.05, 0.05, 0.06, x, y, &r1, &r2);
        EXPECT_EQ(f1, r1);
        EXPECT_EQ(f2, r2);
    }
}

}  // namespace
