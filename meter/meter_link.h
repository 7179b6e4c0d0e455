#pragma once
// The open colorimeter: the device used for writing and for reading reports
// (one device here, held twice) and the report length of every exchange.

#include <memory>

#include "hid_device.h"

namespace walltune {

struct MeterLink {
    std::shared_ptr<HidDevice> meterWriteHandle;
    std::shared_ptr<HidDevice> meterReadHandle;
    int meterReportLength = 0;
};

}  // namespace walltune
