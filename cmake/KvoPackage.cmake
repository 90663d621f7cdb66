# The Debian packages, one per install component (cmake/KvoInstall.cmake), made by CPack from the
# same install rules `cmake --install` uses, so the packages and a hand install cannot drift
# apart. Runtime dependencies come from dpkg-shlibdeps. scripts/package runs it.
set(KVO_PACKAGES kvo kvo-service kvo-plugin-dev)
set(KVO_DEBIAN_VERSION ${PROJECT_VERSION}-1)
set(KVO_MAINTAINER "kvo developers <kvo@kelvora.example>")

# CPack's run gives every file in the archives the build's date (cmake/KvoSourceDate.cmake).
if(KVO_SOURCE_DATE_EPOCH)
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/cpack_dates.cmake
        "set(ENV{SOURCE_DATE_EPOCH} ${KVO_SOURCE_DATE_EPOCH})\n")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack_dates.cmake)
endif()

# Every package carries its copyright file and a changelog, compressed as Debian's tools do.
string(TIMESTAMP kvo_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(kvo_doc_dir ${PROJECT_BINARY_DIR}/packaging)
file(WRITE ${kvo_doc_dir}/changelog.Debian
    "kvo (${KVO_DEBIAN_VERSION}) unstable; urgency=medium\n\n"
    "  * Built from the kvo source tree.\n\n"
    " -- ${KVO_MAINTAINER}  ${kvo_changelog_date}\n")
add_custom_command(OUTPUT ${kvo_doc_dir}/changelog.Debian.gz
    COMMAND gzip -9nfk ${kvo_doc_dir}/changelog.Debian
    DEPENDS ${kvo_doc_dir}/changelog.Debian)
add_custom_target(kvo_package_changelog ALL DEPENDS ${kvo_doc_dir}/changelog.Debian.gz)
add_dependencies(kvo_installables kvo_package_changelog)
foreach(package IN LISTS KVO_PACKAGES)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${kvo_doc_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()
# What lintian says of the kvo package that is meant so, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kvo/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kvo COMPONENT kvo)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KVO_PACKAGES})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME kvo)
set(CPACK_PACKAGE_VERSION ${KVO_DEBIAN_VERSION})
set(CPACK_PACKAGE_CONTACT ${KVO_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kelvora.example/kvo")
# The programs and libraries are stripped. A build with debug information gives the packages
# with programs a -dbgsym package (.ddeb) of what was stripped, found by build id, as Debian's
# archive does: CPack then splits and strips them itself, so it must find them unstripped.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_DEBIAN_KVO_DEBUGINFO_PACKAGE ON)
    set(CPACK_DEBIAN_KVO-SERVICE_DEBUGINFO_PACKAGE ON)
else()
    set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_COMPONENT_KVO_DESCRIPTION
    "describes this computer and tests it against software requirements
kvo is a scriptable control that describes the machine it runs on and tests
it against the requirements of a piece of software. This package holds the
command-line host kvo, the control module, the detection and analysis
plug-ins, and the browser bridge (the native messaging host kvo-bridge and
its Chromium and Firefox extension).")
set(CPACK_DEBIAN_KVO_PACKAGE_NAME kvo)
set(CPACK_DEBIAN_KVO_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_KVO_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/kvo/conffiles)

set(CPACK_COMPONENT_KVO-SERVICE_DESCRIPTION
    "web service for the kvo control
kvo-service serves the kvo control its configuration document, the signed
setup programs that install the plug-ins, and the SOAP operations that score
a machine's parts, hand out a test's requirements and store the reports the
control sends. It runs as the systemd service kvo-service.service.")
set(CPACK_DEBIAN_KVO-SERVICE_PACKAGE_NAME kvo-service)
set(CPACK_DEBIAN_KVO-SERVICE_PACKAGE_SECTION net)
# The setup programs it serves carry the plug-ins of the kvo package.
set(CPACK_DEBIAN_KVO-SERVICE_PACKAGE_DEPENDS "kvo (= ${KVO_DEBIAN_VERSION})")
# Its completion file needs bash's completion to be of use.
set(CPACK_DEBIAN_KVO-SERVICE_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_KVO-SERVICE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/kvo-service/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/kvo-service/postinst
    ${PROJECT_SOURCE_DIR}/packaging/kvo-service/prerm
    ${PROJECT_SOURCE_DIR}/packaging/kvo-service/postrm)
set(CPACK_DEBIAN_KVO-SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENT_KVO-PLUGIN-DEV_DESCRIPTION
    "SDK for kvo detection and analysis plug-ins
The C headers a kvo plug-in is written against (its exports, the version
stamp and the value vocabulary), a pkg-config file kvo-plugin and the
documents of the detection records and the requirements format.")
set(CPACK_DEBIAN_KVO-PLUGIN-DEV_PACKAGE_NAME kvo-plugin-dev)
set(CPACK_DEBIAN_KVO-PLUGIN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_KVO-PLUGIN-DEV_PACKAGE_ARCHITECTURE all)

include(CPack)
