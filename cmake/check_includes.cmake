# cmake -DLIST=<list file> -DSOURCE_DIR=<repository> -DSTAMP=<stamp> -P check_includes.cmake
# Fails when a file of the library includes a file of this repository that is neither the
# library's own nor one of the libraries below it (see cmake/layers.cmake); touches STAMP otherwise.
cmake_minimum_required(VERSION 3.22)
include(${LIST})

set(problems "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    set(path ${SOURCE_DIR}/${included})
    if(NOT EXISTS ${path} OR path IN_LIST allowed)
      continue()
    endif()
    file(RELATIVE_PATH own ${SOURCE_DIR} ${file})
    string(APPEND problems "  ${own} includes ${included}\n")
  endforeach()
endforeach()

if(problems)
  if(below)
    string(REPLACE ";" ", " below "${below}")
  else()
    set(below "nothing of ours")
  endif()
  message(FATAL_ERROR "${library} uses only its own files and ${below}, but\n${problems}"
    "A layer uses only the layers below it: move the code to the layer it belongs to, or declare the "
    "library that it uses before ${library} and add it to its USES (cmake/layers.cmake).")
endif()
file(TOUCH ${STAMP})
