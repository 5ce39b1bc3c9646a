# Cross build for IBM Z Linux (s390x), big-endian: built and tested under
# qemu-s390x so that a byte order fault shows, never shipped.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LINUX_CROSS_PREFIX s390x-linux-gnu)
set(LINUX_CROSS_EMULATOR qemu-s390x)
set(PAIRSIFT_DEB_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
