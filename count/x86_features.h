// Which x86 vector kernels the processor and the operating system let the program use.
#pragma once

namespace count {

bool sse2_usable();
// AVX2 needs the processor's bit and the operating system saving the YMM state.
bool avx2_usable();

}  // namespace count
