# The Windows services the control calls: one folder platform/NAME/ each, implemented on Linux,
# and the system libraries that stand for it in the Windows build (platform/windows/). Both builds
# read this one list; a service is added here once.
set(KVO_PLATFORM_SERVICES)
macro(kvo_platform_service name)
    list(APPEND KVO_PLATFORM_SERVICES ${name})
    set(KVO_PLATFORM_${name}_WINDOWS_LIBRARIES ${ARGN})
endmacro()

kvo_platform_service(base)
kvo_platform_service(registry advapi32)
kvo_platform_service(debug kernel32)
kvo_platform_service(guid ole32)
kvo_platform_service(codepage kernel32)
kvo_platform_service(inet wininet)
kvo_platform_service(dl kernel32)
kvo_platform_service(version version)
kvo_platform_service(process shell32 kernel32)
kvo_platform_service(com oleaut32 ole32 uuid)
