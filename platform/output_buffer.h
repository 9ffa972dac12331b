// Standard output's buffer: what is written waits until a flush, which reaches the system as one
// write.
#pragma once

#include <cstddef>
#include <streambuf>

namespace platform {

// Hands `size` bytes at `data` to the system: returns how many it took (fewer than `size`: the
// rest is handed again), or -1 with errno set.
using WriteOutput = long (*)(const char* data, std::size_t size);

// A stream buffer that keeps what is written, up to `capacity` bytes, and gives it to `write` on a
// flush (or when it is full) in one call, the system taking it all. With `crlf` each newline goes
// as CR LF, as Windows' text files and console have it. A write that fails drops what was kept and
// fails the flush (the stream goes bad), errno as the write left it (EIO where it set none). From
// then on nothing more is written, so that the output has no gap: every later flush drops what
// was kept and fails again with that first write's errno.
class OutputBuffer : public std::streambuf {
  public:
    static constexpr std::size_t capacity = 64 * 1024;

    OutputBuffer(WriteOutput write, bool crlf);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    // Writes what is kept; false when the system refused it.
    bool drain();

    WriteOutput write_;
    bool crlf_;
    int error_ = 0;  // the errno of the first failed write
    char kept_[capacity];
    char translated_[2 * capacity];  // kept_ with CR LF newlines
};

}  // namespace platform
