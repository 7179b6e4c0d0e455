/*
 * Decides from timed luminances whether a sensor sits on the display whose backlight is being
 * alternated, and separately whether a display's finished or partial series could come from one
 * steady sensor. Edges and readings are appended to two lists, and the stretch between two edges
 * is a half. Each new reading first tests the measured response time and then, if there is none,
 * tries to measure it; EdgeDue and Place work from that time and the two lists. SteadySensor
 * shares none of this state and looks only at the luminances passed to it.
 */
#include "sensor_watch.h"

#include <algorithm>
#include <cmath>

#include "app/state/measure_sequence.h"

namespace walltune {
namespace {

// A reading counts as settled when it starts this little before the timed
// response (the edge and the reading's own start are taken a moment apart).
constexpr double kStartSlackS = 0.02;

constexpr int kTop = kGrayLevelCount - 1;  // a ramp's last level

}  // namespace

SignalFollower::SignalFollower(const SignalTuning& tuning) : tuning_(tuning) {}

void SignalFollower::Edge(double t, bool high) { edges_.push_back({t, high}); }

// The check runs before the timing so that a reading which discards a wrong response can already
// help to measure the new one. Without an edge there is no half to look at, so the reading is only
// stored, as the light before the signal.
void SignalFollower::Reading(double start, double end, double Y) {
    readings_.push_back({start, end, Y});
    if (edges_.empty()) return;
    if (response_) CheckTheTiming();
    if (!response_) TimeTheResponse();
}

std::vector<SignalFollower::ReadingAt> SignalFollower::HalfReadings(std::size_t i) const {
    const double from = edges_[i].t;
    const bool closed = i + 1 < edges_.size();
    const double to = closed ? edges_[i + 1].t : 0.0;
    std::vector<ReadingAt> half;
    for (const ReadingAt& r : readings_) {
        // A reading that spans an edge mixes two levels and therefore belongs to neither half. The
        // newest half has no end yet, so its upper limit is not applied.
        if (r.start >= from && (!closed || r.end <= to)) half.push_back(r);
    }
    return half;
}

std::vector<SignalFollower::ReadingAt> SignalFollower::Settled(std::size_t i) const {
    if (!response_) return {};
    const std::vector<ReadingAt> half = HalfReadings(i);
    std::vector<ReadingAt> settled;
    for (const ReadingAt& r : half) {
        // With an edge at 10.0 s and a response of 0.5 s, readings that start from 10.48 s on
        // count as settled.
        if (r.start >= edges_[i].t + *response_ - kStartSlackS) settled.push_back(r);
    }
    // A display slower than the longest half: the last reading of a closed
    // half is as far as it got.
    if (settled.empty() && !half.empty() && i + 1 < edges_.size()) settled.push_back(half.back());
    return settled;
}

bool SignalFollower::Steady(const std::vector<ReadingAt>& readings, double share) const {
    if (readings.empty()) return false;
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end(),
                                                 [](const ReadingAt& a, const ReadingAt& b) { return a.Y < b.Y; });
    // The floor keeps readings near black from failing on tiny differences. With a share of 0.03
    // and a brightest reading of 100, a spread of up to 3.05 passes.
    return high->Y - low->Y <= share * high->Y + tuning_.steadyFloorY;
}

const SignalFollower::ReadingAt* SignalFollower::Before(std::size_t i) const {
    const ReadingAt* before = nullptr;
    for (const ReadingAt& r : readings_) {
        // Readings arrive in time order, so the last match is the nearest one that saw only the
        // former level. The pointer goes into readings_ and must not be kept across the next
        // Reading.
        if (r.end <= edges_[i].t) before = &r;
    }
    return before;
}

bool SignalFollower::ChangeUnderWay() const {
    // Needs at least one edge, or the index would wrap around; EdgeDue returns earlier when there
    // is none.
    const std::size_t i = edges_.size() - 1;
    const ReadingAt* before = Before(i);
    if (!before) return false;
    // The latest reading, moved the edge's way, in a display's light.
    const std::vector<ReadingAt> half = HalfReadings(i);
    if (half.empty() || std::max(half.back().Y, before->Y) < tuning_.displayLightY) return false;
    const double Y = half.back().Y;
    // The ratio applies the same way in both directions: at 1.12, a rise from 50 must reach 56,
    // and a fall from 56 must reach 50.
    return edges_[i].high ? Y >= before->Y * tuning_.changeRatio : Y * tuning_.changeRatio <= before->Y;
}

