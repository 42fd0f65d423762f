# Checks the shared library: its exported functions are exactly those of the version script, and
# neither it nor any library it loads is OpenCV's video I/O or window module.
#   -DLIBRARY=<libtavlixface_jni.so> -DEXPORTS=<exports.map> -DNM=<nm for the target>
#   -DLIST_LOADED=<ldd, or a command that lists what a library loads, its words joined by |>
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

file(STRINGS ${EXPORTS} script REGEX "^ *Java_")
set(wanted "")
foreach(line IN LISTS script)
  string(REGEX REPLACE "^ *([A-Za-z0-9_]+);.*" "\\1" name "${line}")
  list(APPEND wanted ${name})
endforeach()
list(SORT wanted)
list(LENGTH wanted count)
if(NOT count EQUAL 12 OR NOT exported STREQUAL wanted)
  message(FATAL_ERROR "Exported:\n${symbols}\nexpected the ${count} functions of ${EXPORTS}")
endif()

string(REPLACE "|" ";" list_loaded "${LIST_LOADED}")
execute_process(COMMAND ${list_loaded} ${LIBRARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${LIST_LOADED} failed on ${LIBRARY}")
endif()
if(loaded MATCHES "videoio|highgui")
  message(FATAL_ERROR "The library loads video I/O or windows:\n${loaded}")
endif()
message("${count} functions exported; neither videoio nor highgui loaded")
