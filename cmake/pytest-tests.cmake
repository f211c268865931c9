# add_pytest(NAME ARGUMENT...): a CTest test that runs pytest with the
# arguments from the project root. Each makes its temporary folder
# (pytest/NAME/pytest-of-USER/pytest-N) and keeps its cache in this build
# folder, its own, which no other run deletes while it runs, as two CTest
# runs of one build run the same checks at once; pytest keeps each test's
# last three folders, whose files a failure's replay names. A run whose
# every check was skipped exits 77, which CTest reports as skipped.
function(add_pytest name)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/pytest/${name})
  add_test(NAME ${name} COMMAND Python3::Interpreter -m pytest -o cache_dir=${CMAKE_BINARY_DIR}/pytest-cache/${name}
    ${ARGN}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900
    ENVIRONMENT PYTEST_DEBUG_TEMPROOT=${CMAKE_BINARY_DIR}/pytest/${name})
endfunction()
