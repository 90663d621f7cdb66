# Mardle_kvox.dll: the same module sources as on Linux, its exports by name (Mardle_kvox.def)
# and its resources. The TYPELIB resource is compiled by widl from IDL that
# cmake/KvoTypeLibIdl.cmake writes out of the ".kvo_typelib" text of the dispatch code's own
# object file, so the type library and IDispatch::Invoke read one member table.
add_library(kvo_dispatch_table OBJECT detection_dispatch.cpp)
target_link_libraries(kvo_dispatch_table PRIVATE kvo_foundation kvo_platform)

set(KVO_TYPELIB_TEXT ${CMAKE_CURRENT_BINARY_DIR}/Mardle_kvox_typelib.txt)
set(KVO_IDL ${CMAKE_CURRENT_BINARY_DIR}/Mardle_kvox.idl)
set(KVO_TLB ${CMAKE_CURRENT_BINARY_DIR}/Mardle_kvox.tlb)
add_custom_command(OUTPUT ${KVO_TLB}
    COMMAND ${CMAKE_OBJCOPY} -O binary --only-section=.kvo_typelib
        $<TARGET_OBJECTS:kvo_dispatch_table> ${KVO_TYPELIB_TEXT}
    COMMAND ${CMAKE_COMMAND} -DTEXT=${KVO_TYPELIB_TEXT} -DIDL=${KVO_IDL}
        -P ${PROJECT_SOURCE_DIR}/cmake/KvoTypeLibIdl.cmake
    COMMAND ${KVO_WIDL} -t -I ${KVO_WINE_IDL_DIR} -L ${KVO_WINE_TLB_DIR} -o ${KVO_TLB} ${KVO_IDL}
    DEPENDS kvo_dispatch_table $<TARGET_OBJECTS:kvo_dispatch_table>
        ${PROJECT_SOURCE_DIR}/cmake/KvoTypeLibIdl.cmake
    COMMENT "Type library from the dispatch member table"
    VERBATIM)

set(KVO_VERSION_TEXT
    "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, ${PROJECT_VERSION_TWEAK}")
configure_file(Mardle_kvox.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Mardle_kvox.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/Mardle_kvox.rc PROPERTIES
    OBJECT_DEPENDS "${KVO_TLB};${CMAKE_CURRENT_SOURCE_DIR}/Mardle_kvox.bmp;${CMAKE_CURRENT_SOURCE_DIR}/Mardle_kvox.manifest;${CMAKE_CURRENT_SOURCE_DIR}/Mardle_kvox_appid.rgs;${CMAKE_CURRENT_SOURCE_DIR}/Mardle_kvox_class.rgs")

list(REMOVE_ITEM KVO_MODULE_SOURCES detection_dispatch.cpp)
add_library(Mardle_kvox SHARED
    ${KVO_MODULE_SOURCES}
    $<TARGET_OBJECTS:kvo_dispatch_table>
    Mardle_kvox.def
    ${CMAKE_CURRENT_BINARY_DIR}/Mardle_kvox.rc)
set_target_properties(Mardle_kvox PROPERTIES PREFIX "" OUTPUT_NAME Mardle_kvox)
target_include_directories(Mardle_kvox PRIVATE ${KVO_GENERATED})
target_link_libraries(Mardle_kvox PRIVATE kvo_bstr_text kvo_requests kvo_foundation kvo_platform kvo_sdk)
# The exports are stdcall (as the system headers declare them); the .def names them without
# their @n decoration, which the linker resolves.
target_link_options(Mardle_kvox PRIVATE -Wl,--enable-stdcall-fixup)
kvo_sign_target(Mardle_kvox)
