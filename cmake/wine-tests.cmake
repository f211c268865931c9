# Included once, by the top-level CMakeLists.txt, where a build has Wine tests:
# what the Wine tests of a build need to know of the machine, asked of
# harness/machine.py at every configure, so that a build folder follows the
# machine it is on: the Wine prefix they run in (the release's tests have one
# of their own, so that they can run beside those of a Windows program), in
# wine_prefix, and whether 32-bit code runs only under qemu-i386, several
# seconds a process, in emulated_32bit (ON or OFF). There the 32-bit unit
# tests run as one process a code page, not a case a process (which would
# take over 20 minutes), and the 32-bit program runs the marked scenarios
# only.
#
# LIST_CAPTURE_DEVICES_EMULATED_32BIT, AUTO unless set to ON or OFF, decides
# that by hand, as a cache option or in the environment, where the harness
# (the run command, pytest) reads it too, and where CTest sets it for every
# Wine test.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# A folder configured when this was a default, worked out once and kept,
# follows the machine instead.
get_property(emulation_type CACHE LIST_CAPTURE_DEVICES_EMULATED_32BIT PROPERTY TYPE)
if(emulation_type STREQUAL "BOOL")
  unset(LIST_CAPTURE_DEVICES_EMULATED_32BIT CACHE)
endif()
unset(LIST_CAPTURE_DEVICES_WINE_PREFIX CACHE)
set(LIST_CAPTURE_DEVICES_EMULATED_32BIT AUTO CACHE STRING
  "Whether 32-bit code runs only under qemu-i386 here: AUTO asks the machine, ON or OFF decides")
set_property(CACHE LIST_CAPTURE_DEVICES_EMULATED_32BIT PROPERTY STRINGS AUTO ON OFF)

if(LIST_CAPTURE_DEVICES_RELEASE)
  set(tests_of release)
else()
  set(tests_of)
endif()
# AUTO leaves the environment's word, if any, to the harness.
set(override)
if(NOT LIST_CAPTURE_DEVICES_EMULATED_32BIT STREQUAL "AUTO")
  set(override LIST_CAPTURE_DEVICES_EMULATED_32BIT=${LIST_CAPTURE_DEVICES_EMULATED_32BIT})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${override} ${Python3_EXECUTABLE} -m harness.machine cmake ${tests_of}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE machine RESULT_VARIABLE machine_status ERROR_VARIABLE machine_error)
if(NOT machine_status EQUAL 0)
  message(FATAL_ERROR "What the Wine tests need to know of this machine could not be worked out "
    "(${Python3_EXECUTABLE} -m harness.machine cmake ${tests_of}: ${machine_status}): ${machine_error}")
endif()
cmake_language(EVAL CODE "${machine}")
if(NOT IS_ABSOLUTE "${wine_prefix}" OR NOT emulated_32bit MATCHES "^(ON|OFF)$")
  message(FATAL_ERROR "harness/machine.py gave no usable answer: prefix '${wine_prefix}', "
    "32-bit code emulated '${emulated_32bit}'")
endif()
