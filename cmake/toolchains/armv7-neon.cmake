# 32-bit ARM, armv7-a with NEON, glibc with hard-float calls: the GNU cross compiler against a
# sysroot of the target's libraries, named by the environment variable ARM_SYSROOT (scripts/test-arm
# makes one). The tests run under qemu's user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
if(NOT DEFINED ENV{ARM_SYSROOT})
  message(FATAL_ERROR "Set ARM_SYSROOT to the folder of the target's libraries")
endif()
set(CMAKE_SYSROOT $ENV{ARM_SYSROOT})
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# -Wno-psabi: GCC's note that the passing of some structures changed in GCC 7 would be an error.
# 64-bit file offsets: without them readdir fails with EOVERFLOW on file systems with 64-bit inodes.
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -Wno-psabi -D_FILE_OFFSET_BITS=64")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${CMAKE_SYSROOT})
