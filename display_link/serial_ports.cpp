/*
 * Builds the list of serial ports a user can choose from and watches for adapters coming and
 * going. UdevTtySource reads the system's ttys that have a device node into records;
 * SystemSerialPorts filters and sorts those, labels them and picks the path to open; PortList
 * appends the fixed COM names. The list functions do not call udev themselves, so they can run on
 * records from elsewhere. UdevTtyHotplug is separate: wait on its descriptor, call Drain, and read
 * the records again when it returns true.
 */
#include "serial_ports.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>

#include "display_link/port_names.h"

namespace walltune {
namespace {

// udev names these links after the adapter's identity, so they still lead to it after a replug,
// when the ttyUSB number may differ.
constexpr const char* kById = "/dev/serial/by-id/";

std::string Text(const char* value) { return value ? value : ""; }

// The sysname split into its letters and its number, for ordering.
std::pair<std::string, long> NameAndNumber(const std::string& sysname) {
    // ttyUSB10 gives ttyUSB and 10; a name without digits at its end gets -1.
    std::size_t digits = sysname.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(sysname[digits - 1]))) --digits;
    const long number = digits < sysname.size() ? std::strtol(sysname.c_str() + digits, nullptr, 10) : -1;
    return {sysname.substr(0, digits), number};
}

// Words of a udev property: "FT232R_USB_UART" reads "FT232R USB UART".
std::string Words(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

bool IsUsb(const TtyRecord& r) { return r.bus == "usb"; }

class UdevTtySource : public TtySource {
public:
    std::vector<TtyRecord> Records() override {
        std::vector<TtyRecord> records;
        udev* u = udev_new();
        if (!u) return records;
        udev_enumerate* e = udev_enumerate_new(u);
        if (e && udev_enumerate_add_match_subsystem(e, "tty") >= 0 && udev_enumerate_scan_devices(e) >= 0) {
            for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry; entry = udev_list_entry_get_next(entry)) {
                // The device is a reference of its own, released on both ways out of the loop
                // body; parents belong to it and are not released.
                udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
                if (!d) continue;
                TtyRecord r;
                r.sysname = Text(udev_device_get_sysname(d));
                r.devnode = Text(udev_device_get_devnode(d));
                // sysfs may list a tty whose node this system does not have (a container).
                if (r.devnode.empty() || ::access(r.devnode.c_str(), F_OK) != 0) {
                    udev_device_unref(d);
                    continue;
                }
                // The driver sits on the parent, not on the tty itself. A virtual tty has no such
                // parent, so driver stays empty and SystemSerialPorts drops it.
                if (udev_device* parent = udev_device_get_parent(d)) r.driver = Text(udev_device_get_driver(parent));
                const char* type = udev_device_get_sysattr_value(d, "type");
                // A type of 0 marks a slot without a UART; a tty lacking the attribute counts as
                // present.
                r.uartPresent = !type || std::strtol(type, nullptr, 10) != 0;
                r.bus = Text(udev_device_get_property_value(d, "ID_BUS"));
                r.vendor = Text(udev_device_get_property_value(d, "ID_VENDOR_FROM_DATABASE"));
                if (r.vendor.empty()) r.vendor = Text(udev_device_get_property_value(d, "ID_VENDOR"));
                r.model = Text(udev_device_get_property_value(d, "ID_MODEL"));
                if (r.model.empty()) r.model = Text(udev_device_get_property_value(d, "ID_MODEL_FROM_DATABASE"));
                // Without udev's database (no daemon) the USB device itself tells.
                udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
                if (r.bus.empty() && usb) r.bus = "usb";
                if (r.vendor.empty() && usb) r.vendor = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
                if (r.model.empty() && usb) r.model = Text(udev_device_get_sysattr_value(usb, "product"));
                for (udev_list_entry* link = udev_device_get_devlinks_list_entry(d); link; link = udev_list_entry_get_next(link)) {
                    r.links.push_back(Text(udev_list_entry_get_name(link)));
                }
                records.push_back(std::move(r));
                udev_device_unref(d);
            }
        }
        if (e) udev_enumerate_unref(e);
        udev_unref(u);
        return records;
    }
};

