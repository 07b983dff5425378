# The audited command wrapper: its rules in-process (the command build's
# objects), and the program on the pty driver against the audit daemon's
# socket server.
add_executable(cmdwrap_print_args ${CMAKE_CURRENT_LIST_DIR}/print_args.c)
ostrel_tests(cmdwrap shells/cmdwrap cmdwrap_core sesswrap_core auditsvcd_core mirx2_client)
if(TARGET cmdwrap_tests)
  add_dependencies(cmdwrap_tests cmdwrap sesswrap cmdwrap_print_args libtrailproxy auditsvcd_harness)
  target_compile_definitions(cmdwrap_tests PRIVATE
    CMDWRAP_BIN="$<TARGET_FILE:cmdwrap>"
    SESSWRAP_BIN="$<TARGET_FILE:sesswrap>"
    AUDITSVCD_HARNESS="$<TARGET_FILE:auditsvcd_harness>"
    PRINT_ARGS_BIN="$<TARGET_FILE:cmdwrap_print_args>"
    TRAILPROXY_LIB="$<TARGET_FILE:libtrailproxy>")
endif()
