// Looking up the side's table of system errors (system_errors.h).
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "tests/support/system_errors.h"

namespace testing_support {

namespace {

// Scans the table for a code and derives the expected message or exit status from the row found; a
// missing code is a nonfatal failure, so both callers handle null.
const SystemError* find(int code) {
    for (const SystemError& e : system_errors()) {
        if (e.code == code) return &e;
    }
    ADD_FAILURE() << "no expectation for error code " << code << " in tests/support/system_errors";
    return nullptr;
}

}  // namespace

std::string message_for(int code) {
    const SystemError* e = find(code);
    if (e == nullptr) return {};
    // Under native Windows only rows with system_words false, the program's fallback, keep the
    // listed text.
    if (!messages_as_listed() && e->system_words) return platform::message_of(code);
    return e->message;
}

int status_for(int code) {
    const SystemError* e = find(code);
    return e != nullptr ? e->status : -1;
}

}  // namespace testing_support
