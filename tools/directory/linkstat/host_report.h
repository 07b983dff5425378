// The host's own diagnostics: its system identity and processors, its names
// and IPv4 addresses with their reverse DNS entries, its environment and the
// daemon's library references, and the syntax check of /etc/hosts.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_HOST_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_HOST_REPORT_H

#include <ostream>

// The shell script of DumpDiagsEnv: the environment, then `ldd` of the
// daemon, each line indented.
extern const char DIAG_SCRIPT[];

// "Host Diagnostics": uname, OS, version and the processor count.
std::ostream* ShowDiagsHost(std::ostream* verbose);
// "IP Diagnostics": the local host name, each IPv4 address with its PTR
// names, and the FQDN line.
void ShowDiagsIP(std::ostream* verbose);
// Runs DIAG_SCRIPT (given to /bin/sh on its standard input; no file is
// written) and shows its output under its heading.
void DumpDiagsEnv();
// Checks the syntax of `path` line by line; every finding, or
// "/etc/hosts: Syntax OK", to `out` (nothing with a null stream).
void validateEtcHosts(std::ostream* out, const char* path = "/etc/hosts");

#endif
