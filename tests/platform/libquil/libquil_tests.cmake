# The test-only builds of the client API library's entry points over a table
# file (quil_table.cc), with and without the audit-level entry point, for
# the tests of the auditing programs that run without idlinkd.
foreach(_variant quil_table quil_table_no_audit_level)
  add_library(${_variant} SHARED
    ${CMAKE_SOURCE_DIR}/platform/libquil/quil.cc
    ${CMAKE_SOURCE_DIR}/platform/libquil/quil_object.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/libquil/quil_table.cc)
  set_target_properties(${_variant} PROPERTIES CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/quil_table)
  target_include_directories(${_variant} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()
target_compile_definitions(quil_table_no_audit_level PRIVATE QUIL_WITHOUT_AUDIT_LEVEL)

# The library itself, loaded with dlopen against idlinkd on the test DC.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(libquil_dc platform/libquil/dc idlinkd_core libulmo libmirx test_dc mirx2_client zolt
  ravlo client_common dl)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET libquil_dc_tests)
  add_dependencies(libquil_dc_tests libquil libquil_no_audit_level idlinkd authverify
    auditsvcd_harness)
  target_compile_definitions(libquil_dc_tests PRIVATE
    QUIL_LIB="$<TARGET_FILE:libquil>"
    AUDITSVCD_HARNESS="$<TARGET_FILE:auditsvcd_harness>")
endif()
