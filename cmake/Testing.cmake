# vocari_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
#
# Defined before any folder is read, so every layer (the engine included) declares its
# tests next to its own build file. Labels pick what each CI stage runs:
#   unit, integration  - core and engine, also under ASan+UBSan
#   threads            - also under TSan
#   ui, e2e            - need Qt (offscreen or Xvfb)
#   nosan              - never under a sanitizer
if(NOT VOCARI_BUILD_TESTS)
  return()
endif()

enable_testing()
find_package(GTest REQUIRED)

# The ThreadSanitizer stage builds only what its tests need: the tests labelled
# "threads" and the modules and servers they load or start at run time.
add_custom_target(thread_tests)

function(vocari_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vocari_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vocari_test_support vocari_tsan_suppressions GTest::gtest_main
                                        ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if("threads" IN_LIST T_LABELS)
    add_dependencies(thread_tests ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
