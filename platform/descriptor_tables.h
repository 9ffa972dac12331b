// Descriptor tables of a thread's own, so that one thread's opens and closes wait on no other's.
#pragma once

#include <cstdint>

#include "platform/file_input.h"

namespace platform {

// Where a handle lives: the process's common table, which every thread uses unless it took one
// of its own (every handle on Windows), or one thread's own table.
using descriptor_table = std::int64_t;
inline constexpr descriptor_table common_table = 0;

// True where a thread may take a table of its own while the other threads can still take a
// duplicate of its descriptors (borrow_handle). Asked of the system once, at the first call.
bool own_tables_possible();

// Gives the calling thread a table of its own that holds only the standard streams, and returns
// it; common_table where that is not possible or the system refuses (the thread then keeps the
// common one). A thread takes one once, before it opens anything.
descriptor_table take_own_table();

// The table the calling thread's opens go to.
descriptor_table this_thread_table();

// A handle of the calling thread's to `file`, open in `table`, on the same open file (the same
// read position and read-ahead): `file` itself where `table` is the calling thread's, else a
// duplicate. Returns opened, or failed (the duplicate could not be had: out of descriptors or
// memory, or the thread of `table` is gone) with `error` set.
open_status borrow_handle(file_id file, descriptor_table table, file_id& handle, int& error);

// Gives back a handle borrow_handle gave for `file` of `table`.
void return_handle(file_id file, descriptor_table table, file_id handle);

}  // namespace platform
