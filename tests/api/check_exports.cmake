# The dynamic symbols that libtandrel.so defines, demangled and sorted, against the list kept in
# the tree: a change of the interface, meant or not, shows here as the lines that differ.
#   NM  the nm to use;  LIBRARY  the shared library;  EXPECTED  the list
#   UPDATE  set to ON to write the list from the library instead
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line ${lines})
    # "address type name": the name alone, as the address and the letter vary with the build.
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        list(APPEND found "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT found)
list(JOIN found "\n" found_text)
if(UPDATE)
    file(WRITE ${EXPECTED} "${found_text}\n")
    return()
endif()
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(added ${found})
list(REMOVE_ITEM added ${expected})
list(LENGTH found found_count)
list(LENGTH expected expected_count)
if(missing OR added OR NOT found_count EQUAL expected_count)
    list(JOIN missing "\n  " missing_text)
    list(JOIN added "\n  " added_text)
    message(FATAL_ERROR "the exported symbols are not ${EXPECTED} (${found_count} found, "
                        "${expected_count} listed)\nmissing:\n  ${missing_text}\n"
                        "not listed:\n  ${added_text}\nrun with -DUPDATE=ON to take the library's "
                        "list when the change is meant")
endif()
message(STATUS "${found_count} exported symbols, as listed")
