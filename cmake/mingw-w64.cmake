# Cross build for Windows with Debian's MinGW-w64, for the target that the
# including toolchain file names in MINGW_TRIPLE. The C++ run time, linked in,
# must use no locking primitive newer than XP. Up to GCC 12 (Debian 12's) the
# win32 thread model keeps it so, and off winpthreads; from GCC 13 on (Debian
# 13 has 14) that model is built on Vista's condition variables and thread
# functions, and the posix one, on winpthreads linked in, keeps to XP's API.
#
# Run as a script, `cmake -P cmake/mingw-w64.cmake` fails, naming it, where a
# compiler that either Windows toolchain takes is not installed.
if(CMAKE_SCRIPT_MODE_FILE AND NOT MINGW_TRIPLE)
  foreach(toolchain IN ITEMS mingw-i686 mingw-x86_64)
    include(${CMAKE_CURRENT_LIST_DIR}/${toolchain}.cmake)
  endforeach()
  return()
endif()
# Its version decides the thread model below: one that does not run would
# leave the model guessed, and the configure failing later on another name.
execute_process(COMMAND ${MINGW_TRIPLE}-gcc-win32 -dumpversion
  RESULT_VARIABLE mingw_gcc_result OUTPUT_VARIABLE mingw_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mingw_gcc_result EQUAL 0)
  message(FATAL_ERROR "${MINGW_TRIPLE}-gcc-win32 is missing or does not run (${mingw_gcc_result}): "
    "run scripts/setup.sh")
endif()
if(mingw_gcc_version VERSION_GREATER_EQUAL 13)
  set(mingw_thread_model posix)
else()
  set(mingw_thread_model win32)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-${mingw_thread_model})
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-${mingw_thread_model})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(CMAKE_SCRIPT_MODE_FILE)
  find_program(compiler_${MINGW_TRIPLE} ${CMAKE_CXX_COMPILER})
  if(NOT compiler_${MINGW_TRIPLE})
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} is missing: run scripts/setup.sh")
  endif()
endif()
