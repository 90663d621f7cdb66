# The Windows build (-DKVO_TARGET=windows with cmake/mingw-i686.cmake): the control module
# Mardle_kvox.dll, the analysis plug-in DLL and the programs its tests run under Wine. Mini-XML and
# libsodium come from scripts/windows-deps; tools, service, Linux plug-ins, benches and fuzzers
# are not part of it.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "KVO_TARGET=windows needs -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake")
endif()
set(KVO_WINDOWS_DEPS ${PROJECT_BINARY_DIR}/deps/i686-w64-mingw32 CACHE PATH
    "Where scripts/windows-deps installed Mini-XML and libsodium")

enable_language(RC)
# widl's IDL headers and the standard OLE type library come with Wine's packages.
set(KVO_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's IDL files (libwine-dev)")
set(KVO_WINE_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "stdole2.tlb (wine32)")

# Every program and DLL carries its C++ runtime, so it imports only system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

function(kvo_windows_dependency target library)
    set(KVO_${target}_LIBRARY ${KVO_WINDOWS_DEPS}/lib/${library})
    if(NOT EXISTS ${KVO_${target}_LIBRARY})
        message(FATAL_ERROR "${KVO_${target}_LIBRARY} is missing: run scripts/windows-deps")
    endif()
    add_library(PkgConfig::${target} STATIC IMPORTED)
    set_target_properties(PkgConfig::${target} PROPERTIES
        IMPORTED_LOCATION ${KVO_${target}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${KVO_WINDOWS_DEPS}/include
        INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()
kvo_windows_dependency(MXML libmxml.a)
kvo_windows_dependency(SODIUM libsodium.a SODIUM_STATIC)

# Boost's header-only parts are the same on every target: Debian's headers, seen alone through a
# folder of their own so the cross compiler never sees the rest of /usr/include.
set(KVO_BOOST_INCLUDE ${PROJECT_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${KVO_BOOST_INCLUDE})
file(CREATE_LINK /usr/include/boost ${KVO_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KVO_BOOST_INCLUDE})

enable_testing()
add_subdirectory(platform/windows)
add_subdirectory(sdk)
add_subdirectory(src)
add_subdirectory(addons/analysis)
add_subdirectory(tests/windows)
