# What the Linux cross builds share, with Debian's cross compilers
# (g++-aarch64-linux-gnu, g++-s390x-linux-gnu); the toolchain file that
# includes it sets CMAKE_SYSTEM_PROCESSOR, LINUX_CROSS_PREFIX,
# LINUX_CROSS_EMULATOR and PAIRSIFT_DEB_ARCHITECTURE first. The programs are
# linked statically, so that they run under qemu-user with no sysroot.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${LINUX_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${LINUX_CROSS_PREFIX}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_run and anything else that runs a built program goes through qemu.
find_program(CMAKE_CROSSCOMPILING_EMULATOR NAMES ${LINUX_CROSS_EMULATOR})

# A program that runs under qemu-user with no sysroot must be static.
set(PAIRSIFT_STATIC ON CACHE BOOL "Link the programs statically")
