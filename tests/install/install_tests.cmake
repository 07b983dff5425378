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
