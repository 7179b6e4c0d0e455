/*
 * Fits a line to timed readings of full white and turns its slope into a drift in percent a
 * minute. WarmUpDrift does the arithmetic, and both the warm verdict and the status line take
 * their figure from it, so they cannot disagree. The points must be in time order, because the
 * first and last are taken as the oldest and newest.
 */
#include "warm_up.h"

#include <cmath>

#include "app/state/run_progress.h"
#include "platform/number_text.h"

namespace walltune {
namespace {

// A reading this close to the span's start counts as covering it.
constexpr double kSpanSlackS = 0.5;

// Whole minutes are written as such and everything else in seconds: 180 gives "3 minutes", 90
// gives "90 s".
std::string MinutesText(double seconds) {
    const double minutes = seconds / 60.0;
    if (std::fabs(minutes - std::round(minutes)) < 1e-9) {
        const long whole = std::lround(minutes);
        return FormatText("%ld minute%s", whole, whole == 1 ? "" : "s");
    }
    return FormatText("%.0f s", seconds);
}

}  // namespace

std::optional<double> WarmUpDrift(const std::vector<WarmUpPoint>& points, const WarmUpTuning& tuning) {
    if (points.size() < 2) return std::nullopt;
    const double end = points.back().seconds;
    const double from = end - tuning.spanS;
    // With the last reading at 200 s and a span of 180 s, the first must be no later than 20.5 s.
    // The same slack below keeps that reading in the fit.
    if (points.front().seconds > from + kSpanSlackS) return std::nullopt;
    double n = 0, st = 0, sy = 0;
    for (const WarmUpPoint& p : points) {
        if (p.seconds < from - kSpanSlackS) continue;
        n += 1;
        st += p.seconds;
        sy += p.Y;
    }
    if (n < 2) return std::nullopt;
    const double meanT = st / n, meanY = sy / n;
    double stt = 0, sty = 0;
    for (const WarmUpPoint& p : points) {
        if (p.seconds < from - kSpanSlackS) continue;
        stt += (p.seconds - meanT) * (p.seconds - meanT);
        sty += (p.seconds - meanT) * (p.Y - meanY);
    }
    // Readings that all share one time have no slope, and the mean is about to be a divisor.
    if (stt <= 0.0 || meanY <= 0.0) return std::nullopt;
    // A slope of 0.02 cd/m² a second on a mean of 400 gives 0.3 % a minute.
    return 100.0 * (sty / stt) * 60.0 / meanY;
}

bool IsWarm(const std::vector<WarmUpPoint>& points, const WarmUpTuning& tuning) {
    const std::optional<double> drift = WarmUpDrift(points, tuning);
    // An unknown drift counts as not warm, and a falling light is held to the same limit as a
    // rising one.
    return drift && std::fabs(*drift) < tuning.thresholdPercentPerMinute;
}

std::string WarmText(const WarmUpTuning& tuning) {
    return FormatText("Warm: drift below %.1f %% a minute for %s", tuning.thresholdPercentPerMinute,
                      MinutesText(tuning.spanS).c_str());
}

std::string WarmingText(const WarmUpTuning& tuning) {
    return FormatText("Warming up: the wall shows full white and the meter is read every %.0f s. "
                      "Execute starts the calibration; Esc stops the warm-up.",
                      tuning.intervalS);
}

std::string WarmUpLine(const std::vector<WarmUpPoint>& points, const WarmUpTuning& tuning) {
    if (points.empty()) return "Warm-up: reading the meter";
    const WarmUpPoint& last = points.back();
    const std::optional<double> drift = WarmUpDrift(points, tuning);
    // Until the span is covered, the text gives the time still lacking: 60 s of readings in a 180
    // s span leave 120 s, passed on in milliseconds.
    const std::string driftText =
        drift ? FormatText("drift %+.2f %% a minute", *drift)
              : "drift known in " + DurationText(1000.0 * (tuning.spanS - (last.seconds - points.front().seconds)));
    return FormatText("Warm-up: %.1f cd/m\xC2\xB2, %s, %s since the start", last.Y, driftText.c_str(),
                      DurationText(1000.0 * last.seconds).c_str());
}

}  // namespace walltune
