// The real HID path with the HID library stood in for: which meters are
// found, a meter this user may not open, one unplugged mid-reading; and on
// the virtual wall, a meter unplugged during a measurement and found again
// by the next Execute.

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/operator_texts.h"
#include "meter/hidapi_backend.h"
#include "meter/meter_commands.h"
#include "meter/meter_protocol.h"
#include "wall_run_fixture.h"

using testsupport::Completed;

using namespace walltune;
using testsupport::WallRunTest;

namespace {

// The HID library as a test wants it: its devices, which of them this user
// may not open, which are unplugged.
struct FakeLibrary {
    // The tests fill this by position, so the member order matters: a fourth value of true, as in
    // {"/dev/hidraw3", vendor, product, true}, means denied, and a fifth means unplugged.
    struct Device {
        std::string path;
        unsigned short vendorId, productId;
        bool denied = false;
        bool unplugged = false;
        std::wstring serial = {};
    };
    // FakeOpen hands out the address of an element here as the device handle, so a flag changed in
    // place is seen at once by a link that is already open.
    std::vector<Device> devices;
    // Backing store of the list FakeEnumerate returns; the next enumeration overwrites it.
    std::vector<hid_device_info> infos;
    // Successful opens by path; a refused open is not counted.
    std::map<std::string, int> opened;
};
// The library table holds plain functions without a context argument, so they reach the running
// test's devices through this pointer.
FakeLibrary* g_fake = nullptr;

FakeLibrary::Device* Find(const char* path) {
    for (auto& d : g_fake->devices) {
        if (d.path == path) return &d;
    }
    return nullptr;
}

int FakeInit() { return 0; }
// Ignores the vendor and product filter and lists every device, denied and unplugged ones too, so
// picking out the meters is left to the code under test.
hid_device_info* FakeEnumerate(unsigned short, unsigned short) {
    auto& infos = g_fake->infos;
    // Sized in full before any address is taken: growing the vector inside the loop could move the
    // entries and leave the next pointers dangling.
    infos.assign(g_fake->devices.size(), hid_device_info{});
    for (std::size_t k = 0; k < infos.size(); ++k) {
        infos[k].path = g_fake->devices[k].path.data();
        infos[k].vendor_id = g_fake->devices[k].vendorId;
        infos[k].product_id = g_fake->devices[k].productId;
        // A device without a serial number reports a null pointer, not an empty string.
        infos[k].serial_number = g_fake->devices[k].serial.empty() ? nullptr : g_fake->devices[k].serial.data();
        infos[k].next = k + 1 < infos.size() ? &infos[k + 1] : nullptr;
    }
    return infos.empty() ? nullptr : infos.data();
}
// Nothing to release, as the list belongs to the fake's own vector.
void FakeFree(hid_device_info*) {}
hid_device* FakeOpen(const char* path) {
    FakeLibrary::Device* d = Find(path);
    // Unknown, denied and unplugged all give the same null; only FakeAccess tells them apart.
    if (!d || d->denied || d->unplugged) return nullptr;
    ++g_fake->opened[path];
    return reinterpret_cast<hid_device*>(d);
}
int FakeWrite(hid_device* device, const unsigned char*, std::size_t length) {
    return reinterpret_cast<FakeLibrary::Device*>(device)->unplugged ? -1 : static_cast<int>(length);
}
// A plugged-in device answers at once with a full report of zeros, whatever the timeout.
int FakeRead(hid_device* device, unsigned char* data, std::size_t length, int) {
    if (reinterpret_cast<FakeLibrary::Device*>(device)->unplugged) return -1;
    std::memset(data, 0, length);
    return static_cast<int>(length);
}
void FakeClose(hid_device*) {}
// Follows POSIX access(): a missing node sets ENOENT, a forbidden one EACCES. A denied device
// still passes F_OK, because it exists.
int FakeAccess(const char* path, int mode) {
    const FakeLibrary::Device* d = Find(path);
    if (!d || d->unplugged) {
        errno = ENOENT;
        return -1;
    }
    if (mode != F_OK && d->denied) {
        errno = EACCES;
        return -1;
    }
    return 0;
}
// Filled by position, so the order must follow the members of HidLibrary.
const HidLibrary kFakeLibrary{FakeInit, FakeEnumerate, FakeFree, FakeOpen, FakeWrite, FakeRead, FakeClose, FakeAccess};

class MeterAccessTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override { g_fake = nullptr; }
    FakeLibrary fake;
    // Built with the fixture, before SetUp has set g_fake, so making the backend must not call a
    // fake that looks at the devices.
    std::unique_ptr<HidBackend> backend = MakeHidapiBackend(kFakeLibrary);
    MeterLink link;
};

constexpr unsigned short kOther = 0x046D;

}  // namespace

