# The directory editor: its Tcl layer.
ostrel_tests(editor_tcl editor/tcl editor_tcl)
# The editor's context, command helpers and line handling.
set(OSTREL_TESTS_AREAS cache ldap sddl pj zone)
ostrel_tests(editor editor editor)
unset(OSTREL_TESTS_AREAS)
# dirscript as a program, in scripts and on a terminal.
ostrel_tests(dirscript editor/program audit_tool_run)
if(TARGET dirscript_tests)
  add_dependencies(dirscript_tests dirscript)
  target_compile_definitions(dirscript_tests PRIVATE DIRSCRIPT="$<TARGET_FILE:dirscript>")
endif()
# dirscript against the test domain controller.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(dirscript_dc editor/dc editor audit_tool_run test_dc idlinkd_core libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET dirscript_dc_tests)
  add_dependencies(dirscript_dc_tests dirscript idlinkd)
  target_compile_definitions(dirscript_dc_tests PRIVATE DIRSCRIPT="$<TARGET_FILE:dirscript>")
endif()
# A driver of the zone authorization store, for repeating its DC checks by hand.
if(TARGET editor)
  add_executable(pj_demo editor/pj/pj_demo.cc)
  target_link_libraries(pj_demo PRIVATE editor)
endif()
if(TARGET pj_demo AND TARGET dirscript_dc_tests)
  add_dependencies(dirscript_dc_tests pj_demo)
  target_compile_definitions(dirscript_dc_tests PRIVATE PJ_DEMO="$<TARGET_FILE:pj_demo>")
endif()