class UdevTtyHotplug : public TtyHotplug {
public:
    UdevTtyHotplug() {
        udev_ = udev_new();
        if (!udev_) return;
        // The udev source delivers events after the rules have run, so the links and permissions
        // are in place by then.
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            if (monitor_) udev_monitor_unref(monitor_);
            // A half-built monitor is dropped at once; the null pointer makes Usable false,
            // Descriptor -1 and Drain a no-op.
            monitor_ = nullptr;
        }
    }
    ~UdevTtyHotplug() override {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }
    UdevTtyHotplug(const UdevTtyHotplug&) = delete;
    UdevTtyHotplug& operator=(const UdevTtyHotplug&) = delete;

    bool Usable() const { return monitor_ != nullptr; }
    int Descriptor() const override { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }
    bool Drain() override {
        bool changed = false;
        // Reads until the queue is empty, so the descriptor does not stay readable for old events.
        // Other actions, such as change, are consumed without counting.
        while (monitor_) {
            udev_device* d = udev_monitor_receive_device(monitor_);
            if (!d) break;
            const std::string action = Text(udev_device_get_action(d));
            changed = changed || action == "add" || action == "remove";
            udev_device_unref(d);
        }
        return changed;
    }

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace

std::unique_ptr<TtySource> MakeUdevTtySource() { return std::make_unique<UdevTtySource>(); }

std::unique_ptr<TtyHotplug> MakeUdevTtyHotplug() {
    auto hotplug = std::make_unique<UdevTtyHotplug>();
    if (!hotplug->Usable()) return nullptr;
    return hotplug;
}

// A USB model FT232R_USB_UART on ttyUSB0 becomes "USB-Serial FT232R USB UART (ttyUSB0)"; the
// sysname tells two equal adapters apart.
std::string SerialPortLabel(const TtyRecord& r) {
    std::string what;
    if (IsUsb(r)) {
        what = "USB-Serial" + (r.model.empty() ? std::string() : " " + Words(r.model));
    } else if (!r.model.empty()) {
        what = Words(r.vendor.empty() ? r.model : r.vendor + " " + r.model);
    } else {
        what = "Serial port";
    }
    return what + " (" + r.sysname + ")";
}

std::vector<PortEntry> SystemSerialPorts(const std::vector<TtyRecord>& records) {
    std::vector<const TtyRecord*> ports;
    for (const TtyRecord& r : records) {
        // A tty with nothing behind it (a console, a pseudo-terminal) or an
        // on-board UART slot the kernel reserved without a chip is no port.
        if (r.driver.empty() || r.devnode.empty()) continue;
        if (r.driver == "serial8250" && !r.uartPresent) continue;
        ports.push_back(&r);
    }
    std::sort(ports.begin(), ports.end(), [](const TtyRecord* a, const TtyRecord* b) {
        const auto [aName, aNumber] = NameAndNumber(a->sysname);
        const auto [bName, bNumber] = NameAndNumber(b->sysname);
        // False sorts before true, so USB ports lead; comparing the number as a number puts
        // ttyUSB2 ahead of ttyUSB10.
        return std::make_tuple(!IsUsb(*a), aName, aNumber) < std::make_tuple(!IsUsb(*b), bName, bNumber);
    });
    // Two adapters without serial numbers claim the same by-id name, which
    // leads to only one of them: such a name opens neither.
    auto shared = [&](const std::string& link) {
        int holders = 0;
        // All records are counted, including those filtered out above, since they can hold the
        // link too.
        for (const TtyRecord& r : records) holders += static_cast<int>(std::count(r.links.begin(), r.links.end(), link));
        return holders > 1;
    };
    std::vector<PortEntry> list;
    for (const TtyRecord* r : ports) {
        PortEntry port{SerialPortLabel(*r), r->devnode, r->devnode};
        for (const std::string& link : r->links) {
            // The first by-id link held by one record alone wins; without one, the device node
            // stays the path to open.
            if (link.rfind(kById, 0) == 0 && !shared(link)) {
                port.openPath = link;
                break;
            }
        }
        list.push_back(std::move(port));
    }
    return list;
}

std::vector<PortEntry> PortList(const std::vector<TtyRecord>& records) {
    std::vector<PortEntry> list = SystemSerialPorts(records);
    // The COM names follow the detected ports without a check for duplicates, so /dev/ttyS0 may
    // appear both under its label and as COM1.
    for (int k = 1; k <= kComPortNames; ++k) {
        const std::string path = ComDevicePath(k);
        list.push_back({"COM" + std::to_string(k), path, path});
    }
    return list;
}

}  // namespace walltune
