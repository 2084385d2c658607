# The version that the build carries has its section in CHANGELOG.md, and every section names a
# version once: a version bumped without its changes written down fails here.
#   cmake -DCHANGELOG=<file> -DVERSION=<x.y.z> -P check_changelog.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${CHANGELOG}" headings REGEX "^## ")
set(seen "")
set(found OFF)
foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^## ([^ ]+).*" "\\1" name "${heading}")
    if(name IN_LIST seen)
        message(FATAL_ERROR "CHANGELOG.md has two sections for ${name}")
    endif()
    list(APPEND seen "${name}")
    if(name STREQUAL VERSION)
        set(found ON)
    endif()
endforeach()
if(NOT found)
    message(FATAL_ERROR "CHANGELOG.md has no section \"## ${VERSION}\" for the version of "
                        "tandrel/version.h")
endif()
