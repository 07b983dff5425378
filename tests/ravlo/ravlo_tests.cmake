if(TARGET ravlo_tests)
  # zolt and client_common each define IsDockerContainer (both answer "no" on
  # this platform); the linker keeps the first until one of them goes.
  target_link_options(ravlo_tests PRIVATE "-Wl,--allow-multiple-definition")
endif()
