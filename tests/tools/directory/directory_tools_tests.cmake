# The directory tools' shared helpers and the proxy credential tool, run as a
# program against tinyproxy, local HTTP servers and the cloud test peers.
ostrel_tests(common tools/directory/common common test_harness)
ostrel_tests(proxykeep tools/directory/proxykeep audit_tool_run common)
if(TARGET proxykeep_tests)
  add_dependencies(proxykeep_tests proxykeep)
  target_compile_definitions(proxykeep_tests PRIVATE PROXYKEEP="$<TARGET_FILE:proxykeep>")
  target_include_directories(proxykeep_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/daemons/idlinkd/cloud)
endif()
# The daemon's state and the tools' audit-trail events against the daemon
# program on the test DC.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(common_dc tools/directory/common/dc common cli_ulmoutils test_dc idlinkd_core libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET common_dc_tests)
  add_dependencies(common_dc_tests idlinkd authverify)
endif()
# proxykeep with the daemon program on the test DC.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(proxykeep_dc tools/directory/proxykeep/dc audit_tool_run common test_dc idlinkd_core
  libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET proxykeep_dc_tests)
  add_dependencies(proxykeep_dc_tests proxykeep idlinkd authverify)
  target_compile_definitions(proxykeep_dc_tests PRIVATE PROXYKEEP="$<TARGET_FILE:proxykeep>")
  target_include_directories(proxykeep_dc_tests PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/daemons/idlinkd/cloud)
endif()
# The local account files: entries, stores under lock, databases, with the
# real account commands acting on private copies of /etc.
ostrel_tests(localaccounts tools/directory/common/localaccounts localaccounts)
# acctprune's command line, and the program against the daemon on the test DC.
ostrel_tests(acctprune tools/directory/acctprune)
if(TARGET acctprune_tests)
  add_dependencies(acctprune_tests acctprune)
  target_compile_definitions(acctprune_tests PRIVATE ACCTPRUNE="$<TARGET_FILE:acctprune>")
endif()
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(acctprune_dc tools/directory/acctprune/dc test_dc idlinkd_core libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET acctprune_dc_tests)
  add_dependencies(acctprune_dc_tests acctprune idlinkd authverify)
  target_compile_definitions(acctprune_dc_tests PRIVATE ACCTPRUNE="$<TARGET_FILE:acctprune>")
endif()
# idrepair's command line.
ostrel_tests(idrepair tools/directory/idrepair idrepair_core)
if(TARGET idrepair_tests)
  add_dependencies(idrepair_tests idrepair)
  target_compile_definitions(idrepair_tests PRIVATE IDREPAIR="$<TARGET_FILE:idrepair>")
endif()
# idrepair's identity maps against the daemon program on the test DC.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(idrepair_dc tools/directory/idrepair/dc idrepair_core test_dc idlinkd_core libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET idrepair_dc_tests)
  add_dependencies(idrepair_dc_tests idrepair idlinkd authverify)
  target_compile_definitions(idrepair_dc_tests PRIVATE IDREPAIR="$<TARGET_FILE:idrepair>")
endif()
# A tool's tests that run the program (named to them by `define`), and its
# tests against the daemon program on the test DC.
function(ostrel_tool_tests tool define)
  ostrel_tests(${tool} tools/directory/${tool} ${ARGN})
  if(TARGET ${tool}_tests)
    add_dependencies(${tool}_tests ${tool})
    target_compile_definitions(${tool}_tests PRIVATE ${define}="$<TARGET_FILE:${tool}>")
  endif()
endfunction()
function(ostrel_tool_dc_tests tool define)
  set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
  ostrel_tests(${tool}_dc tools/directory/${tool}/dc test_dc idlinkd_core libulmo libmirx ${ARGN})
  if(TARGET ${tool}_dc_tests)
    add_dependencies(${tool}_dc_tests ${tool} idlinkd authverify)
    target_compile_definitions(${tool}_dc_tests PRIVATE ${define}="$<TARGET_FILE:${tool}>")
  endif()
