# cmake -DLIST=<a library's list file> -DSOURCE_DIR=<repository> -DWORK=<folder> -P layer_check_test.cmake
# Runs the build's include check twice on the library's real list: as it is (it passes), and with
# a file added that includes a header of a higher layer (it must fail and name the include).
cmake_minimum_required(VERSION 3.22)
include(${LIST})
file(MAKE_DIRECTORY ${WORK})

function(run_check name file_list expect_failure)
  set(list_file ${WORK}/${name}.cmake)
  file(WRITE ${list_file} "set(library \"${library}\")\nset(below \"${below}\")\n"
    "set(files \"${file_list}\")\nset(allowed \"${allowed}\")\n")
  file(REMOVE ${WORK}/${name}.checked)
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DSOURCE_DIR=${SOURCE_DIR}
      -DSTAMP=${WORK}/${name}.checked -P ${SOURCE_DIR}/cmake/check_includes.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_failure)
    if(rc EQUAL 0 OR EXISTS ${WORK}/${name}.checked)
      message(FATAL_ERROR "${name}: the check let a higher layer's header through:\n${out}")
    endif()
    if(NOT out MATCHES "tests/cmake/uses_the_display.h includes platform/gtk/gtk_host.h")
      message(FATAL_ERROR "${name}: the check failed without naming the include:\n${out}")
    endif()
    if(out MATCHES "includes platform/win32/window.h")
      message(FATAL_ERROR "${name}: the check refused the library's own header:\n${out}")
    endif()
  elseif(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/${name}.checked)
    message(FATAL_ERROR "${name}: the check refused the library as it is:\n${out}")
  endif()
endfunction()

run_check(as_built "${files}" FALSE)
run_check(reaching_up "${files};${SOURCE_DIR}/tests/cmake/uses_the_display.h" TRUE)
message(STATUS "${library}: its own files pass; a file that includes the display above it fails")