void SignalFollower::TimeTheResponse() {
    const std::size_t i = edges_.size() - 1;
    const std::vector<ReadingAt> half = HalfReadings(i);
    if (half.size() < 2) return;
    const ReadingAt* before = Before(i);
    if (!before) return;
    const ReadingAt& first = half[half.size() - 2];
    const ReadingAt& last = half.back();
    // Two neighbouring readings that agree show that the light has stopped moving; the comparison
    // with the reading before the edge then shows that it really changed, not just that it is at
    // rest.
    if (!Steady({first, last}, tuning_.steadyShare)) return;
    const bool followed = edges_[i].high ? last.Y >= before->Y * tuning_.changeRatio
                                         : last.Y * tuning_.changeRatio <= before->Y;
    if (!followed || std::max(last.Y, before->Y) < tuning_.displayLightY) return;
    // For an edge at 10.0 s and agreeing readings that start at 10.4 s and 10.7 s, the response is
    // 0.4 s.
    response_ = std::max(0.0, first.start - edges_[i].t);
    // Halves before this one were not judged by this response, so Place and CheckTheTiming leave
    // them out.
    countFrom_ = i;
}

void SignalFollower::CheckTheTiming() {
    // The two halves before the current one, when both count.
    if (edges_.size() < countFrom_ + 3) return;
    for (std::size_t i = edges_.size() - 3; i < edges_.size() - 1; ++i) {
        const std::vector<ReadingAt> settled = Settled(i);
        // One half that is steady, or has fewer than two settled readings, is enough to keep the
        // timing. The doubled share leaves room for the end of a ramp in the first settled
        // reading.
        if (settled.size() < 2 || Steady(settled, 2 * tuning_.steadyShare)) return;
    }
    response_.reset();
}

bool SignalFollower::EdgeDue(double now) const {
    if (readings_.empty()) return false;  // the light before the signal first
    if (edges_.empty()) return true;
    const double elapsed = now - edges_.back().t;
    // With the default tuning an untimed half ends at 2 s, or runs on to at most 6 s while the
    // light is visibly following the edge.
    if (!response_) {
        // Timing: a change under way may settle later than the longest half.
        return elapsed >= tuning_.maxTimingS || (elapsed >= tuning_.maxCycleS / 2 && !ChangeUnderWay());
    }
    if (elapsed >= tuning_.maxCycleS / 2) return true;
    // The lower bound stops a fast display from being switched too quickly: with a 0.6 s minimum
    // cycle, a half lasts at least 0.3 s even when both settled readings are in.
    return elapsed >= tuning_.minCycleS / 2 && Settled(edges_.size() - 1).size() >= 2;
}

// The first level sent is low, since there is no edge yet; after that the levels alternate.
bool SignalFollower::NextHigh() const { return !edges_.empty() && !edges_.back().high; }

