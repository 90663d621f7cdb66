# The Windows build (-DKVO_TARGET=windows with cmake/mingw-i686.cmake or cmake/mingw-x86_64.cmake):
# the control module Mardle_kvox.dll, the analysis and detection plug-in DLLs, the setup program
# and the programs its tests run under Wine. Mini-XML and libsodium come from scripts/windows-deps;
# tools, service, Linux plug-ins, benches and fuzzers are not part of it. scripts/build --windows
# makes the 32-bit tree and, inside it, the 64-bit one (KVO_WINDOWS_PART=x64), whose programs land
# in the 32-bit tree's bin/x64; the Wine tests of the 32-bit tree run both.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "KVO_TARGET=windows needs -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake")
endif()
set(KVO_WINDOWS_DEPS ${PROJECT_BINARY_DIR}/deps/${KVO_MINGW_TRIPLET} CACHE PATH
    "Where scripts/windows-deps installed Mini-XML and libsodium")
set(KVO_WINDOWS_PART "" CACHE STRING "x64 for the 64-bit tree inside the 32-bit one, else empty")
set(KVO_WINDOWS_BIN_DIR "" CACHE PATH "Where the programs and DLLs go (empty: bin of this tree)")
if(KVO_WINDOWS_BIN_DIR)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KVO_WINDOWS_BIN_DIR})
endif()

enable_language(RC)
# widl's IDL headers and the standard OLE type library come with Wine's packages.
set(KVO_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's IDL files (libwine-dev)")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(KVO_WINE_TLB_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH
        "stdole2.tlb (wine64)")
else()
    set(KVO_WINE_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH
        "stdole2.tlb (wine32)")
endif()

# Every program and DLL carries its C++ runtime, so it imports only system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# What is shipped carries no symbols: every Windows setup download carries the DLL.
add_link_options($<$<CONFIG:Release>:-s>)

# Authenticode signatures on what is shipped (the DLLs, the setup program, the MSI), made with
# osslsigncode from KVO_SIGNING_CERT and KVO_SIGNING_KEY (PEM). Without them the build makes a
# certificate of its own once, in KVO_SIGNING_DIR, that the tests verify against; a release
# passes the real ones.
find_program(KVO_OSSLSIGNCODE osslsigncode REQUIRED)
set(KVO_SIGNING_DIR ${PROJECT_BINARY_DIR}/signing CACHE PATH "Where the build's own certificate is")
set(KVO_SIGNING_CERT ${KVO_SIGNING_DIR}/cert.pem CACHE FILEPATH "Code-signing certificate (PEM)")
set(KVO_SIGNING_KEY ${KVO_SIGNING_DIR}/key.pem CACHE FILEPATH "Its private key (PEM)")
if(NOT EXISTS ${KVO_SIGNING_CERT})
    find_program(KVO_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY ${KVO_SIGNING_DIR})
    execute_process(
        COMMAND ${KVO_OPENSSL} req -x509 -newkey rsa:3072 -nodes -days 3650
            -subj "/CN=Kelvora build signing" -addext "extendedKeyUsage=codeSigning"
            -keyout ${KVO_SIGNING_KEY} -out ${KVO_SIGNING_CERT}
        RESULT_VARIABLE signing_made OUTPUT_QUIET ERROR_QUIET)
    if(NOT signing_made EQUAL 0)
        message(FATAL_ERROR "openssl could not make the build's signing certificate")
    endif()
endif()
# Signs a target's file in place after each link, from the folder that makes the target.
set(KVO_SIGN ${KVO_OSSLSIGNCODE} sign -certs ${KVO_SIGNING_CERT} -key ${KVO_SIGNING_KEY}
    -n Kelvora -h sha256)
function(kvo_sign_target target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${KVO_SIGN} -in $<TARGET_FILE:${target}> -out $<TARGET_FILE:${target}>.signed
        COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.signed $<TARGET_FILE:${target}>
        VERBATIM)
endfunction()
# So the targets that ask for a static runtime on Linux have what they ask for here already.
function(kvo_link_runtime_statically target)
endfunction()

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

# A plug-in DLL's VERSIONINFO, written from the KVO_FILE_VERSION("1, 0, 0, 1") line of its source,
# which on Linux stamps the ELF section the control reads instead.
function(kvo_windows_version_resource target source)
    file(STRINGS ${source} stamp REGEX "^KVO_FILE_VERSION\\(\"[^\"]+\"\\)")
    string(REGEX REPLACE "^KVO_FILE_VERSION\\(\"([^\"]+)\"\\).*" "\\1" KVO_STAMP_VERSION "${stamp}")
    string(REGEX REPLACE "[ ]+" "" numbers "${KVO_STAMP_VERSION}")
    string(REGEX REPLACE "[,.]" ";" numbers "${numbers}")
    list(LENGTH numbers count)
    if(NOT count EQUAL 4)
        message(FATAL_ERROR "${source}: no KVO_FILE_VERSION with four numbers")
    endif()
    list(JOIN numbers "," KVO_RC_VERSION)
    get_target_property(KVO_RC_NAME ${target} OUTPUT_NAME)
    if(NOT KVO_RC_NAME)
        set(KVO_RC_NAME ${target})
    endif()
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "prefix-NOTFOUND")
        set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    set(KVO_RC_NAME "${prefix}${KVO_RC_NAME}.dll")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/plugin_version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

# The 32-bit tree builds the 64-bit one first, so one build makes both.
set(KVO_WINDOWS_X64_TREE "" CACHE PATH "The 64-bit tree the 32-bit one builds (scripts/build)")
if(KVO_WINDOWS_X64_TREE)
    add_custom_target(kvo_windows_x64 ALL
        COMMAND ${CMAKE_COMMAND} --build ${KVO_WINDOWS_X64_TREE}
        COMMENT "The 64-bit tree"
        USES_TERMINAL)
endif()

enable_testing()
add_subdirectory(platform/windows)
add_subdirectory(sdk)
add_subdirectory(lib)
add_subdirectory(src)
add_subdirectory(addons/analysis)
kvo_windows_version_resource(kvo_analysis_plugin
    ${PROJECT_SOURCE_DIR}/addons/analysis/analysis_plugin.cpp)
add_subdirectory(addons/detection)
kvo_windows_version_resource(kvo_detection
    ${PROJECT_SOURCE_DIR}/addons/detection/detection_plugin.cpp)
add_subdirectory(tools/kvo-setup)
if(KVO_WINDOWS_X64_TREE)
    add_subdirectory(packaging/windows)
endif()
if(NOT KVO_WINDOWS_PART STREQUAL "x64")
    add_subdirectory(tests/windows)
endif()
