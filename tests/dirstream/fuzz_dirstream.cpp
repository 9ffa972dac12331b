// libFuzzer target: the directory-stream calls with arbitrary names.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dirstream/dirstream.h"

namespace {

[[noreturn]] void fail(const char* why, const std::string& name) {
    std::fprintf(stderr, "%s: \"%s\"\n", why, name.c_str());
    std::abort();
}

}  // namespace

// An open may fail with ENOENT alone; a stream that opens must give at least two records, come to
// an end and close with 0. A broken rule aborts the process, which libFuzzer reports as a crash
// with its input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    // Cuts at the first NUL: the bytes 'a', 0, 'b' give the name "a".
    name.resize(std::strlen(name.c_str()));  // the name a C string can carry
    // Cleared so that an ENOENT left by an earlier input cannot pass for this call's error.
    errno = 0;
    dirstream::DIR* dir = dirstream::opendir(name.c_str());
    if (dir == nullptr) {
        if (errno != ENOENT) fail("opendir failed without ENOENT", name);
        return 0;
    }
    std::size_t entries = 0;
    while (dirstream::dirent* e = dirstream::readdir(dir)) {
        std::size_t length = std::strlen(e->d_name);
        if (length == 0 || length > 260 || length != e->d_namlen) fail("bad entry name", name);
        if (e->d_ino != 0) fail("d_ino is not 0", name);
        // A record length of 0 marks a placeholder, whose type must be 0 too.
        bool placeholder = e->d_reclen == 0;
        if (placeholder ? e->d_type != 0 : e->d_reclen != sizeof(dirstream::dirent)) {
            fail("bad record", name);
        }
        if (++entries > 10'000'000) fail("listing does not end", name);
    }
    if (entries < 2) fail("no \".\" and \"..\"", name);
    // The end must last: one more read still gives null.
    if (dirstream::readdir(dir) != nullptr) fail("entries after the end", name);
    if (dirstream::closedir(dir) != 0) fail("closedir failed", name);
    return 0;
}
