// Counting newline bytes in a buffer: a plain loop, a word-at-a-time loop and vector kernels.
#pragma once

#include <cstddef>
#include <span>

namespace count {

using Kernel = std::size_t (*)(const char* data, std::size_t size);

struct KernelInfo {
    const char* name;
    Kernel count;
    bool usable;  // the processor and the operating system support it
};

// Number of 0x0A bytes in data[0, size).
std::size_t count_bytewise(const char* data, std::size_t size);
std::size_t count_wordwise(const char* data, std::size_t size);

// Every kernel built for this processor, usable or not.
std::span<const KernelInfo> kernels();

// The fastest usable kernel, chosen once.
Kernel best();

// best(), chosen on first use.
inline Kernel kernel() {
    static const Kernel chosen = best();
    return chosen;
}

inline std::size_t newlines(const char* data, std::size_t size) {
    return kernel()(data, size);
}

}  // namespace count
