// Standard input's buffer: reads of the descriptor or handle as the input comes, the platform's
// own, not the C library's.
#pragma once

#include <cstddef>
#include <streambuf>

namespace platform {

// Reads up to `size` bytes of input into `data`, waiting for input where none is there yet (also
// on a non-blocking descriptor) and reading again after an interruption: returns how many bytes
// came (0: the end of input), or -1 with `error` set to the error code (errors.h) of a read that
// failed otherwise.
using ReadInput = long (*)(char* data, std::size_t size, int& error);

// Told the error code of the read that failed, once; the input then ends there.
using InputFailed = void (*)(int code);

// A stream buffer over `read`. A failed read is told to `failed` (null: nobody) and ends the
// input as its end does: every later read gives the end, and the system is not asked again. With
// `text_mode`, as Windows' text mode reads, a CR LF pair comes as one newline (a lone CR stays)
// and a byte 0x1A ends the input.
class InputBuffer : public std::streambuf {
  public:
    static constexpr std::size_t capacity = 4096;

    InputBuffer(ReadInput read, bool text_mode, InputFailed failed);
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

  protected:
    int_type underflow() override;

  private:
    // Turns CR LF into LF in data_[0, size) and ends at 0x1A. Returns the bytes left; a CR last
    // waits for the next read, which tells whether a LF follows.
    std::size_t translate(std::size_t size);

    ReadInput read_;
    bool text_mode_;
    InputFailed failed_;
    bool ended_ = false;
    bool held_cr_ = false;
    char data_[capacity];
};

}  // namespace platform
