#include <hidapi/hidapi.h>

#include "hid_device.h"
#include "meter_protocol.h"

namespace walltune {
namespace {

// The i1Display3's reports are unnumbered: hidapi reads them without the
// report-ID byte and writes byte 0 as the report ID.
constexpr int kUnnumberedReportLength = kMeterReportSize;

class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { hid_close(device_); }

    long WriteReport(const std::uint8_t* data, std::size_t length) override {
        return hid_write(device_, data, length);
    }

    long ReadReport(std::uint8_t* data, std::size_t length, int timeoutMs) override {
        if (length < 1) return -1;
        data[0] = 0;  // report ID
        const int n = hid_read_timeout(device_, data + 1, length - 1, timeoutMs);
        return n > 0 ? n + 1 : n;
    }

private:
    hid_device* device_;
};

class HidapiBackend : public HidBackend {
public:
    bool Enumerate(std::vector<HidCandidate>* out) override {
        if (hid_init() != 0) return false;
        hid_device_info* list = hid_enumerate(0, 0);
        for (hid_device_info* d = list; d; d = d->next) {
            HidCandidate c;
            c.path = d->path ? d->path : "";
            c.vendorId = d->vendor_id;
            c.productId = d->product_id;
            c.inputReportLength = kUnnumberedReportLength;
            out->push_back(c);
        }
        hid_free_enumeration(list);
        return true;
    }

    std::shared_ptr<HidDevice> Open(const HidCandidate& candidate) override {
        hid_device* device = hid_open_path(candidate.path.c_str());
        if (!device) return nullptr;
        return std::make_shared<HidapiDevice>(device);
    }
};

}  // namespace

std::unique_ptr<HidBackend> MakeHidapiBackend() { return std::make_unique<HidapiBackend>(); }

}  // namespace walltune
