// Descriptor tables where threads always share the process's: every handle is every thread's.
#include "platform/descriptor_tables.h"

namespace platform {

bool own_tables_possible() {
    return false;
}

descriptor_table take_own_table() {
    return common_table;
}

descriptor_table this_thread_table() {
    return common_table;
}

open_status borrow_handle(file_id file, descriptor_table, file_id& handle, int&) {
    handle = file;
    return open_status::opened;
}

void return_handle(file_id, descriptor_table, file_id) {}

}  // namespace platform
