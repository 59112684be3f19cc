cmake_minimum_required(VERSION 3.25)
# Compiles SOURCE with the flags in FLAGS; EXPECT "pass" wants it to
# compile, "fail" wants it refused for a header that cannot be found.
file(STRINGS ${FLAGS} flags)
list(FILTER flags EXCLUDE REGEX "^$")
execute_process(COMMAND ${COMPILER} -std=c++20 -fPIC -fsyntax-only ${flags} ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${SOURCE} code)
if(EXPECT STREQUAL "pass" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "must compile but does not:\n${code}\n${err}")
elseif(EXPECT STREQUAL "fail")
  if(rc EQUAL 0)
    message(FATAL_ERROR "a wrong-way include compiled:\n${code}")
  elseif(NOT err MATCHES "No such file or directory")
    message(FATAL_ERROR "refused, but not for a missing header:\n${code}\n${err}")
  endif()
  string(REGEX MATCH "[^\n]*No such file or directory" why "${err}")
  message(STATUS "refused as it must be: ${why}")
endif()
