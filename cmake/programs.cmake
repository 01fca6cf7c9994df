# The test programs and benchmarks: programs over our libraries, each knowing the source and build
# folders, and a check that no source of theirs is left out of the build.

# dorvex_program(name SOURCES file... LINKS library... [NEEDS target...]): NEEDS are what the program
# uses from the build without linking it (programs it starts, files it looks for).
function(dorvex_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;NEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE DORVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    DORVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_NEEDS)
    add_dependencies(${name} ${ARG_NEEDS})
  endif()
endfunction()

# dorvex_require_programs(PREFIX prefix HINT text [FOLDERS]): each source of the current folder
# (each .cpp file, or with FOLDERS each sub-folder that holds .cpp files) has the program of prefix
# and its name; one without would be left out of the build without a word, so the configure fails
# and names it with the hint.
function(dorvex_require_programs)
  cmake_parse_arguments(ARG "FOLDERS" "PREFIX;HINT" "" ${ARGN})
  if(ARG_FOLDERS)
    file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  else()
    file(GLOB entries CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(entry ${entries})
    if(ARG_FOLDERS)
      file(GLOB srcs CONFIGURE_DEPENDS ${entry}/*.cpp)
      if(NOT IS_DIRECTORY ${entry} OR NOT srcs)
        continue()
      endif()
      get_filename_component(name ${entry} NAME)
      set(shown ${folder}/${name})
    else()
      get_filename_component(name ${entry} NAME_WE)
      set(shown ${folder}/${name}.cpp)
    endif()
    if(NOT TARGET ${ARG_PREFIX}${name})
      message(FATAL_ERROR "${shown}: add its program to ${folder}/CMakeLists.txt (${ARG_HINT})")
    endif()
  endforeach()
endfunction()
