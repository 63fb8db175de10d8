# touch_add_tests(<prefix> LIBS <libs...> [GUI] [SOURCES <files...>])
# Builds one test executable per test_*.cpp file in the current folder (or the
# given sources) and registers its cases with CTest. GUI tests run under Xvfb
# through test.sh, which starts ctest inside xvfb-run.
set(TOUCH_TEST_DATA_DIR ${CMAKE_SOURCE_DIR}/tests/data)
function(touch_add_tests prefix)
  cmake_parse_arguments(T "GUI" "" "LIBS;SOURCES;EXTRA" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  endif()
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${prefix}_${stem})
    add_executable(${exe} ${src} ${T_EXTRA})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${exe} PRIVATE TOUCH_TEST_DATA_DIR="${TOUCH_TEST_DATA_DIR}")
    # One variable only: the discovered-test properties do not carry a list.
    set(props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
    if(T_GUI)
      list(APPEND props LABELS gui)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()
