#include "follower_placement.h"

#include <chrono>
#include <cmath>

#include "display_link/display_commands.h"
#include "meter/meter_commands.h"
#include "platform/timing.h"

namespace walltune {

FollowerPlacement::FollowerPlacement(int display, std::uint8_t backlight, bool atLevel)
    : display_(display), backlight_(backlight), sent_(atLevel), start_(ClockNow()) {}

double FollowerPlacement::Seconds() const {
    // Production seconds: the display's response and the meter's pace are
    // scaled with everything else.
    return std::chrono::duration<double>(ClockNow() - start_).count() / TimingScale();
}

std::optional<SensorPlace> FollowerPlacement::Read(MeterLink& meter, OperatorMessages& messages) {
    const double from = Seconds();
    float X = 0, Y = 0, Z = 0;
    if (ReadMeterXYZ(meter, messages, &X, &Y, &Z) != 1) return std::nullopt;
    follower_.Reading(from, Seconds(), Y);
    return follower_.Place();
}

bool FollowerPlacement::SendDue(DisplayLinkState& line) {
    if (!follower_.EdgeDue(Seconds())) return true;
    const bool high = follower_.NextHigh();
    sent_ = true;
    if (AdjustBacklight(line, display_, high ? Tuning().highLevel : Tuning().lowLevel) != 1) return false;
    follower_.Edge(Seconds(), high);
    return true;
}

bool FollowerPlacement::End(DisplayLinkState& line) {
    if (!sent_) return true;
    sent_ = false;
    return AdjustBacklight(line, display_, backlight_) == 1;
}

int FollowerPlacement::SettleMs() const {
    if (!sent_) return 0;
    const double seconds = follower_.ResponseS().value_or(Tuning().maxCycleS / 2);
    return static_cast<int>(std::lround(seconds * 1000.0));
}

}  // namespace walltune
