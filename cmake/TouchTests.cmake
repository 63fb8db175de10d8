# touch_add_tests(<prefix> LIBS <libs...> [GUI] [MAIN <file>] [SOURCES <files...>] [EXTRA <files...>])
# Builds the test_*.cpp files of the current folder (or the given sources)
# into one test program, <prefix>_tests, and registers each of its cases with
# CTest, so every case still runs in a process of its own. One program a
# folder keeps the links few: each one pulls in wxWidgets, HDF5 and, in
# ./test.sh, the sanitizers.
#
# A file with a main of its own (its own application object, say) becomes a
# program of its own, <prefix>_<file stem>. The folder's program takes its main
# from MAIN when given; otherwise GUI folders start the toolkit with a plain
# application (tests/support/gui_main.cpp) and the others use GoogleTest's.
# GUI tests run on the X server test.sh starts for ctest
# (tests/support/on_screen.sh).
set(TOUCH_TEST_DATA_DIR ${CMAKE_SOURCE_DIR}/tests/data)

# Extra compiler options of the test programs (not of the code they test):
# ./test.sh compiles them without optimisation, which halves their build
# while the libraries under test keep theirs.
set(TOUCH_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compiler options of the test programs")

# The headers nearly every test includes, compiled once for all test programs:
# GoogleTest's for every program, and wxWidgets' too for the programs that
# link it. Executables, so that they are compiled as position-independent
# executable code like the test programs that reuse them.
if(NOT TARGET touch_test_pch)
  foreach(kind IN ITEMS plain wx)
    set(pch touch_test_pch)
    if(kind STREQUAL wx)
      set(pch touch_test_wx_pch)
    endif()
    add_executable(${pch} ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cpp)
    target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_options(${pch} PRIVATE ${TOUCH_TEST_COMPILE_OPTIONS})
    target_compile_definitions(${pch} PRIVATE TOUCH_TEST_DATA_DIR="${TOUCH_TEST_DATA_DIR}")
    target_precompile_headers(${pch} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/test_pch.h)
    if(kind STREQUAL wx)
      target_link_libraries(${pch} PRIVATE ${wxWidgets_LIBRARIES})
      target_precompile_headers(${pch} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/wx_pch.h)
    endif()
  endforeach()
endif()

# Whether a test program linking `libs` links wxWidgets through them.
function(touch_links_wx out)
  set(${out} OFF PARENT_SCOPE)
  get_property(wx_libs GLOBAL PROPERTY TOUCH_WX_LIBRARIES)
  list(APPEND wx_libs linkpilot_core)
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST wx_libs)
      set(${out} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(touch_test_program exe)
  cmake_parse_arguments(P "GUI;OWN_MAIN" "" "SOURCES;LIBS;MAIN" ${ARGN})
  add_executable(${exe} ${P_SOURCES} ${P_MAIN})
  target_link_libraries(${exe} PRIVATE ${P_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT P_MAIN AND NOT P_OWN_MAIN)
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${exe} PRIVATE TOUCH_TEST_DATA_DIR="${TOUCH_TEST_DATA_DIR}")
  target_compile_options(${exe} PRIVATE ${TOUCH_TEST_COMPILE_OPTIONS})
  touch_links_wx(wx ${P_LIBS})
  if(wx)
    target_precompile_headers(${exe} REUSE_FROM touch_test_wx_pch)
  else()
    target_precompile_headers(${exe} REUSE_FROM touch_test_pch)
  endif()
  # One variable only: the discovered-test properties do not carry a list.
  # (A ThreadSanitizer build has no leak checker; it reads its own list.)
  if(TOUCH_TSAN)
    set(props ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  else()
    set(props ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  endif()
  if(P_GUI)
    list(APPEND props LABELS gui)
  endif()
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

function(touch_add_tests prefix)
  cmake_parse_arguments(T "GUI" "MAIN" "LIBS;SOURCES;EXTRA" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  endif()
  set(shared)
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    file(STRINGS ${src} own_main REGEX "^(int main\\(|[A-Z_]*TEST_MAIN\\(\\))")
    if(own_main)
      get_filename_component(stem ${src} NAME_WE)
      set(gui_flag)
      if(T_GUI)
        set(gui_flag GUI)
      endif()
      touch_test_program(${prefix}_${stem} SOURCES ${src} ${T_EXTRA} LIBS ${T_LIBS} OWN_MAIN ${gui_flag})
      list(APPEND programs ${prefix}_${stem})
    else()
      list(APPEND shared ${src})
    endif()
  endforeach()
  if(shared)
    set(main ${T_MAIN})
    if(NOT main AND T_GUI)
      set(main ${CMAKE_SOURCE_DIR}/tests/support/gui_main.cpp)
    endif()
    set(gui_flag)
    if(T_GUI)
      set(gui_flag GUI)
    endif()
    touch_test_program(${prefix}_tests SOURCES ${shared} ${T_EXTRA} LIBS ${T_LIBS} MAIN ${main} ${gui_flag})
    list(APPEND programs ${prefix}_tests)
  endif()
  # The programs made here, for the folder's own settings (definitions,
  # dependencies) after the call.
  set(TOUCH_TEST_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()
