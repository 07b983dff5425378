# The directory tools' shared helpers and the proxy credential tool, run as a
# program against tinyproxy, local HTTP servers and the cloud test peers.
ostrel_tests(common tools/directory/common common test_harness)
ostrel_tests(proxykeep tools/directory/proxykeep audit_tool_run common)
if(TARGET proxykeep_tests)
  add_dependencies(proxykeep_tests proxykeep)
  target_compile_definitions(proxykeep_tests PRIVATE PROXYKEEP="$<TARGET_FILE:proxykeep>")
  target_include_directories(proxykeep_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/daemons/idlinkd/cloud)
endif()
