# Included once, by the top-level CMakeLists.txt, where a build has Wine tests:
# the Wine prefix they run in, in wine_prefix, asked of harness/machine.py at
# every configure, so that a build folder follows the checkout it belongs to.
# The release's tests have a prefix of their own, so that they can run beside
# those of a Windows program. The configure log shows it.
if(LIST_CAPTURE_DEVICES_RELEASE)
  set(tests_of release)
else()
  set(tests_of)
endif()
execute_process(
  COMMAND ${Python3_EXECUTABLE} -m harness.machine prefix ${tests_of}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE wine_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE machine_status ERROR_VARIABLE machine_error)
if(NOT machine_status EQUAL 0 OR NOT IS_ABSOLUTE "${wine_prefix}")
  message(FATAL_ERROR "The Wine prefix of the tests could not be worked out "
    "(${Python3_EXECUTABLE} -m harness.machine prefix ${tests_of}: ${machine_status}, '${wine_prefix}'): "
    "${machine_error}")
endif()
message(STATUS "The Wine tests run in the prefix ${wine_prefix}")
