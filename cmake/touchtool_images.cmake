# touchtool's built-in bridge images and their analysis limits, driven by a
# manifest (touchtool/bridge_images.txt; its head says what each column is).
#
# By default the build makes one stand-in bridge image per product with
# tools/fwimage_gen (bridge firmware, product id 0x800E, a payload of its
# own per product). TOUCHTOOL_BRIDGE_IMAGE_DIR names a folder holding the
# real images under the manifest's file names; they are linked in unchanged.
#
# The manifest is refused (configure fails with the line at fault) for a
# line that is not seven fields, a product id that is not a number from 1
# to 0x8000 or comes twice, a parameter that is not a signed 32-bit whole
# number, a file name with anything but letters, digits, '.', '_', '+' and
# '-', and a real image that does not exist.
#
# Script mode checks a manifest only:
#   cmake -DMANIFEST=<file> [-DIMAGE_DIR=<folder>] -P cmake/touchtool_images.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.22)
endif()

# Reads the manifest into the lists <prefix>_ids (decimal), <prefix>_params
# (five per product, in order) and <prefix>_files.
function(touchtool_read_image_manifest manifest image_dir prefix)
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "touchtool image manifest ${manifest} does not exist")
  endif()
  file(STRINGS "${manifest}" lines)
  set(ids)
  set(params)
  set(files)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 7)
      message(FATAL_ERROR "${manifest}: \"${line}\": expected a product id, five parameters and a file")
    endif()
    list(GET fields 0 id)
    if(id MATCHES "^0[xX][0-9a-fA-F]+$" OR id MATCHES "^[0-9]+$")
      string(LENGTH "${id}" digits)
      if(digits GREATER 10)
        message(FATAL_ERROR "${manifest}: \"${line}\": product id ${id} is above 0x8000")
      endif()
      math(EXPR value "${id}" OUTPUT_FORMAT DECIMAL)
    else()
      message(FATAL_ERROR "${manifest}: \"${line}\": product id ${id} is not a number")
    endif()
    if(value LESS 1 OR value GREATER 32768)
      message(FATAL_ERROR "${manifest}: \"${line}\": product id ${id} is not a touch product (1 to 0x8000)")
    endif()
    if(value IN_LIST ids)
      message(FATAL_ERROR "${manifest}: \"${line}\": product id ${id} comes twice")
    endif()
    list(APPEND ids ${value})
    foreach(k RANGE 1 5)
      list(GET fields ${k} p)
      if(NOT p MATCHES "^-?[0-9]+$")
        message(FATAL_ERROR "${manifest}: \"${line}\": parameter ${p} is not a whole number")
      endif()
      string(REGEX REPLACE "^-" "" magnitude "${p}")
      string(LENGTH "${magnitude}" digits)
      if(digits GREATER 10 OR p LESS -2147483648 OR p GREATER 2147483647)
        message(FATAL_ERROR "${manifest}: \"${line}\": parameter ${p} does not fit 32 bits")
      endif()
      math(EXPR p "${p}" OUTPUT_FORMAT DECIMAL)
      list(APPEND params ${p})
    endforeach()
    list(GET fields 6 name)
    if(NOT name MATCHES "^[A-Za-z0-9_.+-]+$" OR name MATCHES "^[.]+$")
      message(FATAL_ERROR "${manifest}: \"${line}\": file name ${name} is not a plain file name")
    endif()
    if(image_dir AND NOT EXISTS "${image_dir}/${name}")
      message(FATAL_ERROR "${manifest}: \"${line}\": ${image_dir}/${name} does not exist")
    endif()
    list(APPEND files ${name})
  endforeach()
  if(NOT ids)
    message(FATAL_ERROR "${manifest}: no product")
  endif()
  set(${prefix}_ids ${ids} PARENT_SCOPE)
  set(${prefix}_params ${params} PARENT_SCOPE)
  set(${prefix}_files ${files} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  touchtool_read_image_manifest("${MANIFEST}" "${IMAGE_DIR}" checked)
  return()
endif()

set(TOUCHTOOL_BRIDGE_IMAGE_DIR "" CACHE PATH
  "Folder with touchtool's real bridge images, named as in touchtool/bridge_images.txt (empty: generated stand-ins)")
set(_tt_manifest ${CMAKE_SOURCE_DIR}/touchtool/bridge_images.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tt_manifest})
touchtool_read_image_manifest(${_tt_manifest} "${TOUCHTOOL_BRIDGE_IMAGE_DIR}" _tt)

set(_tt_out ${CMAKE_BINARY_DIR}/touchtool_images)
if(NOT TOUCHTOOL_BRIDGE_IMAGE_DIR AND NOT TARGET fwimage_gen)
  add_executable(fwimage_gen ${CMAKE_SOURCE_DIR}/tools/fwimage_gen.cpp)
endif()
set(_tt_paths)
set(_tt_asm "/* Written by cmake/touchtool_images.cmake from touchtool/bridge_images.txt. */\n    .section .rodata.touchtool_images, \"a\"\n")
set(_tt_table "/* Written by cmake/touchtool_images.cmake from touchtool/bridge_images.txt. */\n")
list(LENGTH _tt_ids _tt_count)
math(EXPR _tt_last "${_tt_count} - 1")
foreach(i RANGE ${_tt_last})
  list(GET _tt_ids ${i} id)
  list(GET _tt_files ${i} name)
  if(TOUCHTOOL_BRIDGE_IMAGE_DIR)
    set(path ${TOUCHTOOL_BRIDGE_IMAGE_DIR}/${name})
  else()
    set(path ${_tt_out}/${name})
    add_custom_command(OUTPUT ${path}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_tt_out}
      COMMAND fwimage_gen ${path} bridge 0x800E 0x0100 470448 ${id}
      DEPENDS fwimage_gen
      COMMENT "Generating the stand-in bridge image ${name}")
  endif()
  list(APPEND _tt_paths ${path})
  string(APPEND _tt_asm "    .balign 16\n    .global touchtool_image_${i}\n    .global touchtool_image_${i}_end\n"
    "touchtool_image_${i}:\n    .incbin \"${path}\"\ntouchtool_image_${i}_end:\n")
  math(EXPR first "${i} * 5")
  math(EXPR last "${first} + 4")
  set(values)
  foreach(k RANGE ${first} ${last})
    list(GET _tt_params ${k} p)
    list(APPEND values ${p})
  endforeach()
  list(JOIN values ", " values)
  string(APPEND _tt_table "TOUCHTOOL_IMAGE(${i}, ${id}, ${values})\n")
endforeach()
string(APPEND _tt_asm "    .section .note.GNU-stack, \"\", @progbits\n")
file(CONFIGURE OUTPUT ${_tt_out}/touchtool_images.S CONTENT "${_tt_asm}")
file(CONFIGURE OUTPUT ${_tt_out}/touchtool_images.inc CONTENT "${_tt_table}")
add_custom_target(touchtool_images DEPENDS ${_tt_paths})
set_source_files_properties(${_tt_out}/touchtool_images.S PROPERTIES OBJECT_DEPENDS "${_tt_paths}")
set(TOUCHTOOL_IMAGE_SOURCES ${_tt_out}/touchtool_images.S)
set(TOUCHTOOL_IMAGE_INCLUDE_DIR ${_tt_out})
