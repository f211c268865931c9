# Included once, by the top-level CMakeLists.txt, where a build has Wine tests.
# They run in a Wine prefix of this build's own, in its build folder, side by
# side: the set-up fixture wine_prefix makes the prefix (once; deleting the
# build folder deletes it) and starts its Wine server, which every Wine test
# uses, and the clean-up fixture ends the server after the last of them.
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
add_test(NAME wine_prefix_start COMMAND Python3::Interpreter -m harness.prefixes start ${wine_prefix}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME wine_prefix_end COMMAND Python3::Interpreter -m harness.prefixes end ${wine_prefix}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
set_tests_properties(wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 300)

# add_pytest_check(NAME ARGUMENT...): a test that runs pytest with the
# arguments, in the prefix where it runs Wine, with its temporary folders and
# its cache in this build folder, each test's its own: pytest makes the
# folders anew at each run of it, and runs side by side would share a cache. Options take their values
# after "=", so that pytest cannot take a value for a path to collect tests
# from. add_wine_check: one that runs Wine, and so needs the fixture.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pytest)
function(add_pytest_check name)
  add_test(NAME ${name}
    COMMAND Python3::Interpreter -m pytest --prefix=${wine_prefix} --basetemp=${CMAKE_BINARY_DIR}/pytest/${name}
      -o cache_dir=${CMAKE_BINARY_DIR}/pytest-cache/${name} ${ARGN}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endfunction()
function(add_wine_check name)
  add_pytest_check(${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()
