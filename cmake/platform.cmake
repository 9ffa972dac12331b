# Chooses the platform layer (POSIX or Windows) and the processor's newline kernels, once.
if(WIN32)
  set(LINECOUNT_PLATFORM windows)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
else()
  set(LINECOUNT_PLATFORM posix)
endif()
set(LINECOUNT_PLATFORM_DIR ${PROJECT_SOURCE_DIR}/platform/${LINECOUNT_PLATFORM})

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _linecount_cpu)
if(_linecount_cpu MATCHES "^(x86_64|amd64|i[3-6]86|x86)$")
  set(LINECOUNT_KERNELS x86)
  # Which kernels may run: as the C library found at start-up where it tells (glibc), else CPUID.
  include(CheckIncludeFileCXX)
  check_include_file_cxx(sys/platform/x86.h LINECOUNT_HAS_GLIBC_X86_FEATURES)
  if(LINECOUNT_HAS_GLIBC_X86_FEATURES)
    set(LINECOUNT_KERNEL_FEATURES x86_features_glibc.cpp)
  else()
    set(LINECOUNT_KERNEL_FEATURES x86_features_cpuid.cpp)
  endif()
else()
  set(LINECOUNT_KERNELS generic)
endif()
message(STATUS "linecount: platform ${LINECOUNT_PLATFORM}, newline kernels ${LINECOUNT_KERNELS}")

# Features a side may lack: each is a file of that side where it has it, and otherwise the
# feature's stand-in at the platform's root (platform/FEATURE_none.cpp), chosen here.
#   mapped counting: POSIX mmap windows; none on Windows, where ReadFile is as fast.
if(LINECOUNT_PLATFORM STREQUAL "posix")
  set(LINECOUNT_MAPPED_COUNT mmap)
  set(LINECOUNT_MAPPED_COUNT_SOURCE posix/mapped_count.cpp)
else()
  set(LINECOUNT_MAPPED_COUNT none)
  set(LINECOUNT_MAPPED_COUNT_SOURCE mapped_count_none.cpp)
endif()

message(STATUS "linecount: mapped counting ${LINECOUNT_MAPPED_COUNT}")

#   page-cache queries (which pages of a file are cached, dropping them): cachestat and fadvise on
#   POSIX; none on Windows, whose files are read as ever.
if(LINECOUNT_PLATFORM STREQUAL "posix")
  set(LINECOUNT_PAGE_CACHE_SOURCE posix/page_cache.cpp)
else()
  set(LINECOUNT_PAGE_CACHE_SOURCE page_cache_none.cpp)
endif()

#   descriptor tables of the workers' own: Linux (close_range and pidfds); elsewhere every thread
#   shares the process's, and so under ThreadSanitizer, which keeps one record for each descriptor
#   number in the whole process: two threads' own descriptors of one number would look to it like
#   one descriptor closed while it is read.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
  set(LINECOUNT_DESCRIPTOR_TABLES own)
  set(LINECOUNT_DESCRIPTOR_TABLES_SOURCE posix/descriptor_tables.cpp)
else()
  set(LINECOUNT_DESCRIPTOR_TABLES shared)
  set(LINECOUNT_DESCRIPTOR_TABLES_SOURCE descriptor_tables_none.cpp)
endif()
message(STATUS "linecount: descriptor tables ${LINECOUNT_DESCRIPTOR_TABLES}")

#   line editing at the prompt: libedit where its header and library are found, loaded by its
#   shared object's name only when the program reads a terminal (the Debian package then
#   recommends libedit2; where it is not installed, lines are read as the terminal gives them);
#   none elsewhere, and on Windows, whose console edits lines itself.
option(LINECOUNT_LIBEDIT "Edit lines at the prompt with libedit when it is found" ON)
set(LINECOUNT_LINE_EDITOR none)
set(LINECOUNT_LINE_EDITOR_SOURCE line_editor_none.cpp)
# The help's paragraph on the editor's keys, which only a build with the editor has.
set(LINECOUNT_LINE_EDITING_HELP_SOURCE line_editing_help_none.cpp)
if(LINECOUNT_PLATFORM STREQUAL "posix" AND LINECOUNT_LIBEDIT)
  find_path(LIBEDIT_INCLUDE_DIR histedit.h)
  find_library(LIBEDIT_LIBRARY NAMES edit)
  if(LIBEDIT_INCLUDE_DIR AND LIBEDIT_LIBRARY)
    set(LINECOUNT_LINE_EDITOR libedit)
    set(LINECOUNT_LINE_EDITOR_SOURCE posix/line_editor.cpp)
    set(LINECOUNT_LINE_EDITING_HELP_SOURCE posix/line_editing_help.cpp)
    # The name the dynamic loader knows it by (libedit.so.2 on Debian).
    set(LIBEDIT_SONAME "")
    if(CMAKE_OBJDUMP)
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${LIBEDIT_LIBRARY} OUTPUT_VARIABLE _libedit_dump
                      ERROR_QUIET)
      if(_libedit_dump MATCHES "SONAME +([^ \n]+)")
        set(LIBEDIT_SONAME "${CMAKE_MATCH_1}")
      endif()
    endif()
    if(LIBEDIT_SONAME STREQUAL "")
      get_filename_component(LIBEDIT_SONAME ${LIBEDIT_LIBRARY} NAME)
    endif()
  endif()
endif()
message(STATUS "linecount: line editor ${LINECOUNT_LINE_EDITOR} ${LIBEDIT_SONAME}")
