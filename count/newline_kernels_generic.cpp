// The kernel list on processors without vector kernels of their own.
#include "count/newline_count.h"

namespace count {

std::span<const KernelInfo> kernels() {
    static const KernelInfo list[] = {
        {"bytewise", count_bytewise, true},
        {"wordwise", count_wordwise, true},
    };
    return list;
}

}  // namespace count