endfunction()
# settingtool on a private configuration directory; policyrenew and
# linkrestart without a daemon, and against the daemon on the test DC.
ostrel_tool_tests(settingtool SETTINGTOOL)
ostrel_tool_tests(policyrenew POLICYRENEW)
ostrel_tool_dc_tests(policyrenew POLICYRENEW)
ostrel_tool_tests(linkrestart LINKRESTART)
ostrel_tool_dc_tests(linkrestart LINKRESTART)
ostrel_tool_tests(cachepurge CACHEPURGE)
ostrel_tool_dc_tests(cachepurge CACHEPURGE)
ostrel_tool_tests(recordsubmit RECORDSUBMIT)
ostrel_tool_dc_tests(recordsubmit RECORDSUBMIT)
ostrel_tool_tests(forestprobe FORESTPROBE)
ostrel_tool_dc_tests(forestprobe FORESTPROBE)
ostrel_tool_tests(identshow IDENTSHOW)
ostrel_tool_tests(entryresync ENTRYRESYNC)
ostrel_tool_dc_tests(entryresync ENTRYRESYNC)
ostrel_tool_tests(acctmirror ACCTMIRROR)
ostrel_tool_dc_tests(acctmirror ACCTMIRROR)
ostrel_tool_tests(credchange CREDCHANGE mirx mirx2_client)
ostrel_tool_dc_tests(credchange CREDCHANGE)
ostrel_tool_tests(groupsync GROUPSYNC)
ostrel_tool_dc_tests(groupsync GROUPSYNC)
# rolestat's and rolelogincheck's tables, rules and command lines, without a
# daemon.
ostrel_tests(rolestat tools/directory/rolestat rolestat_core)
if(TARGET rolestat_tests)
  add_dependencies(rolestat_tests rolestat)
  target_compile_definitions(rolestat_tests PRIVATE ROLESTAT="$<TARGET_FILE:rolestat>")
endif()
ostrel_tests(rolelogincheck tools/directory/rolelogincheck rolelogincheck_core)
if(TARGET rolelogincheck_tests)
  add_dependencies(rolelogincheck_tests rolelogincheck)
  target_compile_definitions(rolelogincheck_tests PRIVATE
    ROLELOGINCHECK="$<TARGET_FILE:rolelogincheck>")
endif()
# Both programs against the daemon program on the test DC.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(rolestat_dc tools/directory/rolestat/dc test_dc idlinkd_core libulmo libmirx)
ostrel_tests(rolelogincheck_dc tools/directory/rolelogincheck/dc test_dc idlinkd_core libulmo
  libmirx)
unset(OSTREL_TESTS_PROPERTIES)
foreach(_t rolestat_dc_tests rolelogincheck_dc_tests)
  if(TARGET ${_t})
    add_dependencies(${_t} rolestat rolelogincheck idlinkd authverify)
    target_compile_definitions(${_t} PRIVATE ROLESTAT="$<TARGET_FILE:rolestat>"
      ROLELOGINCHECK="$<TARGET_FILE:rolelogincheck>")
  endif()
endforeach()
# ticketclone on its own and on caches from the test DC's KDC; the emergency
# shell; privlaunch with a probe program in the product's libexec directory.
ostrel_tool_tests(ticketclone TICKETCLONE)
ostrel_tool_dc_tests(ticketclone TICKETCLONE)
ostrel_tool_tests(rescueshell RESCUESHELL)
ostrel_tool_tests(privlaunch PRIVLAUNCH)
include(${CMAKE_CURRENT_LIST_DIR}/privlaunch/privlaunch_tests.cmake)
# logmask's blocks and its two passes on fixture files.
ostrel_tool_tests(logmask LOGMASK logmask_core)
# settingsmigrate's merge, backup and restore on fixture configuration trees.
ostrel_tool_tests(settingsmigrate SETTINGSMIGRATE settingsmigrate_core)
# storeview offline: command line, dump, reorganisation, backup.
ostrel_tool_tests(storeview STOREVIEW libulmo libmirx)
ostrel_tool_dc_tests(storeview STOREVIEW)
# hostenlist's refusals, and joins of the test DC.
ostrel_tests(hostenlist tools/directory/hostenlist libulmo)
if(TARGET hostenlist_tests)
  add_dependencies(hostenlist_tests hostenlist)
  target_compile_definitions(hostenlist_tests PRIVATE HOSTENLIST="$<TARGET_FILE:hostenlist>")
endif()
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(hostenlist_dc tools/directory/hostenlist/dc test_dc idlinkd_core libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET hostenlist_dc_tests)
  # The client API library's prefix map, for domains the test DC has not.
  add_library(hostenlist_prefix_stub SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tools/directory/hostenlist/dc/prefix_map_stub.c)
  add_dependencies(hostenlist_dc_tests hostenlist idlinkd hostenlist_prefix_stub)
  target_compile_definitions(hostenlist_dc_tests PRIVATE PREFIX_STUB="$<TARGET_FILE:hostenlist_prefix_stub>")
  target_compile_definitions(hostenlist_dc_tests PRIVATE HOSTENLIST="$<TARGET_FILE:hostenlist>"
    IDLINKD="$<TARGET_FILE:idlinkd>" SERVICE_SCRIPT="${CMAKE_SOURCE_DIR}/platform/servicescripts/service")
