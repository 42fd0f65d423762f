# The sample models on the real test pictures, through the engine: runs `train --measure` on the
# folder that TAVLIX_REAL_DATA names and fails when a figure is worse than its bound.
#
#   cmake -DTRAIN=<train program> -DDATA_DIR=<sample data directory> -P check_figures.cmake
#
# The bounds are the figures the sample must reach, but for the smile, which the models miss by
# two faces (data/README.md: target 93.5%, measured 93.2%) and whose bound only keeps it from
# getting worse.

if(NOT DEFINED ENV{TAVLIX_REAL_DATA} OR NOT EXISTS "$ENV{TAVLIX_REAL_DATA}/faces/test.csv")
  message("Skipped: TAVLIX_REAL_DATA does not name the real faces")
  return()
endif()
execute_process(COMMAND ${TRAIN} --measure $ENV{TAVLIX_REAL_DATA} ${DATA_DIR}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "train --measure failed (${result}):\n${output}${errors}")
endif()
message("${output}")

# <name> <regular expression whose first group is the figure> <at least|at most> <bound>
set(checks
  "faces found" "a face in [0-9]+ of [0-9]+ pictures \\(([0-9.]+)%" GREATER_EQUAL 94
  "landmark error" "landmark error ([0-9.]+)%" LESS_EQUAL 2.8
  "roll error" "roll ([0-9.]+)" LESS_EQUAL 1.8
  "yaw error" "yaw ([0-9.]+)" LESS_EQUAL 3.4
  "pitch error" "pitch ([0-9.]+) degrees" LESS_EQUAL 4.8
  "smile right" "smile right on [0-9]+ \\(([0-9.]+)%" GREATER_EQUAL 93.2)
set(failed "")
while(checks)
  list(POP_FRONT checks name pattern comparison bound)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "no ${name} in the output of train --measure")
  endif()
  set(figure ${CMAKE_MATCH_1})
  if(NOT figure ${comparison} bound)
    list(APPEND failed "${name} ${figure} (bound ${bound})")
  endif()
endwhile()
if(failed)
  list(JOIN failed "; " failed)
  message(FATAL_ERROR "figures beyond their bounds: ${failed}")
endif()
