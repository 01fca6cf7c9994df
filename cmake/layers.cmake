# Our libraries, one a layer or stand-in, declared lowest first. A library names the libraries of
# ours it uses (USES); each must have been declared before it, so the order of the declarations is
# the order of the layers and no library can link one above it. A build step reads every
# `#include "..."` of a library's files and fails when one names a file of this repository that is
# neither the library's own nor one of a library it uses, directly or through another: a header of a
# higher layer fails the build even where the linker would not notice (an inline function, a type).

# dorvex_library(name DIRS folder... [FILES stem...] [USES library...] [LOADS library...]
#                [LIBS library...] [PRIVATE_LIBS library...])
# The sources and headers of the folders, or of FILES only (names without their endings); a file
# that an earlier library of the same folder took stays there. LOADS are libraries of ours that it
# loads at run time: not linked, built with every program that links this one. LIBS are what the
# library's headers expose to its users, PRIVATE_LIBS what only its sources call.
function(dorvex_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;FILES;USES;LOADS;LIBS;PRIVATE_LIBS" ${ARGN})
  set(files)
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c
      ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(APPEND files ${found})
  endforeach()
  if(ARG_FILES)
    list(JOIN ARG_FILES "|" stems)
    list(FILTER files INCLUDE REGEX "/(${stems})\\.(cpp|c|h)$")
  endif()
  get_property(taken GLOBAL PROPERTY DORVEX_TAKEN_FILES)
  if(taken)
    list(REMOVE_ITEM files ${taken})
  endif()
  set_property(GLOBAL APPEND PROPERTY DORVEX_TAKEN_FILES ${files})

  foreach(used ${ARG_USES} ${ARG_LOADS})
    if(NOT TARGET ${used})
      message(FATAL_ERROR "${name} uses ${used}, which is not declared before it: a library uses only "
        "the layers below it (cmake/layers.cmake)")
    endif()
  endforeach()

  # A folder of headers only (inline code) gives an interface library: nothing is compiled or
  # linked, and its users include it as any other.
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c)$")
  if(sources)
    add_library(${name} STATIC ${files})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_USES} ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    if(ARG_PRIVATE_LIBS)
      message(FATAL_ERROR "${name} has no sources of its own to link PRIVATE_LIBS into")
    endif()
    add_library(${name} INTERFACE ${files})
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_USES} ${ARG_LIBS})
  endif()
  if(ARG_LOADS)
    add_dependencies(${name} ${ARG_LOADS})
  endif()
  dorvex_check_includes(${name} FILES ${files} USES ${ARG_USES} ${ARG_LOADS})
endfunction()

# dorvex_check_includes(target FILES file... USES library...)
# Records the target's files and checks their includes against them and those of what it uses or
# loads;
# dorvex_library calls it, a library built otherwise (the playback library) calls it itself.
function(dorvex_check_includes name)
  cmake_parse_arguments(ARG "" "" "FILES;USES" ${ARGN})
  set_property(TARGET ${name} PROPERTY DORVEX_FILES ${ARG_FILES})
  set_property(TARGET ${name} PROPERTY DORVEX_USES ${ARG_USES})

  # Everything below: the libraries used, and what they use in turn.
  set(below)
  set(pending ${ARG_USES})
  while(pending)
    list(POP_FRONT pending used)
    if(used IN_LIST below)
      continue()
    endif()
    list(APPEND below ${used})
    get_property(more TARGET ${used} PROPERTY DORVEX_USES)
    list(APPEND pending ${more})
  endwhile()
  set(allowed ${ARG_FILES})
  foreach(used ${below})
    get_property(their TARGET ${used} PROPERTY DORVEX_FILES)
    list(APPEND allowed ${their})
  endforeach()

  set(list_file ${CMAKE_BINARY_DIR}/layers/${name}.cmake)
  file(GENERATE OUTPUT ${list_file} CONTENT
"set(library \"${name}\")
set(below \"${below}\")
set(files \"${ARG_FILES}\")
set(allowed \"${allowed}\")
")
  set(stamp ${CMAKE_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${ARG_FILES} ${list_file} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking that ${name} includes only its own files and those below it"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()
