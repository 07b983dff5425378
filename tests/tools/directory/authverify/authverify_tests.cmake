# The PAM module the helper's conversation tests put in their stacks.
add_library(authverify_conv_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tools/directory/authverify/conv_probe_module.cc)
target_link_libraries(authverify_conv_probe PRIVATE pam)
if(TARGET authverify_tests)
  add_dependencies(authverify_tests authverify_conv_probe authverify)
  target_compile_definitions(authverify_tests PRIVATE
    AUTHVERIFY_PROBE_MODULE="$<TARGET_FILE:authverify_conv_probe>")
endif()
