# Cross build for 64-bit ARM Linux (aarch64): the program of the arm64
# tarball and .deb.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LINUX_CROSS_PREFIX aarch64-linux-gnu)
set(LINUX_CROSS_EMULATOR qemu-aarch64)
set(PAIRSIFT_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
