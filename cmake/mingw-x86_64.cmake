# Cross-compiles for 64-bit Windows with Debian's mingw-w64, for the hosts that cannot load a
# 32-bit DLL (a 64-bit cscript, PowerShell or Office). Use with -DKVO_TARGET=windows;
# scripts/build --windows builds this tree inside the 32-bit one.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KVO_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
