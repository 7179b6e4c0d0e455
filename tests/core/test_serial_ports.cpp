// The port list: the machine's serial ports as the device database gives
// them (a fixture of its answers), then COM1 ... COM18 as ever; through
// walltune-ctl too.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "display_link/serial_ports.h"
#include "test_support.h"

using namespace walltune;

namespace {

// A laptop with a USB adapter, an Arduino, a cheap CH340 adapter, a PCI
// serial card, one on-board UART and one slot the kernel keeps without a
// chip, and the consoles and pseudo-terminals every machine has.
std::vector<TtyRecord> Machine() {
    TtyRecord ftdi{"ttyUSB0", "/dev/ttyUSB0", "ftdi_sio", true, "usb", "FTDI", "FT232R_USB_UART",
                   {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}};
    TtyRecord ch340{"ttyUSB10", "/dev/ttyUSB10", "ch341-uart", true, "usb", "1a86", "USB_Serial", {}};
    TtyRecord acm{"ttyACM0", "/dev/ttyACM0", "cdc_acm", true, "usb", "Arduino (www.arduino.cc)", "0043",
                  {"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563331313335-if00"}};
    TtyRecord card{"ttyS4", "/dev/ttyS4", "serial", true, "pci", "Oxford Semiconductor Ltd", "OXPCIe952", {}};
    TtyRecord onBoard{"ttyS0", "/dev/ttyS0", "serial8250", true, "", "", "", {}};
    TtyRecord noChip{"ttyS1", "/dev/ttyS1", "serial8250", false, "", "", "", {}};
    TtyRecord console{"tty1", "/dev/tty1", "", true, "", "", "", {}};
    TtyRecord pts{"ptmx", "/dev/ptmx", "", true, "", "", "", {}};
    // In the database's own order: by device path, not by kind.
    return {console, pts, noChip, onBoard, card, ch340, ftdi, acm};
}

}  // namespace

TEST(SerialPorts, TheMachinesPortsComeFirstAdaptersLeadingThenEveryComName) {
    testsupport::ScopedEnv com1{"WALLTUNE_COM1", "/dev/pts/7"};
    testsupport::ScopedEnv com2{"WALLTUNE_COM2", nullptr};
    const std::vector<PortEntry> list = PortList(Machine());
    struct Row {
        const char* label;
        const char* device;
        const char* open;
    };
    const std::vector<Row> expected = {
        {"USB-Serial 0043 (ttyACM0)", "/dev/ttyACM0", "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7563331313335-if00"},
        {"USB-Serial FT232R USB UART (ttyUSB0)", "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"USB-Serial USB Serial (ttyUSB10)", "/dev/ttyUSB10", "/dev/ttyUSB10"},  // no by-id link: its own node
        {"Serial port (ttyS0)", "/dev/ttyS0", "/dev/ttyS0"},
        {"Oxford Semiconductor Ltd OXPCIe952 (ttyS4)", "/dev/ttyS4", "/dev/ttyS4"},
        {"COM1", "/dev/pts/7", "/dev/pts/7"},  // as set for COM1
        {"COM2", "/dev/ttyS1", "/dev/ttyS1"},
    };
    ASSERT_EQ(list.size(), 5u + 18u);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(list[k].label, expected[k].label);
        EXPECT_EQ(list[k].device, expected[k].device);
        EXPECT_EQ(list[k].openPath, expected[k].open);
    }
    for (int k = 1; k <= 18; ++k) EXPECT_EQ(list[static_cast<std::size_t>(4 + k)].label, "COM" + std::to_string(k));
    // Nothing but the COM names without a device database.
    EXPECT_EQ(PortList({}).size(), 18u);
}

TEST(SerialPorts, TwoAdaptersClaimingOneStableNameAreOpenedByTheirOwnNodes) {
    // Neither has a serial number: udev points the one name at one of them.
    const std::string byId = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    const std::vector<TtyRecord> twins = {
        {"ttyUSB0", "/dev/ttyUSB0", "ch341-uart", true, "usb", "1a86", "USB_Serial", {byId, "/dev/serial/by-path/a"}},
        {"ttyUSB1", "/dev/ttyUSB1", "ch341-uart", true, "usb", "1a86", "USB_Serial", {byId, "/dev/serial/by-path/b"}},
    };
    const std::vector<PortEntry> ports = SystemSerialPorts(twins);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].openPath, "/dev/ttyUSB0");
    EXPECT_EQ(ports[1].openPath, "/dev/ttyUSB1");
}

TEST(SerialPorts, TheRealDeviceDatabaseListsOnlyDevicesThatAreThere) {
    const std::vector<PortEntry> ports = SystemSerialPorts(MakeUdevTtySource()->Records());
    for (const PortEntry& p : ports) {
        struct stat st{};
        EXPECT_EQ(::stat(p.device.c_str(), &st), 0) << p.label;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << p.label;
        EXPECT_NE(p.label.find(p.device.substr(5)), std::string::npos) << p.label;  // "(ttyUSB0)" names its node
    }
}

TEST(SerialPorts, TheServiceToolPrintsTheSameList) {
    const auto ports = PortList(MakeUdevTtySource()->Records());
    const auto json = testsupport::RunProcess({WALLTUNE_CTL_PATH, "ports", "--json"}, {"WALLTUNE_COM3=/dev/pts/9"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto rows = nlohmann::json::parse(json.out);
    ASSERT_EQ(rows.size(), ports.size());
    for (std::size_t k = 0; k < ports.size(); ++k) EXPECT_EQ(rows[k]["name"], ports[k].label);
    const auto& com3 = rows[rows.size() - 16];
    EXPECT_EQ(com3["name"], "COM3");
    EXPECT_EQ(com3["open"], "/dev/pts/9");
    const auto text = testsupport::RunProcess({WALLTUNE_CTL_PATH, "ports"}, {"WALLTUNE_COM3=/dev/pts/9"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("COM3"), std::string::npos);
    EXPECT_NE(text.out.find("/dev/pts/9\n"), std::string::npos) << text.out;
}
