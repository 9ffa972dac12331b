// Bytes per second of each newline kernel on a read-buffer-sized block of text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "count/file_counter.h"
#include "count/newline_count.h"

namespace {

std::vector<char> text_block() {
    std::vector<char> block(count::FileCounter::buffer_size);
    // The fixed seed gives every run the same bytes, so kernels and runs are compared on equal
    // input.
    std::mt19937 random(7);
    std::size_t until_newline = random() % 81;
    for (char& c : block) {
        // A drawn 3 gives three letters, then a newline. At 0 the decrement wraps, so the next
        // line must draw afresh.
        c = until_newline-- == 0 ? '\n' : static_cast<char>('a' + random() % 26);
        if (c == '\n') until_newline = random() % 81;
    }
    return block;
}

void run_kernel(benchmark::State& state, count::Kernel kernel) {
    // Built once, before the timed loop, and shared by all kernels.
    static const std::vector<char> block = text_block();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel(block.data(), block.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
}

// Initialised before main runs, so the benchmarks are registered by the time it looks for them.
const bool registered = [] {
    for (const count::KernelInfo& k : count::kernels()) {
        if (k.usable) benchmark::RegisterBenchmark(k.name, run_kernel, k.count);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
