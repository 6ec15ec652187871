# The tool's layers, lowest first. A file may include headers of its own folder and of folders
# in lower layers only: nothing runs back up, and folders of one layer stay apart.
#   base, setup   messages and the message stream, exit status, progress line; the tool's root
#   model         the run's facts and data as read from a finished run, the run-to-run diff
#   text          sizes, names and JSON as text; the text views of a run
#   collect, page, fleet, dedupe
#                 the walk, the report page, the fleet's server, acting on duplicates
#   run           one report run from start to end
#   commands      the subcommands
#   main          main.cpp
# Run as a script: cmake -DTOOL_DIR=<tools/tarnreport> -P layers.cmake; it fails listing every
# include that runs against the layers.
set(tool_layers "base setup" "model" "text" "collect page fleet dedupe" "run" "commands" "main")

if(NOT DEFINED TOOL_DIR)
    message(FATAL_ERROR "give the tool's source folder: -DTOOL_DIR=...")
endif()

set(rank 0)
foreach(layer IN LISTS tool_layers)
    separate_arguments(folders UNIX_COMMAND "${layer}")
    foreach(folder IN LISTS folders)
        set(rank_of_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE ${TOOL_DIR} ${TOOL_DIR}/*.h ${TOOL_DIR}/*.cpp)
set(offences "")
foreach(source IN LISTS sources)
    if(source MATCHES "^([^/]+)/")
        set(folder ${CMAKE_MATCH_1})
    else()
        set(folder main)
    endif()
    if(NOT DEFINED rank_of_${folder})
        list(APPEND offences "${source}: its folder ${folder}/ is in no layer (see layers.cmake)")
        continue()
    endif()
    file(STRINGS ${TOOL_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
        # Only the tool's own headers have a layer; the library's and generated ones do not.
        if(NOT header MATCHES "^([^/]+)/" OR NOT EXISTS ${TOOL_DIR}/${header})
            continue()
        endif()
        set(target ${CMAKE_MATCH_1})
        if(target STREQUAL folder OR NOT DEFINED rank_of_${target})
            continue()
        endif()
        if(NOT rank_of_${target} LESS rank_of_${folder})
            list(APPEND offences "${source} includes ${header}: ${folder}/ may not use ${target}/")
        endif()
    endforeach()
endforeach()

if(offences)
    list(JOIN offences "\n  " listed)
    message(FATAL_ERROR "includes against the tool's layers:\n  ${listed}")
endif()
message(STATUS "the tool's includes follow its layers")
