# What `cmake --install` puts where, in three components that become the Debian packages: kvo
# (the host, the control module, the plug-ins, the bridge host and its extension), kvo-service
# and kvo-plugin-dev. The programs find the rest relative to their own folder
# (platform/base/install_layout.h), so the same files work in any prefix.
include(GNUInstallDirs)

set(KVO_INSTALL_LIBDIR lib/kvo)
set(KVO_INSTALL_SHAREDIR ${CMAKE_INSTALL_DATADIR}/kvo)

# kvo_install_system_file(FILE DIR COMPONENT): a file the system reads from the root's own folder
# (etc/..., lib/systemd/...) rather than the prefix's: DIR below the root for an installation in
# /usr, as the packages are, and below the prefix otherwise. Decided when installing, since
# `cmake --install --prefix` may name another prefix than the one configured.
set(kvo_set_root_code "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(kvo_root \"\")
    else()
        set(kvo_root \"\${CMAKE_INSTALL_PREFIX}\")
    endif()")
function(kvo_install_system_file file dir component)
    install(CODE "${kvo_set_root_code}
        file(INSTALL \"${file}\" DESTINATION \"\${kvo_root}/${dir}\")
    " COMPONENT ${component})
endfunction()

install(TARGETS kvo kvo-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kvo)
install(TARGETS Mardle_kvox kvo_detection kvo_analysis_plugin
    LIBRARY DESTINATION ${KVO_INSTALL_LIBDIR} COMPONENT kvo)
foreach(folder IN ITEMS bridge-extension bridge-extension-firefox)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/share/kvo/${folder}/
        DESTINATION ${KVO_INSTALL_SHAREDIR}/${folder} COMPONENT kvo)
endforeach()
# An installation in /usr is the machine's own: the installed kvo makes the bridge known to
# Chromium and Firefox for every user (host manifests in /etc/chromium and /usr/lib/mozilla, the
# extension linked where each browser loads it). Elsewhere `kvo bridge install` does it when asked.
install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        execute_process(
            COMMAND "$ENV{DESTDIR}/usr/bin/kvo" bridge install --system --browser all
                --root "$ENV{DESTDIR}/"
            OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endif()
]] COMPONENT kvo)

install(TARGETS kvo-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kvo-service)
# The commented default configuration, written from the option table so every option is in it.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/service/kvo-service.conf
    COMMAND kvo_service_conf ${PROJECT_BINARY_DIR}/service/kvo-service.conf
    DEPENDS kvo_service_conf)
add_custom_target(kvo_service_default_conf ALL
    DEPENDS ${PROJECT_BINARY_DIR}/service/kvo-service.conf)
kvo_install_system_file(${PROJECT_BINARY_DIR}/service/kvo-service.conf etc/kvo kvo-service)
kvo_install_system_file(${PROJECT_SOURCE_DIR}/packaging/kvo-service/logrotate.d/kvo-service
    etc/logrotate.d kvo-service)
# The unit names its program as the packages install it; another prefix gets its own path. Each
# installation writes its copy into a folder of its own, so installations running side by side
# (the install test and scripts/package) never read one another's half-written file.
install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/service/systemd/kvo-service.service\" kvo_unit)
    string(REPLACE \"=/usr/bin/\" \"=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\" kvo_unit
        \"\${kvo_unit}\")
    string(RANDOM LENGTH 16 kvo_unit_tag)
    set(kvo_unit_dir \"${PROJECT_BINARY_DIR}/service/unit-\${kvo_unit_tag}\")
    file(WRITE \"\${kvo_unit_dir}/kvo-service.service\" \"\${kvo_unit}\")
    ${kvo_set_root_code}
    file(INSTALL \"\${kvo_unit_dir}/kvo-service.service\"
        DESTINATION \"\${kvo_root}/lib/systemd/system\")
    file(REMOVE_RECURSE \"\${kvo_unit_dir}\")
" COMPONENT kvo-service)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/include/kvo
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT kvo-plugin-dev)
# The SDK is headers only, so its pkg-config file is the same on every architecture.
configure_file(${PROJECT_SOURCE_DIR}/sdk/kvo-plugin.pc.in ${PROJECT_BINARY_DIR}/sdk/kvo-plugin.pc
    @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdk/kvo-plugin.pc
    DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig COMPONENT kvo-plugin-dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/docs/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvo-plugin-dev COMPONENT kvo-plugin-dev)

# Everything the install rules take from the build, so scripts/package builds only that.
add_custom_target(kvo_installables DEPENDS kvo kvo-bridge kvo-service Mardle_kvox kvo_detection
    kvo_analysis_plugin kvo_service_default_conf)
# The manual pages exist only where scdoc is installed (docs/man/CMakeLists.txt).
if(TARGET kvo_man_pages)
    add_dependencies(kvo_installables kvo_man_pages)
endif()
