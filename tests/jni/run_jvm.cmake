# Runs one group of TavlixFaceJNITest under -Xcheck:jni. Fails on a non-zero exit, on any warning
# or error of the JNI checks, and when one of the EXPECTED log lines is missing.
#   -DJAVA= -DCLASSES= -DLIBRARY_DIR= -DGROUP= [-DPRELOAD=<sanitizer runtime>] [-DEXPECTED=<line|line...>]
#   [-DARGUMENTS=<argument|argument...>] [-DCOPY_FROM=<folder> -DCOPY_TO=<folder>]
# JAVA may be an emulator, its arguments and the target's java, joined by |. COPY_TO is made afresh
# as a copy of COPY_FROM's contents before the JVM starts.
if(COPY_FROM)
  file(REMOVE_RECURSE ${COPY_TO})
  file(COPY ${COPY_FROM}/ DESTINATION ${COPY_TO})
endif()
if(PRELOAD)
  set(ENV{LD_PRELOAD} ${PRELOAD})
  set(ENV{ASAN_OPTIONS} "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:use_sigaltstack=0")
endif()
string(REPLACE "|" ";" java "${JAVA}")
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
execute_process(
  COMMAND ${java} -Xcheck:jni -Djava.library.path=${LIBRARY_DIR} -cp ${CLASSES}
          TavlixFaceJNITest ${GROUP} ${arguments}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT 240)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The JVM ended with ${result}")
endif()
if(output MATCHES "WARNING|FATAL ERROR")
  message(FATAL_ERROR "The JNI checks reported a problem")
endif()
string(REPLACE "|" ";" expected "${EXPECTED}")
foreach(line IN LISTS expected)
  string(FIND "${output}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "Not logged: ${line}")
  endif()
endforeach()
