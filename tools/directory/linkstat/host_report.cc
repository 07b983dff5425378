#include "tools/directory/linkstat/host_report.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <list>
#include <memory>
#include <string>

#include "platform/libulmo/dns/dc_locator.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/linkstat/linkstat_context.h"
#include "ulmo/torvic_exception.h"
#include "zolt/cmd_exec.h"
#include "zolt/getip.h"
#include "zolt/inet.h"
#include "zolt/osutil.h"
#include "zolt/osversion.h"

const char DIAG_SCRIPT[] =
    "#!/bin/sh\n"
    "LINE=--------------------------------------------\n"
    "echo \"Environment Variables:\"\n"
    "echo \"$LINE\"\n"
    "env | sed 's/^/    /'\n"
    "echo\n"
    "LDD=`command -v ldd`\n"
    "if [ -z \"$LDD\" ]; then\n"
    "    echo \"ldd not found\"\n"
    "    exit 1\n"
    "fi\n"
    "DAEMON=/usr/sbin/idlinkd\n"
    "echo \"Print $DAEMON reference information\"\n"
    "echo \"$LINE\"\n"
    "echo \"    $LDD $DAEMON\"\n"
    "\"$LDD\" \"$DAEMON\" 2>&1 | sed 's/^/    /'\n"
    "echo\n";

namespace {

// The time the script may take.
constexpr std::chrono::seconds kScriptLimit{60};

}  // namespace

std::ostream* ShowDiagsHost(std::ostream* verbose) {
  std::cout << INDENT0 << "Host Diagnostics\n";
  std::cout << INDENT1 << "uname: ";
  struct utsname u;
  if (uname(&u) == 0) {
    std::cout << u.sysname << " " << u.nodename << " " << u.release << " " << u.version << " " << u.machine;
  } else {
    std::cout << "failed";
  }
  std::cout << "\n";
  std::string name, version;
  zolt::OSVersion(name, version);
  std::cout << INDENT1 << "OS: " << name << "\n";
  std::cout << INDENT1 << "Version: " << version << "\n";
  std::cout << INDENT1 << "Number of CPUs: " << checkCpuCount() << "\n";
  return verbose;
}

void ShowDiagsIP(std::ostream* verbose) {
  std::cout << INDENT0 << "IP Diagnostics\n";
  std::cout << INDENT1 << "Local host name: " << zolt::shortLocalHostName() << "\n";
  std::list<zolt::InterfaceDescription> addresses;
  try {
    zolt::GetIpAddresses(addresses, 1, false);
  } catch (const std::exception& e) {
    if (verbose != nullptr) *verbose << INDENT3 << "Problem retrieving IP addresses: " << e.what() << "\n";
  }
  std::string fqdn;
  for (const zolt::InterfaceDescription& d : addresses) {
    const std::string text = zolt::InetNToA(static_cast<unsigned long>(d.ipAddress));
    std::cout << INDENT1 << "Local IP Address: " << text << "\n";
    HostPortList names;
    try {
      if (torvic::FindPtrFromDns(text, names) == -1)
        std::cout << INDENT2 << "Not found in DNS!Make sure it is in Reverse Lookup Zone." << "\n";
    } catch (const torvic::DNSUnavailableException&) {
      std::cout << "WARNING: DNS timeout error.  Check DNS configuration\n"
                   "or increase the value of idlinkd.dns.response.maxtime in quorvane.conf."
                << "\n";
      continue;
    }
    for (const HostPort& n : names) {
      if (n.getHostname().empty()) continue;
      fqdn = n.getHostname();
      std::cout << INDENT1 << "FQDN host name:" << fqdn << "\n";
    }
  }
  if (fqdn.empty()) {
    const std::string longName = zolt::longLocalHostName();
    std::cout << INDENT1 << "FQDN host name:" << longName;
    if (longName.find('.') == std::string::npos) std::cout << " (domain missing?)";
    std::cout << "\n";
  }
}

void DumpDiagsEnv() {
  // The script goes to the shell on its standard input: no file that
  // another user could plant or change ever runs.
  zolt::CmdExecRequest req;
  req.path = "/bin/sh";
  req.argv = {"sh", "-s"};
  req.inheritEnvironment = true;
  req.input = DIAG_SCRIPT;
  req.errorsToOutput = true;
  req.timeLimit = kScriptLimit;
  zolt::CmdExecResult result;
  std::cout << "Environment variables and idlinkd reference information:" << "\n";
  int status = zolt::CmdExec(req, &result);
  if (!result.output.empty()) std::cout << INDENT1 << result.output;
  if (status == -1) std::cout << INDENT1 << "Cannot run the script: " << strerror(errno) << "\n";
  std::cout.flush();
}

void validateEtcHosts(std::ostream* out, const char* path) {
  try {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "r"), fclose);
    int line = 0;
    int errors = 0;
    auto report = [&](const char* text) {
      ++errors;
      if (out != nullptr) *out << INDENT2 << "/etc/hosts, line " << line << text;
    };
    const char* blanks = " \t\n";
    char buf[1024];
    while (f && !feof(f.get()) && !ferror(f.get())) {
      if (fgets(buf, sizeof buf, f.get()) == nullptr) break;
      ++line;
      size_t len = strlen(buf);
      // A line longer than the buffer is tested as far as it was read, and
      // nothing after it is.
      const bool cut = len == sizeof buf - 1 && buf[len - 1] != '\n';
      if (len > 0 && buf[len - 1] == '\n') buf[--len] = '\0';
      const char* p = buf + strspn(buf, blanks);
      if (*p != '\0' && *p != '#') {
        const char* addressEnd = p + strspn(p, "0123456789.");
        const char* name = addressEnd + strspn(addressEnd, blanks);
        const char* firstPoint = strchr(name, '.');
        if (*addressEnd == '\0') {
          report(": Name after IP address expected\n");
        } else if (*name == '\0') {
          report(": Name expected\n");
        } else if (firstPoint == nullptr) {
          report(": Canonical name missing\n");
        } else if (name + strcspn(name, blanks) < firstPoint) {
          report(": Canonical name in wrong position (should be first)\n");
        }
      }
      if (cut) break;
    }
    if (out != nullptr && errors == 0) *out << INDENT2 << "/etc/hosts: Syntax OK\n";
  } catch (const std::exception& e) {
    if (out != nullptr) *out << INDENT2 << "While reading /etc/hosts: " << e.what() << "\n";
  }
}