endif()
# nameregister: its command line, lock and messages against local test DNS
# peers, and the program against the test DC's DNS server.
ostrel_tool_tests(nameregister NAMEREGISTER nameregister_core)
ostrel_tool_dc_tests(nameregister NAMEREGISTER)
# pkienroll's keys, requests, enrolment against a CA stand-in, and template
# policy texts.
ostrel_tests(pkienroll tools/directory/pkienroll pkienroll_core)
if(TARGET pkienroll_tests)
  add_dependencies(pkienroll_tests pkienroll)
  target_compile_definitions(pkienroll_tests PRIVATE PKIENROLL="$<TARGET_FILE:pkienroll>")
endif()
# pkienroll's template discovery and the program against the daemon program
# on the test DC; one at a time, as they rewrite the same templates.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc} RESOURCE_LOCK pkienroll_templates)
ostrel_tests(pkienroll_dc tools/directory/pkienroll/dc pkienroll_core audit_tool_run test_dc
  idlinkd_core libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
if(TARGET pkienroll_dc_tests)
  add_dependencies(pkienroll_dc_tests idlinkd authverify pkienroll)
  target_compile_definitions(pkienroll_dc_tests PRIVATE PKIENROLL="$<TARGET_FILE:pkienroll>")
endif()
# linkstat's command line and the reports that need no domain controller,
# and the program on hosts joined to the test DC.
ostrel_tool_tests(linkstat LINKSTAT linkstat_core)
if(TARGET linkstat_tests AND TARGET hostenlist_prefix_stub)
  # The client API stand-in gives the domain RIDs the test DC has not.
  add_dependencies(linkstat_tests hostenlist_prefix_stub)
  target_compile_definitions(linkstat_tests PRIVATE RID_STUB="$<TARGET_FILE:hostenlist_prefix_stub>")
endif()
ostrel_tool_dc_tests(linkstat LINKSTAT linkstat_core)
if(TARGET linkstat_dc_tests)
  add_dependencies(linkstat_dc_tests hostenlist libquil)
  target_compile_definitions(linkstat_dc_tests PRIVATE HOSTENLIST="$<TARGET_FILE:hostenlist>")
endif()

# ktmanage's tool object, checks and failure words, and its command line on
# private hosts.
ostrel_tool_tests(ktmanage KTMANAGE ktmanage_core)
ostrel_tool_dc_tests(ktmanage KTMANAGE ktmanage_core)
if(TARGET ktmanage_dc_tests)
  add_dependencies(ktmanage_dc_tests hostenlist)
  target_compile_definitions(ktmanage_dc_tests PRIVATE HOSTENLIST="$<TARGET_FILE:hostenlist>")
endif()
# dirlookup's command line without a domain, and its queries against the
# daemon program on the test DC.
ostrel_tool_tests(dirlookup DIRLOOKUP)
ostrel_tool_dc_tests(dirlookup DIRLOOKUP)
# The update engine's zone writes on the test DC.
set(OSTREL_TESTS_PROPERTIES ${_needs_dc})
ostrel_tests(dlu_dc tools/directory/common/dlu/dc dlu test_dc libulmo libmirx)
unset(OSTREL_TESTS_PROPERTIES)
# The update engine's home directory removal and confirmation.
ostrel_tests(dlu tools/directory/common/dlu dlu test_harness)
# hostdelist's command line and its local clean-up, and leaves of hosts
# joined to the test DC.
ostrel_tool_tests(hostdelist HOSTDELIST hostdelist_core)
ostrel_tool_dc_tests(hostdelist HOSTDELIST hostdelist_core)
if(TARGET hostdelist_dc_tests)
  add_dependencies(hostdelist_dc_tests hostenlist)
  target_compile_definitions(hostdelist_dc_tests PRIVATE HOSTENLIST="$<TARGET_FILE:hostenlist>")
endif()

# dirmodify's command line without a domain, and its runs against the test
# DC in the classic zone.
ostrel_tool_tests(dirmodify DIRMODIFY dirmodify_core)
ostrel_tool_dc_tests(dirmodify DIRMODIFY dirmodify_core)

# shareget's transfers, listing lines and command line without a domain
# controller, and the program on a host joined to the test DC.
ostrel_tool_tests(shareget SHAREGET shareget_core)
ostrel_tool_dc_tests(shareget SHAREGET shareget_core)
if(TARGET shareget_dc_tests)
  add_dependencies(shareget_dc_tests hostenlist)
  target_compile_definitions(shareget_dc_tests PRIVATE HOSTENLIST="$<TARGET_FILE:hostenlist>")
endif()
