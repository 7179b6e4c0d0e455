#pragma once
// The signal follower's placement: one display signals itself, its backlight
// alternating between a high and a low level, until one meter's readings
// follow it (SignalFollower judges them). A step at a time: a reading, then
// the next level when one is due; at the end the display gets its own
// backlight back. The calibration run finds one meter's display with it, and
// Match Meters each meter on the display it matches on.

#include <cstdint>

#include "display_link/display_link.h"
#include "meter/meter_link.h"
#include "app/sensing/sensor_watch.h"
#include "platform/clock.h"

namespace walltune {

class OperatorMessages;

class FollowerPlacement {
public:
    FollowerPlacement() = default;
    // Display `display` is to signal and then get back `backlight`; `atLevel`
    // when it still holds a level of an earlier signal.
    FollowerPlacement(int display, std::uint8_t backlight, bool atLevel);

    // One reading of `meter` between two looks at the clock; none when it
    // failed (`meter` says why).
    std::optional<SensorPlace> Read(MeterLink& meter, OperatorMessages& messages);
    // The next level, when one is due; false when the display did not take it.
    bool SendDue(DisplayLinkState& line);
    // The signal ends: the display's own backlight, when a level went out.
    // False when it did not take it (it still holds a level).
    bool End(DisplayLinkState& line);

    int Display() const { return display_; }
    std::uint8_t Backlight() const { return backlight_; }
    // Production seconds since the signal started.
    double Seconds() const;
    // The signal has gone on this long without the readings following.
    bool LongWithoutFollowing() const { return Seconds() >= follower_.Tuning().noFollowS; }
    // How long the display takes to get back to its own backlight (0 when no
    // level went out).
    int SettleMs() const;
    const SignalTuning& Tuning() const { return follower_.Tuning(); }

private:
    int display_ = 0;
    std::uint8_t backlight_ = 0;
    bool sent_ = false;
    SignalFollower follower_;
    TimePoint start_{};
};

}  // namespace walltune
