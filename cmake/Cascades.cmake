# Haar cascades for the tests, in the old per-node layout that the engine's own evaluator reads.
#
# The data package installs its cascades only in the newer layout; at build time convert_cascade
# rewrites the ones listed here into ${TAVLIX_CASCADE_DIR}. No cascade is kept in the repository.
# A test program that reads them depends on the conversion through tavlix_use_cascades(), which
# also tells it where both layouts are:
#   TAVLIX_CASCADE_DIR           the converted files, under their installed names
#   TAVLIX_OPENCV_CASCADE_DIR    the installed files

find_path(TAVLIX_OPENCV_CASCADE_DIR haarcascade_frontalface_alt.xml
          HINTS ${OpenCV_INSTALL_PATH}
          PATH_SUFFIXES share/opencv4/haarcascades share/opencv/haarcascades
          DOC "Folder of the installed Haar cascades (package opencv-data)")
set(TAVLIX_CASCADE_DIR ${CMAKE_BINARY_DIR}/cascades)

add_executable(tavlix_convert_cascade ${CMAKE_CURRENT_LIST_DIR}/convert_cascade.cpp)
target_link_libraries(tavlix_convert_cascade PRIVATE opencv_core)
add_custom_target(tavlix_cascades ALL)

# tavlix_convert_cascade(<installed file name> [converter options...])
# A cross build can run the converter only through an emulator.
function(tavlix_convert_cascade name)
  if(NOT TAVLIX_OPENCV_CASCADE_DIR OR (CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR))
    return()
  endif()
  set(in ${TAVLIX_OPENCV_CASCADE_DIR}/${name})
  set(out ${TAVLIX_CASCADE_DIR}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVLIX_CASCADE_DIR}
    COMMAND tavlix_convert_cascade ${in} ${out} ${ARGN}
    DEPENDS tavlix_convert_cascade ${in}
    COMMENT "Converting ${name} to the old cascade layout"
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} id)
  add_custom_target(tavlix_cascade_${id} DEPENDS ${out})
  add_dependencies(tavlix_cascades tavlix_cascade_${id})
endfunction()

# tavlix_use_cascades(<target>): <target> is built after the conversions and knows both folders.
function(tavlix_use_cascades target)
  add_dependencies(${target} tavlix_cascades)
  target_compile_definitions(${target} PRIVATE
    TAVLIX_CASCADE_DIR="${TAVLIX_CASCADE_DIR}"
    TAVLIX_OPENCV_CASCADE_DIR="${TAVLIX_OPENCV_CASCADE_DIR}")
endfunction()

if(NOT TAVLIX_OPENCV_CASCADE_DIR)
  message(WARNING "The installed Haar cascades (package opencv-data) were not found: "
                  "the tests that read cascades will fail.")
endif()

tavlix_convert_cascade(haarcascade_frontalface_alt.xml)
tavlix_convert_cascade(haarcascade_frontalface_alt2.xml)
# The newer layout has no tree of stages, and this cascade is one: from stage 6 to 40 each stage
# hangs from the one two before it, and stage 6 is tried when stage 5 fails.
tavlix_convert_cascade(haarcascade_frontalface_alt_tree.xml --parent 6-40:2 --next 5:6)
tavlix_convert_cascade(haarcascade_eye_tree_eyeglasses.xml)
tavlix_convert_cascade(haarcascade_smile.xml)

foreach(tests cvext_tests mapper_tests sdk_tests)
  if(TARGET ${tests})
    tavlix_use_cascades(${tests})
  endif()
endforeach()
