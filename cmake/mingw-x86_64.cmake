# Cross build for 64-bit Windows (x64): the same sources and platform file
# as the 32-bit program, built for x86-64 as a PE32+ console program.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
