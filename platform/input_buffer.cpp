// Standard input's buffer: reads as the input comes, Windows' text mode where asked.
#include "platform/input_buffer.h"

#include <cstring>

namespace platform {

// The get area starts empty, so construction reads nothing; the first fetch calls underflow, which
// refills data_ through read_ and, in text mode, has translate shrink it in place.
InputBuffer::InputBuffer(ReadInput read, bool text_mode, InputFailed failed)
    : read_(read), text_mode_(text_mode), failed_(failed) {
    setg(data_, data_, data_);
}

InputBuffer::int_type InputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Loops because a read of a lone CR in text mode leaves nothing to hand out yet, and returning
    // eof then would end the input early.
    while (!ended_) {
        std::size_t have = 0;
        if (held_cr_) {
            data_[have++] = '\r';
            held_cr_ = false;
        }
        int error = 0;
        const long got = read_(data_ + have, capacity - have, error);
        if (got < 0) {
            ended_ = true;
            if (failed_ != nullptr) failed_(error);
        } else if (got == 0) {
            ended_ = true;
        }
        // A CR held earlier survives a final read of 0 or -1: ended_ is already set, so translate
        // delivers it.
        std::size_t size = have + (got > 0 ? static_cast<std::size_t>(got) : 0);
        if (text_mode_) size = translate(size);
        if (size > 0) {
            setg(data_, data_, data_ + size);
            return traits_type::to_int_type(data_[0]);
        }
    }
    return traits_type::eof();
}

std::size_t InputBuffer::translate(std::size_t size) {
    if (const void* end = std::memchr(data_, 0x1A, size)) {
        size = static_cast<std::size_t>(static_cast<const char*>(end) - data_);
        ended_ = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data_[i] == '\r' && i + 1 < size && data_[i + 1] == '\n') continue;
        data_[kept++] = data_[i];
    }
    // With more input possible, a CR LF b CR gives kept 4, then 3, and the last CR leads the next
    // read.
    if (!ended_ && kept > 0 && data_[kept - 1] == '\r') {
        held_cr_ = true;
        --kept;
    }
    return kept;
}

}  // namespace platform
