# touch_glob_library(<name> <STATIC|SHARED> DIRS <folders...> [LIBS <libs...>] [DEFS <defs...>])
# A library made of every .cpp (and .S) file in the given folders. A library
# whose folders hold no sources yet is an interface library carrying only its
# link dependencies, so dependants build from the first step.
function(touch_glob_library name type)
  cmake_parse_arguments(L "" "" "DIRS;LIBS;DEFS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.S)
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} ${type} ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
    target_compile_definitions(${name} PUBLIC ${L_DEFS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
    target_compile_definitions(${name} INTERFACE ${L_DEFS})
  endif()
endfunction()

# The wxWidgets headers, compiled once for every library built on them: a
# library that calls touch_use_wx_pch(<target>) reads them precompiled.
# Precompiled headers need the same compiler options in the library that
# makes them and in those that reuse them; all libraries share one set.
if(NOT TARGET touch_wx_pch)
  add_library(touch_wx_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cpp)
  target_precompile_headers(touch_wx_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/wx_pch.h)
endif()

function(touch_use_wx_pch target)
  target_precompile_headers(${target} REUSE_FROM touch_wx_pch)
  set_property(GLOBAL APPEND PROPERTY TOUCH_WX_LIBRARIES ${target})
endfunction()
