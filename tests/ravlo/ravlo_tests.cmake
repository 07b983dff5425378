if(TARGET ravlo_tests)
  # zolt and client_common each define IsDockerContainer (both answer "no" on
  # this platform); the linker keeps the first until one of them goes.
  target_link_options(ravlo_tests PRIVATE "-Wl,--allow-multiple-definition")
  add_executable(ravlo_audit_level_probe ${CMAKE_CURRENT_SOURCE_DIR}/ravlo/audit_level_probe.cc)
  target_link_libraries(ravlo_audit_level_probe PRIVATE ravlo)
  target_link_options(ravlo_audit_level_probe PRIVATE "-Wl,--allow-multiple-definition")
  add_dependencies(ravlo_tests ravlo_audit_level_probe quil quil_no_audit_level trailproxy)
  target_compile_definitions(ravlo_tests PRIVATE
    RAVLO_PROBE="$<TARGET_FILE:ravlo_audit_level_probe>"
    QUIL_LIB="$<TARGET_FILE:quil>"
    QUIL_NO_LEVEL_LIB="$<TARGET_FILE:quil_no_audit_level>"
    TRAILPROXY_LIB="$<TARGET_FILE:trailproxy>")
endif()
