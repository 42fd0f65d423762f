# The sample data directory, assembled into ${CMAKE_BINARY_DIR}/data: everything that the
# repository's data/ holds, plus the Haar cascades that its face-detector and landmark
# configurations name, in the old layout converted by Cascades.cmake (no cascade is committed).
# The configurations name their files relative to their own folder, so the assembled folder works
# wherever it is copied.
#
#   data/<version>/tracker/      detector and landmark configurations; the cascades land here
#   data/<version>/raw, postprocess, emotion, aliases    the metric configurations
#
# The folder is rebuilt whenever a file below data/ or a converted cascade changes.

set(TAVLIX_SAMPLE_DATA_DIR ${CMAKE_BINARY_DIR}/data)
set(TAVLIX_SAMPLE_VERSION production_config)
set(TAVLIX_SAMPLE_CASCADES haarcascade_frontalface_alt.xml haarcascade_frontalface_alt2.xml)

file(GLOB_RECURSE sample_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*)
set(sample_cascades "")
if(TAVLIX_OPENCV_CASCADE_DIR)
  foreach(name IN LISTS TAVLIX_SAMPLE_CASCADES)
    list(APPEND sample_cascades ${TAVLIX_CASCADE_DIR}/${name})
  endforeach()
endif()

# What the engine loads by default; without it the folder is assembled all the same, but an app
# that uses the default names cannot initialise from it.
foreach(name facedet_0.1 multi_quorvel0.83)
  set(config ${PROJECT_SOURCE_DIR}/data/${TAVLIX_SAMPLE_VERSION}/tracker/${name})
  if(NOT EXISTS ${config}.json AND NOT EXISTS ${config}.conf)
    message(STATUS "Sample data: data/${TAVLIX_SAMPLE_VERSION}/tracker/ has no ${name}.json or "
                   "${name}.conf; the assembled folder cannot initialise the engine with the "
                   "default names")
  endif()
endforeach()

set(stamp ${CMAKE_BINARY_DIR}/CMakeFiles/tavlix_sample_data.stamp)
string(REPLACE ";" "|" cascade_list "${sample_cascades}")
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/data -DDESTINATION=${TAVLIX_SAMPLE_DATA_DIR}
          -DTRACKER=${TAVLIX_SAMPLE_VERSION}/tracker "-DCASCADES=${cascade_list}"
          -P ${CMAKE_CURRENT_LIST_DIR}/assemble_data.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${sample_files} ${sample_cascades} ${CMAKE_CURRENT_LIST_DIR}/assemble_data.cmake
  COMMENT "Assembling the sample data directory"
  VERBATIM)
add_custom_target(tavlix_sample_data ALL DEPENDS ${stamp})
add_dependencies(tavlix_sample_data tavlix_cascades)
