# kvo_embed_site(TARGET FUNCTION FOLDER FILES...): compiles the files of a web page's folder into
# TARGET. The generated <function>.h declares `std::span<const EmbeddedFile> FUNCTION()`, in
# snake case as the header's name, listing each file with its Content-Type in the order given.
set(KVO_EMBED_SITE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

function(kvo_embed_site target function folder)
    string(REGEX REPLACE "([a-z])([A-Z])" "\\1_\\2" stem "${function}")
    string(TOLOWER "${stem}" stem)
    set(KVO_SITE_FUNCTION ${function})
    set(KVO_SITE_HEADER ${stem}.h)
    file(RELATIVE_PATH KVO_SITE_SOURCE ${PROJECT_SOURCE_DIR} ${folder})
    set(KVO_SITE_FILES "")
    foreach(file IN LISTS ARGN)
        get_filename_component(extension ${file} LAST_EXT)
        if(extension STREQUAL ".html")
            set(type "text/html")
        elseif(extension STREQUAL ".css")
            set(type "text/css")
        elseif(extension STREQUAL ".js")
            set(type "text/javascript")
        else()
            message(FATAL_ERROR "kvo_embed_site: no Content-Type known for ${file}")
        endif()
        file(READ ${folder}/${file} text)
        string(FIND "${text}" ")kvo_site\"" closing)
        if(NOT closing EQUAL -1)
            message(FATAL_ERROR "kvo_embed_site: ${file} holds the string's closing delimiter")
        endif()
        string(APPEND KVO_SITE_FILES
            "        {\"${file}\", \"${type}; charset=utf-8\", R\"kvo_site(${text})kvo_site\"},\n")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder}/${file})
    endforeach()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${KVO_EMBED_SITE_TEMPLATES}/embedded_files.h.in
        ${KVO_EMBED_SITE_TEMPLATES}/embedded_files.cpp.in)
    configure_file(${KVO_EMBED_SITE_TEMPLATES}/embedded_files.h.in ${generated}/${stem}.h @ONLY)
    configure_file(${KVO_EMBED_SITE_TEMPLATES}/embedded_files.cpp.in ${generated}/${stem}.cpp
        @ONLY)
    target_sources(${target} PRIVATE ${generated}/${stem}.cpp)
    target_include_directories(${target} PRIVATE ${generated})
endfunction()
