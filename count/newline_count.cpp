// The portable newline counters and the choice of the fastest usable kernel.
#include "count/newline_count.h"

#include <cstdint>
#include <cstring>

namespace count {

std::size_t count_bytewise(const char* data, std::size_t size) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) n += data[i] == '\n';
    return n;
}

std::size_t count_wordwise(const char* data, std::size_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FFULL;
    std::size_t n = 0;
    std::size_t i = 0;
    while (i + 8 <= size) {
        std::uint64_t lanes = 0;  // eight byte counters, at most 255 words before one could wrap
        for (int round = 0; round < 255 && i + 8 <= size; ++round, i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            std::uint64_t x = word ^ (ones * '\n');
            // High bit of each byte set exactly where that byte of x is zero; no carries cross
            // bytes.
            std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
            lanes += zero >> 7;
        }
        std::uint64_t pairs = (lanes & low_bytes) + ((lanes >> 8) & low_bytes);
        n += static_cast<std::size_t>((pairs * 0x0001000100010001ULL) >> 48);
    }
    return n + count_bytewise(data + i, size - i);
}

Kernel best() {
    Kernel chosen = count_wordwise;
    for (const KernelInfo& k : kernels()) {
        if (k.usable) chosen = k.count;  // kernels() lists them slowest first
    }
    return chosen;
}

}  // namespace count
