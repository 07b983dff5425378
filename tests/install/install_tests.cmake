# The install rules and the package against the table of installed paths
# (install/paths.txt).
set(_install_env PYTHONDONTWRITEBYTECODE=1 OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    OSTREL_BINARY_DIR=${CMAKE_BINARY_DIR})
foreach(_case TableTest StagedTreeTest)
  add_test(NAME install.${_case}
    COMMAND /usr/bin/python3 -m unittest -v staged_tree_test.${_case}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/install)
  set_tests_properties(install.${_case} PROPERTIES TIMEOUT 600 ENVIRONMENT "${_install_env}")
endforeach()

# The package of this tree (release trees only: a sanitizer build is not
# packaged), made once (fixture "package"), checked by lintian, and
# installed, run and removed by dpkg in an overlay of "/" against the test DC.
if(NOT OSTREL_SANITIZE)
  set(_package_dir ${CMAKE_BINARY_DIR}/tests/package)
  set(_fixture ${CMAKE_CURRENT_SOURCE_DIR}/install/package_fixture.sh)
  add_test(NAME package.build COMMAND ${_fixture} build ${CMAKE_BINARY_DIR} ${_package_dir})
  set_tests_properties(package.build PROPERTIES FIXTURES_SETUP package TIMEOUT 900)
  add_test(NAME package.lintian COMMAND ${_fixture} lintian ${_package_dir})
  set_tests_properties(package.lintian PROPERTIES FIXTURES_REQUIRED package TIMEOUT 600)
  add_executable(package_tests install/package_test.cc)
  target_link_libraries(package_tests PRIVATE test_dc mirx2_client libmirx guard_run test_harness
    GTest::gtest GTest::gtest_main)
  target_compile_definitions(package_tests PRIVATE OSTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OSTREL_BINARY_DIR="${CMAKE_BINARY_DIR}" OSTREL_PACKAGE_DIR="${_package_dir}")
  add_test(NAME package.dpkg COMMAND package_tests)
  set_tests_properties(package.dpkg PROPERTIES FIXTURES_REQUIRED "package;dc" TIMEOUT 900
    ENVIRONMENT OSTREL_DC_RUN_DIR=${OSTREL_DC_RUN_DIR})
endif()
