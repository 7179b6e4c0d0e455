#pragma once
// A fresh state record on the line of an in-process virtual wall: displays on
// a real pseudo-terminal as COM1, the meter on a real socket, no unlock key,
// time-outs scaled down. The run and the wall share a manual clock: time
// passes only as the test moves it on and as the meter takes its readings.
// The exchanges on the line and the socket are real, and so are their
// time-outs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/state/app_state.h"
#include "app/meters/connections.h"
#include "platform/clock.h"
#include "platform/timing.h"
#include "sim/virtual_wall.h"
#include "test_support.h"

namespace testsupport {

class WallFixture : public ::testing::Test {
protected:
    // With several meters each has its socket, named by its serial number,
    // in a folder of the test's own.
    WallFixture(int columns, int rows, std::uint32_t seed, int meters = 1)
        : clockInPlace(clock), wall(columns, rows, 0, seed, std::nullopt) {
        wall.SetMeterCount(meters);
    }

    void SetUp() override {
        std::filesystem::remove_all(dataDir);
        std::string error;
        if (wall.MeterCount() > 1) {
            std::filesystem::remove_all(meterDir);
            std::filesystem::create_directories(meterDir);
            ASSERT_TRUE(wall.Start(meterDir + "/meter.sock", &error)) << error;
            ::setenv("WALLTUNE_METER_SOCKET", wall.SocketPaths().c_str(), 1);  // put back by `settings`
        } else {
            ASSERT_TRUE(wall.Start(socket, &error)) << error;
        }
        settings.PointCom1At(wall.SerialPath());
        s = std::make_unique<walltune::AppState>();
        ASSERT_EQ(walltune::ConnectDisplayLink(*s, 0, messages), 1);
    }

    // Before the wall: its threads read the clock until it stops.
    walltune::ManualClock clock;
    walltune::ScopedClock clockInPlace;
    std::string socket = ::testing::TempDir() + "walltune-wall-fixture-" + std::to_string(::getpid()) + ".sock";
    std::string meterDir = ::testing::TempDir() + "walltune-wall-meters-" + std::to_string(::getpid());
    walltune::sim::VirtualWall wall;
    WallSettings settings{socket};
    // The runs database of the test, empty at its start.
    std::string dataDir = ::testing::TempDir() + "walltune-runs-" + std::to_string(::getpid());
    ScopedEnv dataDirSetting{"WALLTUNE_DATA_DIR", dataDir};
    walltune::ScopedTimingScale timing{0.02};
    // A reply on the line or from the meter may take this share of its
    // production bound in real time: a loaded machine never misses one.
    walltune::ScopedTimeoutScale timeouts{0.2};
    RecordingMessages messages;  // shown by the layers below the test
    std::unique_ptr<walltune::AppState> s;
};

}  // namespace testsupport
