#pragma once
// The serial ports this machine has, as the system's device database
// (udev) knows them: USB adapters and other serial devices with a driver
// behind them, each with a name an operator recognises and, where there is
// one, the stable /dev/serial/by-id/ path to open it by.

#include <memory>
#include <string>
#include <vector>

namespace walltune {

// What the device database says of one tty device.
struct TtyRecord {
    std::string sysname;             // "ttyUSB0"
    std::string devnode;             // "/dev/ttyUSB0"
    std::string driver;              // of the device behind it: "ftdi_sio", "serial8250"; empty for none
    bool uartPresent = true;         // an on-board UART answers at its address (its "type" is not 0)
    std::string bus;                 // ID_BUS: "usb", "pci" ...
    std::string vendor;              // ID_VENDOR_FROM_DATABASE, else ID_VENDOR
    std::string model;               // ID_MODEL, else ID_MODEL_FROM_DATABASE
    std::vector<std::string> links;  // DEVLINKS
};

// One port of the list.
struct PortEntry {
    std::string label;     // "USB-Serial FT232R USB UART (ttyUSB0)"
    std::string device;    // "/dev/ttyUSB0"
    std::string openPath;  // its /dev/serial/by-id/ link when it has one, else `device`
};

// The tty devices of the device database.
class TtySource {
public:
    virtual ~TtySource() = default;
    virtual std::vector<TtyRecord> Records() = 0;
};

// The tty devices as libudev reads them (from sysfs and udev's database).
std::unique_ptr<TtySource> MakeUdevTtySource();

// The ports among `records`: those with a driver behind them (an on-board
// UART only when one answers), USB adapters first, each group in the order
// of their device numbers (ttyUSB2 before ttyUSB10).
std::vector<PortEntry> SystemSerialPorts(const std::vector<TtyRecord>& records);

// The port list an operator chooses from: the system's ports, then "COM1"
// ... "COM18" as ever (each opening its ComDevicePath), so that names kept
// in scripts and habits go on working.
std::vector<PortEntry> PortList(const std::vector<TtyRecord>& records);

// "USB-Serial FT232R USB UART (ttyUSB0)", "Serial port (ttyS0)".
std::string SerialPortLabel(const TtyRecord& record);

// Tells when a tty device comes or goes: a file descriptor to watch for
// reading, then Drain() once it is readable. None where udev cannot tell.
class TtyHotplug {
public:
    virtual ~TtyHotplug() = default;
    virtual int Descriptor() const = 0;
    // Takes what is waiting; true when a tty device came or went.
    virtual bool Drain() = 0;
};
std::unique_ptr<TtyHotplug> MakeUdevTtyHotplug();

}  // namespace walltune
