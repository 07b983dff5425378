if(TARGET ravlo_tests)
  add_executable(ravlo_audit_level_probe ${CMAKE_CURRENT_SOURCE_DIR}/lib/ravlo/audit_level_probe.cc)
  target_link_libraries(ravlo_audit_level_probe PRIVATE ravlo)
  add_dependencies(ravlo_tests ravlo_audit_level_probe quil_table quil_table_no_audit_level
    libtrailproxy)
  target_compile_definitions(ravlo_tests PRIVATE
    RAVLO_PROBE="$<TARGET_FILE:ravlo_audit_level_probe>"
    QUIL_LIB="$<TARGET_FILE:quil_table>"
    QUIL_NO_LEVEL_LIB="$<TARGET_FILE:quil_table_no_audit_level>"
    TRAILPROXY_LIB="$<TARGET_FILE:libtrailproxy>")
  if(TARGET quil_stub_none)
    # A client API library without any entry point.
    add_dependencies(ravlo_tests quil_stub_none)
    target_compile_definitions(ravlo_tests PRIVATE QUIL_STUB_NONE_LIB="$<TARGET_FILE:quil_stub_none>")
  endif()
endif()

# Audit-trail proxy libraries with chosen faults.
if(TARGET ravlo_tests)
  foreach(_variant good check_leaves_cell check_fails no_post post_fails init_fails)
    add_library(trailproxy_stub_${_variant} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/lib/ravlo/trailproxy_stub.c)
    set_target_properties(trailproxy_stub_${_variant} PROPERTIES PREFIX "" OUTPUT_NAME "tp_${_variant}"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/trailproxy_stubs)
    string(TOUPPER ${_variant} _define)
    target_compile_definitions(trailproxy_stub_${_variant} PRIVATE STUB_${_define})
    add_dependencies(ravlo_tests trailproxy_stub_${_variant})
  endforeach()
  target_compile_definitions(ravlo_tests PRIVATE
    TRAILPROXY_STUB_DIR="${CMAKE_CURRENT_BINARY_DIR}/trailproxy_stubs")
endif()
