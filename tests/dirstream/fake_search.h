// A scripted stand-in for the Win32 file search, linked into a test in place of the real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_search.h"

namespace fake_search {

struct Entry {
    std::wstring name;
    std::wstring short_name;
    platform::DWORD attributes = 0;
    platform::DWORD reparse_tag = 0;  // dwReserved0, with FILE_ATTRIBUTE_REPARSE_POINT
    platform::DWORD type_error = 0;   // dwReserved1, with platform::reparse_tag_untyped
};

struct State {
    std::wstring current_dir = L"C:\\cwd";  // what relative names are completed against
    bool full_path_fails = false;           // GetFullPathNameW returns 0
    bool full_path_grows = false;           // the second call reports more than the first
    bool first_fails = false;               // FindFirstFileW finds nothing
    // What GetLastError gives after GetFullPathNameW or FindFirstFileW failed.
    platform::DWORD start_error = 0;
    bool device_directory = false;  // holds_disk_files says no, as for the named pipes'
    std::vector<Entry> entries;     // what the search hands out, in order
    // FindNextFileW fails with this error once it has handed out `fails_after` entries; with
    // ERROR_NO_MORE_FILES the search ends early as if it had no more.
    std::size_t fails_after = SIZE_MAX;
    platform::DWORD next_error = 0;

    // Seen by the fake.
    std::wstring full_path_asked;
    std::wstring pattern;
    std::wstring device_asked;  // what holds_disk_files was asked
    int find_first_calls = 0;
    int find_next_calls = 0;
    int find_close_calls = 0;
    int open_handles = 0;
};

// Reset before each test.
State& state();

}  // namespace fake_search
