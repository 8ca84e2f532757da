# Every immediate sub-folder of a tests/ folder becomes one GoogleTest program
# named <prefix>_<folder>; files directly in tests/ form <prefix>_tests.
function(tv_add_test_dirs prefix testsdir)
  if(NOT TV_BUILD_TESTS)
    return()
  endif()
  set(libs ${ARGN})
  file(GLOB top_sources CONFIGURE_DEPENDS ${testsdir}/*.cpp)
  if(top_sources)
    tv_add_test_program(${prefix}_tests "${top_sources}" ${libs})
  endif()
  file(GLOB children LIST_DIRECTORIES true ${testsdir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      get_filename_component(name ${child} NAME)
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${child}/*.cpp)
      if(sources)
        tv_add_test_program(${prefix}_${name} "${sources}" ${libs})
      endif()
    endif()
  endforeach()
endfunction()

# Every test runs with leak checking and the same sanitizer settings, so that a
# plain ctest in the build folder gives what test.sh gives. The suppressions
# name only what system libraries keep for the life of a process.
set(TV_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/testing/tsan.supp"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "QT_QPA_PLATFORM=offscreen")

function(tv_add_test_program name sources)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} tvtesting GTest::gtest GTest::gmock GTest::gtest_main)
  # The ThreadSanitizer tree builds and runs only the threaded tests.
  if(TV_TSAN AND NOT name IN_LIST TV_TSAN_TESTS)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
  # gtest_discover_tests hands its properties on as one flat list, which would
  # split the environment apart; a script of our own, read after the list of
  # discovered tests, sets it whole.
  set(envfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${envfile}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${TV_TEST_ENVIRONMENT}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${envfile})
endfunction()
