# Helpers shared by the directories: each program directory holds its sources and, beside them,
# unit tests named *_test.cpp that become one test executable per directory.

# quilmar_sources(<out_var> <out_tests_var>): the .cpp files of the current directory, split.
function(quilmar_sources out_src out_tests)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(src "")
  set(tests "")
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND src ${f})
    endif()
  endforeach()
  set(${out_src} ${src} PARENT_SCOPE)
  set(${out_tests} ${tests} PARENT_SCOPE)
endfunction()

# quilmar_unit_tests(<name> SOURCES <files...> LIBS <libs...> [OWN_MAIN]): tests find the trees through
# QK_TEST_SOURCE_DIR and QK_TEST_BUILD_DIR, compiled in (a list-valued test environment does not
# survive gtest_discover_tests).: a gtest executable registered with CTest.
function(quilmar_unit_tests name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QK_BUILD_TESTS OR NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE QK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QK_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # A unit test takes seconds; one that hangs (a stand-in left holding its output, say) fails by name
  # instead of stalling the whole run.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# quilmar_gcc12_no_restrict(<files...>): GCC 12 at -O2/-O3 reports -Wrestrict on std::string
# concatenation and replace inlined from libstdc++ (GCC bug 105329, fixed after 12.2): a false
# positive on overlap sizes no string can have. Silenced only for these files, only on GCC 12.
function(quilmar_gcc12_no_restrict)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
