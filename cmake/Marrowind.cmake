# Helpers shared by every folder's CMakeLists.

# marrowind_library(<name> [QT] [LINKS ...]) builds a static library from the folder's sources. A
# folder without sources yet (a subsystem still to come) is an interface library with the same
# links, so the targets above it can name it already.
function(marrowind_library name)
  cmake_parse_arguments(ARG "QT" "" "LINKS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# marrowind_test(<name> LINKS ...) builds one test program from the folder's *Test.cpp files and
# registers each test with CTest (label "single"). Each test runs in its own process; the shared
# test main points it at the build's stand-in tools and Qt's offscreen platform. The whole program
# is registered once more as <name>_whole (label "whole"): all its tests in one process, where work
# that one test leaves behind meets the next.
function(marrowind_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LINKS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${_sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} test_support GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS single)
  add_test(NAME ${name}_whole COMMAND ${name})
  set_tests_properties(${name}_whole PROPERTIES TIMEOUT 1800 LABELS whole)
endfunction()

# marrowind_add_subfolders([EXCEPT name...]) adds every sub-folder that has a CMakeLists.txt.
function(marrowind_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_child IN LISTS _children)
    get_filename_component(_name ${_child} NAME)
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt AND NOT _name IN_LIST ARG_EXCEPT)
      add_subdirectory(${_name})
    endif()
  endforeach()
endfunction()
