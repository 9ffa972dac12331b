// SSE2 and AVX2 newline kernels for x86, AVX2 chosen only where the processor and the OS allow it.
#include <immintrin.h>

#include <cstdint>

#include "count/newline_count.h"
#include "count/x86_features.h"

// The 32-bit Windows stack is only 4-byte aligned; vector spills need 16 or 32.
#define LC_VECTOR_FN(isa) __attribute__((target(isa), force_align_arg_pointer))

namespace count {

namespace {

LC_VECTOR_FN("sse2") std::size_t count_sse2(const char* data, std::size_t size) {
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    __m128i total = _mm_setzero_si128();  // two 64-bit sums
    std::size_t i = 0;
    while (i + 64 <= size) {
        // Each byte lane of acc counts up to 4 per round: at most 63 rounds before it could wrap.
        __m128i acc = _mm_setzero_si128();
        for (int round = 0; round < 63 && i + 64 <= size; ++round, i += 64) {
            const auto* p = reinterpret_cast<const __m128i*>(data + i);
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p), nl));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p + 1), nl));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p + 2), nl));
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(p + 3), nl));
        }
        total = _mm_add_epi64(total, _mm_sad_epu8(acc, zero));
    }
    std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
    return static_cast<std::size_t>(lanes[0] + lanes[1]) + count_wordwise(data + i, size - i);
}

LC_VECTOR_FN("avx2") std::size_t count_avx2(const char* data, std::size_t size) {
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    __m256i total = _mm256_setzero_si256();  // four 64-bit sums
    std::size_t i = 0;
    while (i + 128 <= size) {
        __m256i acc_a = _mm256_setzero_si256();
        __m256i acc_b = _mm256_setzero_si256();
        // Each byte lane of an accumulator counts up to 2 per round: at most 127 rounds.
        for (int round = 0; round < 127 && i + 128 <= size; ++round, i += 128) {
            const auto* p = reinterpret_cast<const __m256i*>(data + i);
            acc_a = _mm256_sub_epi8(acc_a, _mm256_cmpeq_epi8(_mm256_loadu_si256(p), nl));
            acc_b = _mm256_sub_epi8(acc_b, _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), nl));
            acc_a = _mm256_sub_epi8(acc_a, _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 2), nl));
            acc_b = _mm256_sub_epi8(acc_b, _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 3), nl));
        }
        total = _mm256_add_epi64(total, _mm256_sad_epu8(acc_a, zero));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(acc_b, zero));
    }
    std::uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), total);
    std::uint64_t n = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return static_cast<std::size_t>(n) + count_sse2(data + i, size - i);
}

}  // namespace

std::span<const KernelInfo> kernels() {
    static const KernelInfo list[] = {
        {"bytewise", count_bytewise, true},
        {"wordwise", count_wordwise, true},
        {"sse2", count_sse2, sse2_usable()},
        {"avx2", count_avx2, avx2_usable()},
    };
    return list;
}

}  // namespace count
