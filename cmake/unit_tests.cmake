# Native unit tests: GoogleTest, with the scripted fake standing in for Windows.
if(LAUNCHER_BUILD_TESTS AND NOT WIN32)
  find_package(GTest REQUIRED)
  include(GoogleTest)

  add_library(launcher_fake_windows STATIC platform/testing/fake_windows.cpp)
  target_link_libraries(launcher_fake_windows PUBLIC launcher_core)

  # Every *_test.cpp of every source folder, except the folders that build
  # their own (those with a CMakeLists.txt: the tools) and the build trees.
  file(GLOB top_level_entries CONFIGURE_DEPENDS LIST_DIRECTORIES true
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(unit_test_globs)
  foreach(folder IN LISTS top_level_entries)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
    if(IS_DIRECTORY ${path} AND NOT EXISTS ${path}/CMakeLists.txt
       AND NOT folder STREQUAL "build" AND NOT folder MATCHES "^\\.")
      list(APPEND unit_test_globs ${path}/*_test.cpp)
    endif()
  endforeach()
  file(GLOB_RECURSE unit_test_sources CONFIGURE_DEPENDS ${unit_test_globs})
  add_executable(unit_tests ${unit_test_sources} platform/system_library.cpp
  platform/process_start.cpp)
  # Tests that check a hand-written file against the code read it from here.
  target_compile_definitions(unit_tests PRIVATE LAUNCHER_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(unit_tests PRIVATE
    launcher_fake_windows launcher_platform_posix launcher_threads GTest::gtest GTest::gtest_main
    GTest::gmock)
  gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
endif()

# Includes run one way, from app/ down to platform/.
if(NOT WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME includes_run_downward
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_includes.py
                   ${CMAKE_CURRENT_SOURCE_DIR})
  # Each generated table is what its generator writes from today's data.
  add_test(NAME generated_tables_match_their_generators
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_generated_tables.py
                   ${CMAKE_CURRENT_SOURCE_DIR})
  # Every script answers -h and --help with its usage and refuses an unknown
  # option, changing nothing (run in a throwaway copy of the tree).
  add_test(NAME scripts_answer_help_and_refuse_unknown_options
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/check_script_arguments.py
                   ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(scripts_answer_help_and_refuse_unknown_options PROPERTIES TIMEOUT 600)
endif()
