# The program privlaunch's tests put in the product's libexec directory.
add_executable(privlaunch_env_probe ${CMAKE_CURRENT_SOURCE_DIR}/tools/directory/privlaunch/env_probe.cc)
if(TARGET privlaunch_tests)
  add_dependencies(privlaunch_tests privlaunch_env_probe)
  target_compile_definitions(privlaunch_tests PRIVATE
    PRIVLAUNCH_PROBE="$<TARGET_FILE:privlaunch_env_probe>")
endif()
