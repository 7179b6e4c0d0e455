#pragma once
// What the line benchmarks share: the wall and line options, a virtual wall
// on a line at its real speed with COM1 pointed at it, and the time the
// bytes themselves take on the wire.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "sim/virtual_wall.h"

namespace benchline {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct LineOptions {
    int columns = 15, rows = 15, baud = 9600, replyMs = 10;
};

// [--wall HxV] [--baud N] [--reply-ms MS]
inline LineOptions ParseLineOptions(int argc, char** argv) {
    LineOptions o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--wall") == 0) std::sscanf(argv[i + 1], "%dx%d", &o.columns, &o.rows);
        else if (std::strcmp(argv[i], "--baud") == 0) o.baud = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--reply-ms") == 0) o.replyMs = std::atoi(argv[i + 1]);
    }
    return o;
}

// The wall running, at the line's speed, as COM1; nothing when it cannot start.
inline std::unique_ptr<walltune::sim::VirtualWall> StartWall(const LineOptions& o, const char* program) {
    auto wall = std::make_unique<walltune::sim::VirtualWall>(o.columns, o.rows, 0, 1, std::nullopt);
    std::string error;
    const std::string socket = "/tmp/walltune-bench-" + std::to_string(::getpid()) + ".sock";
    if (!wall->Start(socket, &error)) {
        std::fprintf(stderr, "%s: no virtual wall: %s\n", program, error.c_str());
        return nullptr;
    }
    wall->SetLine(o.baud, o.replyMs);
    ::setenv("WALLTUNE_COM1", wall->SerialPath().c_str(), 1);
    return wall;
}

// Every byte that crossed the line at the baud rate (8N1, ten bits a byte).
inline double WireSeconds(const walltune::sim::LineTraffic& line, int baud) {
    return baud > 0 ? (line.requestBytes + line.replyBytes) * 10.0 / baud : 0.0;
}

}  // namespace benchline
