#pragma once
// The one random generator of the virtual wall: splitmix64, small, seeded and
// the same on every machine, so a seed always gives the same wall. Not
// thread-safe; each user keeps its own.

#include <cstdint>

namespace walltune::sim {

class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1), 53 bits.
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    // In (0, 1): never 0, for logarithms.
    double OpenUnit() { return (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0; }
    // In [lo, hi).
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }

private:
    std::uint64_t state_;
};

}  // namespace walltune::sim
