#pragma once
// The hidapi backend and the calls it makes of the HID library, gathered in
// one table so that tests stand in for the library itself (its device list,
// a device this user may not open, one unplugged mid-reading) while the code
// that talks to a real meter is the code under test.

#include <hidapi/hidapi.h>

#include <cstddef>
#include <memory>

#include "hid_device.h"

namespace walltune {

struct HidLibrary {
    int (*init)();
    hid_device_info* (*enumerate)(unsigned short vendorId, unsigned short productId);
    void (*freeEnumeration)(hid_device_info* list);
    hid_device* (*openPath)(const char* path);
    int (*write)(hid_device* device, const unsigned char* data, std::size_t length);
    int (*readTimeout)(hid_device* device, unsigned char* data, std::size_t length, int milliseconds);
    void (*close)(hid_device* device);
    // access(2) on a device node: may this user read and write it, is it there.
    int (*access)(const char* path, int mode);
};

// hidapi and the system's access(2).
const HidLibrary& SystemHidLibrary();

// hidapi (hidraw) devices through `library`.
std::unique_ptr<HidBackend> MakeHidapiBackend(const HidLibrary& library);

}  // namespace walltune