// Tests for following first, then for steady light that ignores the signal, and falls back on the
// number of readings. A failed test for following does not end the search, because the other test
// needs no response time.
SensorPlace SignalFollower::Place() const {
    const std::size_t n = edges_.size();
    if (response_) {
        // The halves of this timing that are over, or have their two readings.
        std::vector<std::size_t> halves;
        for (std::size_t i = countFrom_; i < n; ++i) {
            if (i + 1 < n || Settled(i).size() >= 2) halves.push_back(i);
        }
        // Three cycles need the last six halves, so older disturbances drop out as the signal goes
        // on.
        const auto wanted = static_cast<std::size_t>(2 * tuning_.cycles);
        if (halves.size() >= wanted) {
            std::vector<ReadingAt> highs, lows;
            bool steady = true;
            for (std::size_t k = halves.size() - wanted; k < halves.size() && steady; ++k) {
                const std::vector<ReadingAt> settled = Settled(halves[k]);
                // The first settled reading may still hold the end of a ramp.
                steady = Steady(settled, 2 * tuning_.steadyShare);
                if (!steady) break;
                double sum = 0.0;
                for (const ReadingAt& r : settled) sum += r.Y;
                // Each half is reduced to its mean, so that a half with many readings weighs no
                // more than one with two.
                const ReadingAt level{0.0, 0.0, sum / static_cast<double>(settled.size())};
                (edges_[halves[k]].high ? highs : lows).push_back(level);
            }
            if (steady && Steady(highs, 2 * tuning_.steadyShare) && Steady(lows, 2 * tuning_.steadyShare)) {
                // Steady fails on an empty list, so both lists have a first element here.
                double dimmestHigh = highs[0].Y, brightestLow = lows[0].Y;
                for (const ReadingAt& r : highs) dimmestHigh = std::min(dimmestHigh, r.Y);
                for (const ReadingAt& r : lows) brightestLow = std::max(brightestLow, r.Y);
                // Compares the worst case of both levels: at a ratio of 1.25, a dimmest high of
                // 100 needs every low to be at most 80.
                if (dimmestHigh >= tuning_.minRatio * brightestLow && dimmestHigh >= tuning_.displayLightY) {
                    return SensorPlace::kOnDisplay;
                }
            }
        }
    }
    if (n >= 2) {
        // A whole half and two readings of the next: both levels, one light
        // at rest.
        std::vector<ReadingAt> recent;
        int sinceLastEdge = 0;
        for (const ReadingAt& r : readings_) {
            if (r.start >= edges_[n - 2].t) recent.push_back(r);
            if (r.start >= edges_[n - 1].t) ++sinceLastEdge;
        }
        // Four readings over the last two halves, two of them after the newest edge, make sure
        // that the light had a chance to change.
        bool bright = recent.size() >= 4 && sinceLastEdge >= 2;
        for (const ReadingAt& r : recent) bright = bright && r.Y >= tuning_.displayLightY;
        if (bright && Steady(recent, tuning_.steadyShare)) return SensorPlace::kElsewhere;
    }
    return readings_.size() >= 3 ? SensorPlace::kMoving : SensorPlace::kUnknown;
}

// Runs up to three tests, each only on steps already taken, and stops at the first that fails. An
// empty series gives kNone.
SensorFault SteadySensor(const std::vector<double>& stepY, const GuardTuning& tuning) {
    const int n = static_cast<int>(stepY.size());
    auto y = [&](int step) { return stepY[static_cast<std::size_t>(step)]; };
    bool moved = false;
    for (int step = 1; step < std::min(n, kWhitePatternStep) && !moved; ++step) {
        // Within a ramp each level gives at least the light of the one before.
        if (SequenceStep(step).level == 0) continue;
        // After a reading of 50, the next one in the ramp must fall below 44.8 to count as a fault
        // with the default margins.
        moved = y(step) < (1.0 - tuning.dropShare) * y(step - 1) - tuning.dropFloorY;
    }
    for (int channel = 0; channel < 3 && !moved; ++channel) {
        const int bottom = RampStep(channel, 0), top = RampStep(channel, kTop);
        // With a bottom reading of 2, the top must reach 4.5, so a ramp that hardly rises is
        // caught even if it never falls.
        if (top < n) moved = y(top) < tuning.topOverBottom * y(bottom) + tuning.topFloorY;
    }
    if (!moved && n > kWhitePatternStep) {
        const double white = y(kWhitePatternStep);
        const double tops = y(RampStep(0, kTop)) + y(RampStep(1, kTop)) + y(RampStep(2, kTop));
        // The three primaries at full drive should add up to white: for a white of 100, their sum
        // may lie between 80 and 120.
        moved = white < tuning.minWhiteY || std::fabs(white - tops) > tuning.whiteSumShare * white;
    }
    if (!moved) return SensorFault::kNone;
    // A fault is named by the brightest finite reading: if even that is below the least white
    // expected, the sensor saw no display.
    double brightest = 0.0;
    for (double v : stepY) {
        if (std::isfinite(v)) brightest = std::max(brightest, v);
    }
    return brightest < tuning.minWhiteY ? SensorFault::kNoDisplayLight : SensorFault::kMoved;
}

}  // namespace walltune
