#pragma once
// How a month's pay record of an employee is made up for the demo and generated databases:
// the approved items by the rules, the actual ones where attendance, real overtime or an
// advance make them differ, and the clerk's remark. The same seed gives the same records on
// every platform and library.
#include "tools/sample/dbrows.h"

#include <array>
#include <cstdint>

namespace dbtool {

// splitmix64: tiny, fast and the same on every platform and library, so the demo
// and generated files are identical from run to run.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int range(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); } // inclusive
    bool chance(int percent) { return range(1, 100) <= percent; }
    template <class T, std::size_t N> const T& pick(const std::array<T, N>& items)
    {
        return items[std::size_t(range(0, int(N) - 1))];
    }

private:
    std::uint64_t m_state;
};

double roundTo(double value, double step);

// The pay record of e for the month, its serial left empty. sparse: as a clerk types them,
// the odd optional box left empty and remarks more often.
PayRecord payFor(const Employee& e, int year, int month, Rng& rng, bool sparse);

} // namespace dbtool
