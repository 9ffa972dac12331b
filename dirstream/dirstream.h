// Directory stream: POSIX-style opendir/readdir/closedir over the Win32 file search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_input.h"

namespace dirstream {

struct wide_search;

// One directory entry; lives inside its DIR and is overwritten by every readdir.
struct dirent {
    std::int32_t d_ino;      // always 0
    std::uint16_t d_reclen;  // sizeof(dirent); 0 in the "?" placeholder
    std::size_t d_namlen;    // bytes in d_name before the terminator
    std::int32_t d_type;     // a type_ value below; 0 in the placeholder
    char d_name[261];        // NUL-terminated, at most 260 bytes
};

struct DIR {
    dirent ent;
    wide_search* search;  // owned; null only if the stream was never started
};

inline constexpr std::int32_t type_file = 0x8000;
inline constexpr std::int32_t type_directory = 0x4000;
inline constexpr std::int32_t type_device = 0x2000;
// No file either, where the search tells them (on POSIX always; on Windows by a reparse tag).
inline constexpr std::int32_t type_fifo = 0x1000;
inline constexpr std::int32_t type_socket = 0xC000;
// No type known: the "?" placeholder's, and an entry whose type the search could not learn
// (entry_type_error says why). Such an entry is no file either.
inline constexpr std::int32_t type_unknown = 0;

// Opens a listing of `name` (NUL-terminated, any length). Returns a new DIR, or null with errno:
// ENOENT for an empty or null name and for every name that does not list; otherwise what the
// allocator or the name conversion set. The caller releases the DIR with closedir.
DIR* opendir(const char* name);

// The same for a name that may hold a NUL byte: such a name names no directory (ENOENT), where
// the NUL-terminated form would silently list a shorter name.
DIR* opendir(std::string_view name);

// The same, and `reason` says why a name did not list where the system's reason is more than
// "nothing is there": the search's error code (errors.h) for a directory that cannot be read, a
// name that names a file, a loop of links, a name too long, a device error, or a search that could
// not start for want of descriptors or memory. 0 for a name that does not exist, an empty name and
// one that holds a NUL, and where the name listed. errno is ENOENT all the same, as for every name
// that does not list.
DIR* opendir(std::string_view name, int& reason);

// The same for a string, without a copy of it.
DIR* opendir(const std::string& name, int& reason);

// Returns the next entry (a pointer into `dir`, valid until the next call), or null at the end;
// once null, always null. Every entry is handed out, "." and ".." included. A listing that fails
// part way ends there too: readdir then sets errno to the failure's errno value (errors.h'
// status_of), leaves errno alone at an ordinary end, and listing_error tells the two apart.
dirent* readdir(DIR* dir);

// 0 while the listing goes on and after an ordinary end; once readdir has returned null for a
// failure, the search's error code of it (errors.h: an errno value on POSIX, a Win32 error on
// Windows). 0 for a null `dir`.
int listing_error(const DIR* dir);

// The wide path of the entry readdir last handed out, to open it by: the directory's full path
// as searched (on Windows in extended-length form, "\\?\..."), a separator where the pattern has
// one, and the name the entry came out under (the long name, or the short name it fell back to).
// False for the "?" placeholder, which names no file, and before the first entry.
bool entry_path(const DIR* dir, std::wstring& path);

// True when the entry readdir last handed out is the "?" placeholder of what the search says is
// a file: one that a listing passes over because its name has no form here (it does not convert
// to the locale's characters, or holds a character no name holds here, and has no short name that
// does better). False for every other entry and before the first.
bool unshown_file(const DIR* dir);

// The path to open the entry readdir last handed out by, given `reported`, the path the listing
// shows for it: where the platform opens files through the directory as it was searched
// (platform::opens_by_search_path, Windows), entry_path in the form file input takes; elsewhere
// `reported` itself, the shorter walk. False for the "?" placeholder, which names no file, for an
// entry the listing says is no file (a directory, device, FIFO or socket: it is never opened), and
// for a path that has no form to open by.
bool open_path(const DIR* dir, std::string_view reported, platform::native_path& path);

// Why the type of the entry readdir last handed out could not be learnt (its d_type is then
// type_unknown): the search's error code (errors.h), unless it only says that nothing is there
// (an entry removed since it was listed), which needs no word. 0 for every entry whose type is
// known, and for the placeholder.
int entry_type_error(const DIR* dir);

// Ends the search and frees `dir`. Returns 0, or -1 with errno EBADF when `dir` held no search;
// `dir` is freed either way. A null `dir` sets EBADF and returns -1.
int closedir(DIR* dir);

}  // namespace dirstream
