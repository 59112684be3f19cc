cmake_minimum_required(VERSION 3.25)
# The libraries EXECUTABLE loads (ldd) include no Qt GUI, Widgets,
# Multimedia or WebEngine library; with FORBIDDEN (a regular expression of
# Qt module names), none of those.
execute_process(COMMAND ldd ${EXECUTABLE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${EXECUTABLE} failed: ${err}")
endif()
if(NOT out MATCHES "libQt6Core")
  message(FATAL_ERROR "ldd shows no Qt at all; the check would prove nothing:\n${out}")
endif()
if(NOT FORBIDDEN)
  set(FORBIDDEN "Gui|Widgets|OpenGL|Multimedia|WebEngine")
endif()
string(REGEX MATCHALL "libQt6(${FORBIDDEN})[A-Za-z]*\\.so[^ ]*" found "${out}")
list(REMOVE_DUPLICATES found)
if(found)
  message(FATAL_ERROR "${EXECUTABLE} loads ${found}")
endif()
