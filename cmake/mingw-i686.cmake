# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (posix thread model, whose libstdc++
# has std::mutex and std::thread). Use with -DKVO_TARGET=windows; scripts/build --windows does.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVO_MINGW_TRIPLET i686-w64-mingw32)

set(CMAKE_C_COMPILER ${KVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVO_MINGW_TRIPLET}-windres)
find_program(KVO_WIDL NAMES ${KVO_MINGW_TRIPLET}-widl widl REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
