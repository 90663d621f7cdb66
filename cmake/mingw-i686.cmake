# Cross-compiles for 32-bit Windows with Debian's mingw-w64. Use with -DKVO_TARGET=windows;
# scripts/build --windows does.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
