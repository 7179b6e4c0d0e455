// The wall's line through a serial device server: tcp:// and rfc2217://
// addresses, the connect bounded and named, the line settings sent over
// RFC 2217, the wall check and a dropped connection through the virtual
// wall's own TCP port.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/meters/connections.h"
#include "app/run/wall_survey.h"
#include "display_link/display_commands.h"
#include "display_link/network_serial_port.h"
#include "wall_run_fixture.h"

using namespace walltune;
using testsupport::WallRunTest;

namespace {

// The cases fall into three groups: sound addresses, addresses with a network scheme that are
// malformed, and plain device names. Ports 0 and 65536 sit just outside the accepted 1 to 65535.
// An IPv6 host needs brackets, because in fe80::1:23 the port cannot be told from the address. The
// brackets are dropped from host and put back by Name(), so [fe80::1]:23 gives host fe80::1 and
// shows as [fe80::1]:23.
TEST(NetworkPortAddress, OnlySoundAddressesAreTaken) {
    struct Case {
        const char* name;
        bool network;  // starts like one
        bool sound;
        NetworkPortAddress::Kind kind;
        const char* host;
        int port;
        const char* shown;
    };
    using Kind = NetworkPortAddress::Kind;
    const Case cases[] = {
        {"tcp://rack-serial:4001", true, true, Kind::kRawTcp, "rack-serial", 4001, "rack-serial:4001"},
        {"rfc2217://10.0.0.7:2217/", true, true, Kind::kRfc2217, "10.0.0.7", 2217, "10.0.0.7:2217"},
        {"tcp://[fe80::1]:23", true, true, Kind::kRawTcp, "fe80::1", 23, "[fe80::1]:23"},
        {"tcp://rack-serial", true, false, Kind::kRawTcp, "", 0, ""},
        {"tcp://rack-serial:0", true, false, Kind::kRawTcp, "", 0, ""},
        {"tcp://rack-serial:65536", true, false, Kind::kRawTcp, "", 0, ""},
        {"tcp://:4001", true, false, Kind::kRawTcp, "", 0, ""},
        {"tcp://fe80::1:23", true, false, Kind::kRawTcp, "", 0, ""},
        {"tcp://rack serial:4001", true, false, Kind::kRawTcp, "", 0, ""},
        {"tcp://a;b:4001", true, false, Kind::kRawTcp, "", 0, ""},
        {"/dev/ttyUSB0", false, false, Kind::kRawTcp, "", 0, ""},
        {"COM1", false, false, Kind::kRawTcp, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksLikeNetworkPort(c.name), c.network);
        std::string problem;
        const auto address = ParseNetworkPort(c.name, &problem);
        // Fatal on a mismatch, because the checks at the end of the loop dereference address.
        ASSERT_EQ(address.has_value(), c.sound) << problem;
        if (!c.sound) {
            EXPECT_EQ(problem.empty(), !c.network);
            if (c.network) {
                EXPECT_NE(problem.find("tcp://HOST:PORT or rfc2217://HOST:PORT"), std::string::npos) << problem;
            }
            continue;
        }
        EXPECT_EQ(address->kind, c.kind);
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->Name(), c.shown);
    }
}

// A loopback port nobody listens on.
int FreePort() {
    // The zeroed sockaddr asks bind for port 0, so the system picks a free port, and getsockname
    // reads back which one. The socket never listens and is closed again, so a connect to that
    // port is refused at once.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    // The port is held in network byte order and has to be turned round before it is printed into
    // an address.
    return ntohs(a.sin_port);
}

