/*
 * Turns port numbers into device names; ResolvePortArgument hands a COM argument to ComDevicePath
 * and returns text that is no COM number unchanged.
 */
#include "port_names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace walltune {

std::string WindowsComPortName(int position) {
    char name[32];
    if (position <= 8) std::snprintf(name, sizeof name, "COM%d", position + 1);
    else std::snprintf(name, sizeof name, "\\\\.\\COM%d", position + 1);
    return name;
}

std::string ComDevicePath(int comNumber) {
    const std::string key = "WALLTUNE_COM" + std::to_string(comNumber);
    if (const char* value = std::getenv(key.c_str()); value && *value) return value;
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::string ResolvePortArgument(const std::string& port) {
    if (port.size() > 3 && std::toupper(static_cast<unsigned char>(port[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(port[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(port[2])) == 'M') {
        int number = 0;
        for (std::size_t i = 3; i < port.size(); ++i) {
            // The cap is tested before the next digit is added: COM9999 still passes, COM10000
            // comes back unchanged, and the int cannot overflow.
            if (!std::isdigit(static_cast<unsigned char>(port[i])) || number > 999) return port;
            number = number * 10 + (port[i] - '0');
        }
        // COM0 names no port and is returned as it stands.
        if (number >= 1) return ComDevicePath(number);
    }
    return port;
}

}  // namespace walltune
