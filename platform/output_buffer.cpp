// Standard output's buffer: one write a flush.
#include "platform/output_buffer.h"

#include <cerrno>

#include "platform/errors.h"

namespace platform {

// Bytes gather in kept_ until overflow, when it is full, or sync, on a flush, calls drain, which
// alone calls write_ and remembers its failure in error_.
OutputBuffer::OutputBuffer(WriteOutput write, bool crlf) : write_(write), crlf_(crlf) {
    setp(kept_, kept_ + capacity);
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An eof argument carries no character; not_eof turns it into a value that does not read as
    // failure.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int OutputBuffer::sync() {
    return drain() ? 0 : -1;
}

bool OutputBuffer::drain() {
    const char* data = pbase();
    std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    // Emptied before anything can fail, so overflow finds room after a success; the bytes stay in
    // kept_ for `data`.
    setp(kept_, kept_ + capacity);
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    if (size == 0) return true;
    if (crlf_) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // "a\nb" grows from 3 bytes to 4; newlines alone double, which translated_ just holds.
            if (data[i] == '\n') translated_[length++] = '\r';
            translated_[length++] = data[i];
        }
        data = translated_;
        size = length;
    }
    while (size > 0) {
        // Cleared so that an older errno is not taken for this write's.
        errno = 0;
        const long written = write_(data, size);
        // Zero counts as failure too, or the loop might never end.
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            error_ = errno_or_eio();
            errno = error_;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace platform
