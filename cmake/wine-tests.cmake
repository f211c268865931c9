# Included once, by the top-level CMakeLists.txt, where a build has Wine tests.
# They run in a Wine prefix of this build's own, in its build folder, side by
# side: the set-up fixture wine_prefix makes the prefix (once; deleting the
# build folder deletes it), starts its Wine server where none is up, which
# every Wine test uses, and holds the prefix in use until CTest ends, so that
# another CTest run's set-up ends no server of this one (harness/prefixes.py).
# The server ends by itself half a minute after the prefix's last process.
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
# Where each pytest run CTest starts makes a temporary folder of its own
# (pytest/NAME/pytest-of-USER/pytest-N), which no other run deletes while it
# runs, as two CTest runs of one build run the same checks at once; pytest
# keeps each check's last three, whose files a failure's replay names.
set(pytest_folders ${CMAKE_BINARY_DIR}/pytest)
add_test(NAME wine_prefix_start COMMAND Python3::Interpreter -m commands.serve_prefix ${wine_prefix}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# add_pytest_check(NAME ARGUMENT...): a test that runs pytest with the
# arguments, in the prefix where it runs Wine. Options take their values
# after "=", so that pytest cannot take a value for a path to collect tests
# from. add_wine_check: one that runs Wine, and so needs the fixture.
function(add_pytest_check name)
  file(MAKE_DIRECTORY ${pytest_folders}/${name})
  add_test(NAME ${name} COMMAND Python3::Interpreter -m pytest -o cache_dir=${CMAKE_BINARY_DIR}/pytest-cache/${name}
    --prefix=${wine_prefix} ${ARGN}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900
    ENVIRONMENT PYTEST_DEBUG_TEMPROOT=${pytest_folders}/${name})
endfunction()
function(add_wine_check name)
  add_pytest_check(${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()
