#include "meter_lanes.h"

#include <thread>

#include "meter/meter_commands.h"
#include "platform/clock.h"
#include "meter/meter_link.h"
#include "platform/operator_messages.h"

namespace walltune {

std::vector<LaneReading> ReadMetersAtOnce(const std::vector<MeterLink*>& links) {
    std::vector<LaneReading> readings(links.size());
    auto read = [](MeterLink* link, LaneReading* out) {
        // Messages are kept and handed to the caller's thread.
        CollectedMessages messages;
        float Y = 0, x = 0, y = 0;
        out->ok = ReadMeterYxy(*link, messages, &Y, &x, &y) == 1;
        out->messages = messages.Text();
        if (!out->ok) return;
        float X = 0, outY = 0, Z = 0;
        YxyToXYZ(Y, x, y, &X, &outY, &Z);
        out->raw = {X, outY, Z};
        out->Yxy = {Y, x, y};
    };
    // The readings start together and the step has them all once the
    // slowest is in: the times are the lane's, read on this thread, however
    // the meters' threads took turns.
    const TimePoint start = ClockNow();
    if (links.size() == 1) {
        read(links[0], &readings[0]);
    } else {
        std::vector<std::thread> threads;
        threads.reserve(links.size());
        for (std::size_t k = 0; k < links.size(); ++k) threads.emplace_back(read, links[k], &readings[k]);
        for (std::thread& t : threads) t.join();
    }
    const TimePoint end = ClockNow();
    for (LaneReading& r : readings) {
        r.start = start;
        r.end = end;
    }
    return readings;
}

}  // namespace walltune
