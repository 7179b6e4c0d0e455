#pragma once
// Names of the serial ports offered in the port list: position p (from 0)
// stands for COM(p + 1).

#include <string>

namespace walltune {

inline constexpr int kComPortNames = 18;  // "COM1" ... "COM18"

// The Windows device name of list position p: "COM%d" up to COM9,
// "\\.\COM%d" from COM10 on.
std::string WindowsComPortName(int position);

// The device path that COMk opens here: the environment setting
// WALLTUNE_COMk when it is set and not empty, otherwise /dev/ttyS(k - 1).
std::string ComDevicePath(int comNumber);

// A port argument of the service tools: "COMk" (any case) maps through
// ComDevicePath, anything else is taken as a device path.
std::string ResolvePortArgument(const std::string& port);

}  // namespace walltune
