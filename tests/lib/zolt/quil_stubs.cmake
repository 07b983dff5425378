# Stand-in client API libraries for the loader tests, one per set of entry points.
foreach(_variant full no_audit_level no_unix_id none)
  add_library(quil_stub_${_variant} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/lib/zolt/quil_stub.c)
  set_target_properties(quil_stub_${_variant} PROPERTIES PREFIX "" OUTPUT_NAME "quil_${_variant}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/quil_stubs)
  target_compile_options(quil_stub_${_variant} PRIVATE -Wno-unused-parameter)
  add_dependencies(zolt_tests quil_stub_${_variant})
endforeach()
target_compile_definitions(quil_stub_no_audit_level PRIVATE QUIL_STUB_NO_AUDIT_LEVEL)
target_compile_definitions(quil_stub_no_unix_id PRIVATE QUIL_STUB_NO_UNIX_ID)
target_compile_definitions(quil_stub_none PRIVATE QUIL_STUB_NONE)
target_compile_definitions(zolt_tests PRIVATE QUIL_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/quil_stubs")
