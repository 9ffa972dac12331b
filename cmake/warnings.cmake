# Compiler warnings for the project's own targets: linecount_warnings.
add_library(linecount_warnings INTERFACE)
target_compile_options(linecount_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(LINECOUNT_WERROR)
  target_compile_options(linecount_warnings INTERFACE -Werror)
endif()
