# The name-service module and the audit-trail client library, against the
# audit daemon's socket server (in the test process, or its harness program).
ostrel_tests(nss nss nss_lookup auditsvcd_core nss_guard ${CMAKE_DL_LIBS})
if(TARGET nss_tests)
  # A C caller of the trail library, through its public header.
  add_executable(nss_trail_event nss/trail_event.c)
  target_include_directories(nss_trail_event PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(nss_trail_event PRIVATE libtrailrec)
  add_dependencies(nss_tests libnss_pellum libtrailrec auditsvcd_harness quil_table nss_trail_event)
  set(_preload "")
  if(OSTREL_SANITIZE)
    # Programs that are not instrumented (getent) need the runtime first.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE _preload OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  target_compile_definitions(nss_tests PRIVATE
    NSS_MODULE="$<TARGET_FILE:libnss_pellum>"
    TRAILREC_LIB="$<TARGET_FILE:libtrailrec>"
    TRAIL_EVENT="$<TARGET_FILE:nss_trail_event>"
    AUDITSVCD_HARNESS="$<TARGET_FILE:auditsvcd_harness>"
    QUIL_LIB="$<TARGET_FILE:quil_table>"
    SANITIZER_PRELOAD="${_preload}")
endif()
# The daemon's harness program exports the name-service guard, as the daemon
# will: the module in it then never asks the daemon from inside it.
target_link_libraries(auditsvcd_harness PRIVATE nss_guard)

# The code that the module carries (nss_lookup, vn_auditlevel, client_core,
# audit_client and mirx_client, each whole) is freestanding: linked by the C
# driver with nothing left unresolved, it needs no C++ runtime, no crypto
# library and no libxxhash. The sanitizer runtimes bring libstdc++ of their
# own, so only the plain build checks it.
if(NOT OSTREL_SANITIZE)
  add_library(nss_client_probe SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.c)
  set_target_properties(nss_client_probe PROPERTIES LINKER_LANGUAGE C)
  target_link_options(nss_client_probe PRIVATE "-Wl,-z,defs")
  set(_carried nss_lookup vn_auditlevel client_core audit_client mirx_client)
  target_link_options(nss_client_probe PRIVATE "-Wl,--whole-archive"
    $<TARGET_FILE:nss_lookup> $<TARGET_FILE:vn_auditlevel> $<TARGET_FILE:client_core>
    $<TARGET_FILE:audit_client> $<TARGET_FILE:mirx_client> "-Wl,--no-whole-archive")
  add_dependencies(nss_client_probe ${_carried})
  add_test(NAME NssClient.FreestandingLink
    COMMAND sh -c "! ldd \"$1\" | grep -E 'libstdc|libcrypto|libxxhash'" sh
      $<TARGET_FILE:nss_client_probe>)

  # The module as built: ldd shows neither the C++ runtime nor libgcc_s nor a
  # crypto library, and a stripped copy stays under 100 kB (100,000 bytes)
  # where the build optimizes (not in a plain Debug tree). The same check run
  # on the trail library, which links libstdc++, refuses it.
  set(_limit 0)
  if(OSTREL_FREESTANDING_LTO)
    set(_limit 100000)
  endif()
  set(_footprint ${CMAKE_CURRENT_SOURCE_DIR}/nss/module_footprint.sh)
  add_test(NAME NssModule.GuestFootprint
    COMMAND sh ${_footprint} $<TARGET_FILE:libnss_pellum>
      ${CMAKE_CURRENT_BINARY_DIR}/libnss_pellum.stripped ${_limit})
  add_test(NAME NssModule.GuestFootprintRefusesRuntime
    COMMAND sh ${_footprint} $<TARGET_FILE:libtrailrec>
      ${CMAKE_CURRENT_BINARY_DIR}/libtrailrec.stripped 0)
  set_tests_properties(NssModule.GuestFootprintRefusesRuntime PROPERTIES
    PASS_REGULAR_EXPRESSION "needs a library that it must not carry")
endif()