TEST_F(MeterAccessTest, OnlyAMeterThatOpensIsFoundAndOneThatMayNotBeOpenedSaysWhy) {
    struct Case {
        const char* what;
        std::vector<FakeLibrary::Device> devices;
        int found;
        MeterFailure failure;
        const char* opened;  // the meter the link holds
    };
    const Case cases[] = {
        {"a meter and a mouse", {{"/dev/hidraw0", kOther, 0xC077}, {"/dev/hidraw1", kMeterVendorId, kMeterProductId}}, 1,
         MeterFailure::kNone, "/dev/hidraw1"},
        {"no meter", {{"/dev/hidraw0", kOther, 0xC077}}, 0, MeterFailure::kNoMeterFound, nullptr},
        {"a meter this user may not open", {{"/dev/hidraw3", kMeterVendorId, kMeterProductId, true}}, 0,
         MeterFailure::kNotPermitted, nullptr},
        {"two meters, the second one may not be opened",
         {{"/dev/hidraw2", kMeterVendorId, kMeterProductId}, {"/dev/hidraw5", kMeterVendorId, kMeterProductId, true}}, 1,
         MeterFailure::kNone, "/dev/hidraw2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.devices = c.devices;
        // The counts add up over cases, and the check below wants exactly one open in this one.
        fake.opened.clear();
        link = MeterLink{};
        EXPECT_EQ(OpenColorMeter(link, *backend), c.found);
        EXPECT_EQ(link.meterFailure, c.failure);
        EXPECT_EQ(link.meterReadHandle != nullptr, c.opened != nullptr);
        // A null path must not reach the map, whose key is a std::string.
        if (c.opened) {
            EXPECT_EQ(fake.opened[c.opened], 1);
        }
    }
    fake.devices = {{"/dev/hidraw3", kMeterVendorId, kMeterProductId, true}};
    OpenColorMeter(link, *backend);
    EXPECT_EQ(MeterConnectFailureText(link), std::string(kMeterConnectFailure) + "\n" + kMeterNotPermitted);
    fake.devices = {};
    OpenColorMeter(link, *backend);
    EXPECT_EQ(MeterConnectFailureText(link), kMeterConnectFailure);  // nothing there: the usual text
}

TEST_F(MeterAccessTest, EveryMeterIsOpenedAndNamedByItsSerialNumber) {
    fake.devices = {{"/dev/hidraw1", kMeterVendorId, kMeterProductId, false, false, L"A1234"},
                    {"/dev/hidraw2", kOther, 0xC077, false, false, L"MOUSE"},
                    {"/dev/hidraw3", kMeterVendorId, kMeterProductId, true, false, L"X0000"},
                    {"/dev/hidraw4", kMeterVendorId, kMeterProductId, false, false, L"B5678\u00e9 "},
                    {"/dev/hidraw5", kMeterVendorId, kMeterProductId}};
    // Starts at a value other than the expected one, so kNone proves that the call wrote it.
    MeterFailure why = MeterFailure::kNotOpen;
    const std::vector<FoundMeter> found = OpenColorMeters(*backend, &why);
    EXPECT_EQ(why, MeterFailure::kNone);
    ASSERT_EQ(found.size(), 3u);  // the one this user may not open is not found
    // In enumeration order; a serial number is kept to its printable ASCII.
    EXPECT_EQ(found[0].serial, "A1234");
    // The trailing space goes along with the accented letter.
    EXPECT_EQ(found[1].serial, "B5678");
    EXPECT_EQ(found[2].serial, "");
    for (const FoundMeter& meter : found) EXPECT_NE(meter.link.meterReadHandle, nullptr);
    // Checked before the next call, which may open the same meter again and raise the count.
    EXPECT_EQ(fake.opened["/dev/hidraw4"], 1);
    // One link still takes the last, as ever.
    EXPECT_EQ(OpenColorMeter(link, *backend), 1);
}

TEST_F(MeterAccessTest, AMeterUnpluggedMidReadingIsNamedAsUnplugged) {
    fake.devices = {{"/dev/hidraw1", kMeterVendorId, kMeterProductId}};
    ASSERT_EQ(OpenColorMeter(link, *backend), 1);
    std::uint8_t report[kMeterReportSize] = {};
    EXPECT_EQ(UsbRead(link, kMeterReportSize, report), 1);
    // The open handle points at this very element, so the next read returns -1 and FakeAccess
    // reports ENOENT.
    fake.devices[0].unplugged = true;
    EXPECT_EQ(UsbRead(link, kMeterReportSize, report), 0);
    EXPECT_EQ(link.meterFailure, MeterFailure::kUnplugged);
    // The unplugged text takes the place of the general read error passed in.
    EXPECT_STREQ(MeterReadFailureText(link, kCalibrationReadError), "The color meter was unplugged.");
    // Back in, under another node: found again.
    fake.devices = {{"/dev/hidraw4", kMeterVendorId, kMeterProductId}};
    // The same link is used again without a reset, so its earlier failure must not stand in the
    // way.
    EXPECT_EQ(OpenColorMeter(link, *backend), 1);
    EXPECT_EQ(UsbRead(link, kMeterReportSize, report), 1);
}

TEST_F(WallRunTest, AMeterUnpluggedDuringAMeasurementIsToldAndTheNextExecuteFindsItAgain) {
    SetWallSize(*s, 1, 1);
    s->verifyEnabled = 0;
    beforeAdvance = [this] {
        if (run->Where().patternsRead == 20) wall.Meter().Stop();  // pulled out, its socket gone with it
    };
    Begin();
    Execute();
    EXPECT_EQ(page.messages, std::vector<std::string>{std::string("The color meter was unplugged.\n") + kMeterAgainAdvice});
    EXPECT_EQ(s->meterConnected, 0);
    // Left in place, the hook would stop the meter again when the second Execute stands at 20
    // patterns.
    beforeAdvance = {};
    std::string error;
    ASSERT_TRUE(wall.Meter().Start(socket, &error)) << error;
    // Cleared so that the check for no messages covers the second Execute alone.
    page.messages.clear();
    Execute();
    EXPECT_TRUE(Completed(page.status)) << page.status;
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(s->meterConnected, 1);
}
