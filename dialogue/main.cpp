// linecount: counts the lines of the files in the directories the user names.
#include <iostream>

#include "dialogue/dialogue.h"
#include "platform/console.h"

int main() {
    return dialogue::run(std::cin, std::cout, platform::pause_console);
}
