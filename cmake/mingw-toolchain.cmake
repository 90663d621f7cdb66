# What both mingw-w64 toolchain files share once they named KVO_MINGW_TRIPLET: Debian's posix
# thread model compilers (whose libstdc++ has std::mutex and std::thread), windres, widl and the
# target's own root for libraries and headers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVO_MINGW_TRIPLET}-windres)
find_program(KVO_WIDL NAMES ${KVO_MINGW_TRIPLET}-widl widl REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
