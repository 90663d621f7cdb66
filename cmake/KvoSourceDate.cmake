# The date a build gives what it writes (the packages' changelog and file times, the manual
# pages' date): SOURCE_DATE_EPOCH when the environment has it, as Debian's reproducible builds
# set it, else the commit's, so two builds of one commit give the same bytes. Read when CMake
# configures the build, as the commit of --version is.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE kvo_commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(kvo_commit_date)
        set(ENV{SOURCE_DATE_EPOCH} ${kvo_commit_date})
    endif()
endif()
set(KVO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
