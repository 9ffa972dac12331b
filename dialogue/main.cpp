// linecount: counts the lines of the files in the directories the user names.
#include <iostream>

#include "dialogue/dialogue.h"
#include "platform/console.h"
#include "platform/standard_streams.h"

int main() {
    platform::keep_standard_descriptors();
    return dialogue::run(std::cin, std::cout, std::cerr, platform::pause_console);
}
