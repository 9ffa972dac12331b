// linecount: counts the lines of the files in the directories the user names.
#include <iostream>

#include "console.h"
#include "dialogue.h"

int main() {
    return dialogue::run(std::cin, std::cout, platform::pause_console);
}
