# What a page's first request loads (kvo, the control module, both plug-ins) carries the C++
# runtime inside: loading and relocating libstdc++.so costs about half a millisecond a process,
# more than detection itself. Their interfaces are C exports and COM vtables, so no C++ object or
# exception crosses to another copy of the runtime. The sanitizer build keeps the shared runtime
# its instrumentation expects.
function(kvo_link_runtime_statically target)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KVO_SANITIZE)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
