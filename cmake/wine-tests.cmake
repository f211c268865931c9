# Included once, by the top-level CMakeLists.txt, where a build has Wine tests.
# They run side by side in Wine prefixes of this build's own, in its build
# folder (deleting it deletes them). The set-up fixture wine_prefix makes the
# build's prefix (once), starts its Wine server where none is up, and holds
# the prefix in use until CTest ends, so that another CTest run's set-up ends
# no server of this one (harness/prefixes.py); a server ends by itself half a
# minute after its prefix's last process. A check that registers devices
# holds its prefix's turn for each registration and its listing; one given a
# prefix of its own (add_wine_check's PREFIX_OF_ITS_OWN) takes its turns
# beside the others', in a copy of the build's prefix made by a set-up of its
# own.
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
add_test(NAME wine_prefix_start COMMAND Python3::Interpreter -m commands.serve_prefix ${wine_prefix}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# add_pytest_check(NAME [PREFIX FOLDER] ARGUMENT...): a pytest test
# (cmake/pytest-tests.cmake) in the build's prefix (or FOLDER) where it runs
# Wine.
# Options take their values after "=", so that pytest cannot take a value
# for a path to collect tests from.
function(add_pytest_check name)
  cmake_parse_arguments(PARSE_ARGV 1 check "" PREFIX "")
  if(NOT check_PREFIX)
    set(check_PREFIX ${wine_prefix})
  endif()
  add_pytest(${name} --prefix=${check_PREFIX} ${check_UNPARSED_ARGUMENTS})
endfunction()

# add_wine_check(NAME [PREFIX_OF_ITS_OWN] ARGUMENT...): a pytest check that
# runs Wine, and so needs its prefix's set-up.
function(add_wine_check name)
  cmake_parse_arguments(PARSE_ARGV 1 check PREFIX_OF_ITS_OWN "" "")
  set(prefix ${wine_prefix})
  set(fixtures wine_prefix)
  if(check_PREFIX_OF_ITS_OWN)
    set(prefix ${CMAKE_BINARY_DIR}/wine-prefixes/${name})
    add_test(NAME ${name}_prefix COMMAND Python3::Interpreter -m commands.serve_prefix ${prefix}
      --from=${wine_prefix} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${name}_prefix PROPERTIES FIXTURES_SETUP ${name}_prefix FIXTURES_REQUIRED wine_prefix
      TIMEOUT 300)
    list(APPEND fixtures ${name}_prefix)
  endif()
  add_pytest_check(${name} PREFIX ${prefix} ${check_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
endfunction()