TEST(NetworkPortConnect, AnAddressThatCannotBeReachedIsNamedWithinItsBound) {
    ScopedTimeoutScale timeouts{0.2};  // a second to connect
    // Worked out while the scaled timeouts are in force, so the bound matches the one the connect
    // runs under.
    const int bound = ScaledTimeoutMs(kNetworkConnectTimeoutMs);
    struct Case {
        std::string address;
        std::string says;
    };
    // Both schemes share this one text, since the message names host and port without the scheme.
    const std::string refused = "127.0.0.1:" + std::to_string(FreePort());
    const Case cases[] = {
        {"tcp://" + refused, "Cannot reach " + refused + " (connection refused)"},
        {"rfc2217://" + refused, "Cannot reach " + refused + " (connection refused)"},
        // TEST-NET-1 (RFC 5737): never routed. No route, or no answer.
        {"tcp://192.0.2.1:4001", "Cannot reach 192.0.2.1:4001 ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A new link and message list for each case, so the single message counted below belongs
        // to this attempt.
        DisplayLinkState link;
        testsupport::RecordingMessages messages;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ConnectPath(link, c.address, messages, &reason), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Real time: the bound, with the margin of a loaded machine.
        EXPECT_LT(took, 3 * bound) << took << " ms";
        // rfind from position 0 is a prefix test. The TEST-NET case stops at the opening bracket
        // because the cause after it depends on the machine's network.
        EXPECT_EQ(reason.rfind(c.says, 0), 0u) << reason;
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0], "ERROR : Failure to open COMPORT\n" + reason);
        EXPECT_EQ(link.commConnected, 0);
        EXPECT_EQ(link.commHandle, nullptr);
    }
}

TEST(NetworkPortConnect, AnAddressThatIsNotOneIsNamedAndNothingIsTried) {
    DisplayLinkState link;
    testsupport::RecordingMessages messages;
    std::string reason;
    EXPECT_EQ(ConnectPath(link, "tcp://rack-serial", messages, &reason), 0);
    // Here the address is quoted whole, scheme included, unlike the host:port of a failed connect.
    EXPECT_EQ(reason, "tcp://rack-serial is not a network port: no port (tcp://HOST:PORT or rfc2217://HOST:PORT)");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0], "ERROR : Failure to open COMPORT\n" + reason);
}

// A wall of 2 x 2 behind the virtual wall's serial device server.
class NetworkWallTest : public WallRunTest {
protected:
    // Port 0 lets the system choose, and Reconnect asks the wall for the number. EXPECT is used
    // because a fatal assertion returns from its function, which a constructor does not allow.
    NetworkWallTest() : WallRunTest(2, 2) {
        std::string error;
        EXPECT_TRUE(wall.ServeTcp(0, &error)) << error;
    }
    // The address is stored as COM1 before the old link is closed and the new one opened, so the
    // connect finds it.
    void Reconnect(const std::string& scheme) {
        address = scheme + "127.0.0.1:" + std::to_string(wall.TcpPort());
        settings.PointCom1At(address);
        DisconnectDisplayLink(*s);
        ASSERT_EQ(ConnectDisplayLink(*s, 0, messages), 1) << address;
    }
    std::string address;
    bool dropped = false;
};

TEST_F(NetworkWallTest, Rfc2217SetsTheLineTo9600EightNoParityOneStopWithoutFlowControl) {
    Reconnect("rfc2217://");
    // The request follows the line settings in the same TCP stream, so its answer shows the server
    // has got past them. Without it the settings could be read too early.
    std::uint8_t backlight = 0;
    ASSERT_EQ(GetBacklight(*s, 1, &backlight), 1);  // the settings went before this
    // This local hides the settings object that Reconnect uses.
    const auto settings = wall.Rfc2217Settings();
    EXPECT_EQ(settings.baud, 9600);
    EXPECT_EQ(settings.dataSize, 8);
    EXPECT_EQ(settings.parity, 1);   // NONE
    EXPECT_EQ(settings.stopSize, 1);  // 1
    EXPECT_EQ(settings.control, 1);   // no flow control
}

