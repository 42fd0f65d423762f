# Build helpers: one line adds a module or its tests.
#
# A module is one OBJECT library made of every .cpp below modules/<name>/. The shared library and
# the test programs link the objects themselves, never a static archive, so that the archive's class
# registrations, which live in files nothing else references, are always linked.

# tavlix_module(<name> [DEPENDS <module>...] [LIBS <library>...])
function(tavlix_module name)
  cmake_parse_arguments(M "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/modules/${name}/*.cpp)
  set(target tavlix_${name})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/modules)
  set(closure ${target})
  foreach(dep IN LISTS M_DEPENDS)
    target_link_libraries(${target} PUBLIC tavlix_${dep})
    get_property(dep_closure GLOBAL PROPERTY TAVLIX_CLOSURE_${dep})
    list(APPEND closure ${dep_closure})
  endforeach()
  target_link_libraries(${target} PUBLIC ${M_LIBS})
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY TAVLIX_CLOSURE_${name} ${closure})
endfunction()

# tavlix_link_module(<target> <module>): links the objects of <module> and of everything it uses.
function(tavlix_link_module target name)
  get_property(closure GLOBAL PROPERTY TAVLIX_CLOSURE_${name})
  target_link_libraries(${target} PRIVATE ${closure})
endfunction()

# tavlix_tests(<module>): one test program from every *_test.cpp below tests/<module>/.
function(tavlix_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${name}_tests)
  add_executable(${target} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  tavlix_link_module(${target} ${name})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    TAVLIX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:max_allocation_size_mb=256")
endfunction()

# tavlix_java_command(<variable>): sets <variable> to the command that runs the target's Java: the
# build machine's java, or in a cross build the target's own (TAVLIX_TARGET_JAVA) under the
# emulator, with the options TAVLIX_TARGET_JAVA_OPTIONS. It is empty for a cross build without
# either, which then has no JVM tests.
set(TAVLIX_TARGET_JAVA "" CACHE FILEPATH "The target's java program, for the tests of a cross build")
set(TAVLIX_TARGET_JAVA_OPTIONS "" CACHE STRING "Options of the target's java, a list")
function(tavlix_java_command variable)
  set(command ${Java_JAVA_EXECUTABLE})
  if(CMAKE_CROSSCOMPILING)
    set(command "")
    if(TAVLIX_TARGET_JAVA AND CMAKE_CROSSCOMPILING_EMULATOR)
      set(command ${CMAKE_CROSSCOMPILING_EMULATOR} ${TAVLIX_TARGET_JAVA}
          ${TAVLIX_TARGET_JAVA_OPTIONS})
    endif()
  endif()
  set(${variable} ${command} PARENT_SCOPE)
endfunction()