TEST_F(NetworkWallTest, TheWallCheckReadsEveryDisplayAsOnTheSerialLine) {
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        SCOPED_TRACE(scheme);
        Reconnect(scheme);
        WallSurveyRun survey(*s, ReferenceLink(*s), 4, 0);
        // Step does all the work in the condition and returns false once the survey is finished.
        while (survey.Step()) {
        }
        // Without this count an empty survey would pass the loop below unnoticed.
        ASSERT_EQ(survey.Survey().displays.size(), 4u);
        for (const DisplaySurvey& d : survey.Survey().displays) {
            EXPECT_EQ(d.status, SurveyStatus::kReady) << d.id;
            EXPECT_EQ(d.model, "KX410") << d.id;
        }
    }
}

TEST_F(NetworkWallTest, AWholeWallIsCalibratedThroughTheServer) {
    Reconnect("rfc2217://");
    s->verifyEnabled = 1;
    s->trimEnabled = 1;
    Begin();
    // Each Execute handles one display. The fourth also transmits to the wall, after which the
    // page asks for the outcome reading of display 1, and four more calls take those readings.
    for (int id = 1; id <= 4; ++id) Execute();
    ASSERT_EQ(page.status, OutcomePrompt(1));
    for (int id = 1; id <= 4; ++id) Execute();
    EXPECT_TRUE(testsupport::Completed(page.status)) << page.status;
    // The streamed text is evaluated only on failure, so front() is never called on an empty list.
    EXPECT_TRUE(page.messages.empty()) << page.messages.front();
    for (int id = 1; id <= 4; ++id) {
        const auto d = wall.Chain().Snapshot(id);
        EXPECT_EQ(d.tables.size(), 3u) << id;
        // Results are indexed from 0 and displays from 1: display 4 is at index 3.
        EXPECT_EQ(d.backlight, s->calResults[static_cast<std::size_t>(id - 1)].backlight) << id;
    }
}

TEST_F(NetworkWallTest, AConnectionDroppedDuringTheTransmissionStopsTheRunAsADeadLineDoes) {
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        SCOPED_TRACE(scheme);
        // The run before it ended in failure, so each scheme starts with a new run and an empty
        // page.
        run = std::make_unique<CalibrationRun>(*s, messages);
        page = {};
        Reconnect(scheme);
        s->verifyEnabled = 0;
        Begin();
        for (int id = 1; id <= 3; ++id) Execute();
        // The device server loses its network once display 4 is measured,
        // before the transmission.
        beforeAdvance = [&] {
            // The hook is called repeatedly during the run, and the flag makes it cut the
            // connection once.
            if (run->Where().allMeasured && !dropped) {
                wall.DropTcpClient();
                dropped = true;
            }
        };
        Execute();
        beforeAdvance = {};
        // Shows that the failure checked next follows the cut and not an earlier stop.
        EXPECT_TRUE(dropped);
        EXPECT_EQ(page.status, "Calibration Failure");
        ASSERT_FALSE(page.messages.empty());
        // Display 4 was measured last, but the transmission begins with display 1, so that is the
        // one named.
        EXPECT_EQ(page.messages.back().rfind("ERROR : Failure to transmit data.\nMonitor ID: 1", 0), 0u) << page.messages.back();
        EXPECT_EQ(wall.Chain().Snapshot(1).tables.size(), 0u);
        // Named like an unplugged adapter: the port itself fails.
        std::uint8_t backlight = 0;
        EXPECT_EQ(GetBacklight(*s, 1, &backlight), 0);
        // Either side may notice first: a write to a lost TCP peer can still succeed locally,
        // leaving the read to fail.
        EXPECT_TRUE(s->commFailure == LinkFailure::kReadFailed || s->commFailure == LinkFailure::kWriteFailed)
            << LinkFailureText(s->commFailure);
        // Reset for the next scheme, or its hook would never cut the connection.
        dropped = false;
        wall.Chain().WithDisplay(1, [](auto& d) { d.tables.clear(); });
    }
}

}  // namespace
