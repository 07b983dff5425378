#include "tools/directory/linkstat/join_status.h"

#include <time.h>
#include <unistd.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/network_state.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/linkstat/linkstat_settings.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/ms_time.h"

namespace {

void Line(const char* label, const std::string& value) {
  std::cout << std::left << std::setw(19) << label << value << "\n";
}

std::string Setting(LinkstatContext& ctx, const char* name, bool resolve = true, std::ostream* verbose = nullptr,
                    const char* server = nullptr) {
  return SafeLoadSetting(ctx, name, UNAVAILABLE, verbose, server, resolve);
}

// A brief query: the value and a line end, 0; nothing and 10 when not joined
// or not found.
int Brief(LinkstatContext& ctx, const std::string& value) {
  if (!ctx.isJoined || value == UNAVAILABLE) return 10;
  std::cout << value << std::endl;
  return 0;
}

std::string ShortHostName() {
  char buf[256] = "";
  gethostname(buf, sizeof buf - 1);
  std::string s = buf;
  return s.substr(0, s.find('.'));
}

}  // namespace

torvic::ADObject EmptyADObject() { return torvic::ADObject(nullptr); }

const std::vector<std::string>& ComputerAttributes() {
  static const std::vector<std::string> attrs = [] {
    std::vector<std::string> a = torvic::ComputerObjectHelper::getAttributes();
    for (const char* extra : {"pwdLastSet", "msDS-KeyVersionNumber", "servicePrincipalName",
                              "msDS-SupportedEncryptionTypes", "dNSHostName", "userAccountControl",
                              "operatingSystem", "operatingSystemVersion"}) {
      bool have = false;
      for (const std::string& s : a) have = have || strcasecmp(s.c_str(), extra) == 0;
      if (!have) a.push_back(extra);
    }
    return a;
  }();
  return attrs;
}

std::string LastPasswordChange(const torvic::ADObject& computer) {
  if (computer.isNull()) return UNAVAILABLE;
  long long ticks = strtoll(computer.getString(AD_PWD_LAST_SET, "0").c_str(), nullptr, 10);
  time_t t = static_cast<time_t>(zolt::msToUnixTime(ticks));
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[50];
  strftime(buf, sizeof buf, "%Y-%m-%d %T %Z", &tm);
  return buf;
}

torvic::ADObject GetComputer(LinkstatContext& ctx, const std::string& name, const std::vector<std::string>& attrs,
                             const char* server, std::ostream* verbose) {
  std::shared_ptr<ADBinding> b = ctx.getAuthenticatedBinding(server, verbose);
  if (!b) return EmptyADObject();
  try {
    std::string filter = "(&(sAMAccountName=" + zolt::DN::escapeLDAPFilter(name) + "$)(objectClass=computer))";
    std::string base = torvic::DN::dnFromDomain(b->getDomain());
    if (verbose) {
      *verbose << INDENT1 << "Searching for " << filter << "\n";
      *verbose << INDENT1 << "           in " << base << "\n";
    }
    std::vector<const char*> list;
    for (const std::string& a : attrs) list.push_back(a.c_str());
    list.push_back(nullptr);
    PagedObjectList found = b->pagedSearch(0, filter, base, list.data(), 2, 0);
    torvic::ADObjectList page = found.page();
    if (page.empty()) {
      throw torvic::NotFoundException(0, "machine account not found", "cli_info", __LINE__,
                                      "torvic::NotFoundException");
    }
    torvic::ADObject computer = *page.begin();
    if (verbose) *verbose << INDENT1 << "Found computer account: " << computer.dn() << "\n";
    return computer;
  } catch (const std::exception& e) {
    if (verbose) *verbose << INDENT2 << "Exception: " << e.what() << "\n";
    std::cout << INDENT1 << "Computer account for " << name
              << " not found in Active Directory or user does not have sufficient permission to access the "
                 "computer object.\n";
    return EmptyADObject();
  }
}

std::string GetCurrentDC(LinkstatContext& ctx) {
  std::string dc;
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    dc = session.getCurrentDC();
  } catch (const std::exception&) {
    // The persisted controller; a failure of this look-up answers
    // UNAVAILABLE like any value that cannot be obtained.
    try {
      torvic::NetworkState ns;
      dc = ns.getDCFromKset(ctx.joinedDomain, 0, false, true);
    } catch (const std::exception&) {
      dc.clear();
    }
  }
  return dc.empty() ? UNAVAILABLE : dc;
}

int ShowAllJoinStatus(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  if (!ctx.isJoined) {
    std::cout << "Not joined to any domain\n";
    std::cout.flush();
    return 10;
  }
  IdlinkdStatus state = GetIdlinkdStatus();
  std::string stateWord = IdlinkdStatusToString(state);
  std::string preferred = Setting(ctx, torvic::SETTING_MACHINE_SITE, true, verbose);
  std::string pre2k = Setting(ctx, torvic::SETTING_PREW2K_HOST_NAME, true, verbose);
  Line("Local host name:", ShortHostName());
  Line("Joined to domain:", ctx.joinedDomain);
  Line("Joined as:", Setting(ctx, torvic::SETTING_HOST_NAME, true));
  if (pre2k != UNAVAILABLE) Line("Pre-win2K name:", pre2k);
  Line("Current DC:", GetCurrentDC(ctx));
  Line("Preferred site:", preferred);
  if (state == IDLINKD_CONNECTED) {
    std::string subnet = Setting(ctx, SETTING_SUBNET_SITE, true, verbose);
    if (subnet == UNAVAILABLE) {
      torvic::NetworkState ns;
      HostPortList dcs = ns.getDCsForDomain(ctx.joinedDomain, 0, 1, false);
      std::string controller = dcs.empty() ? std::string() : dcs.front().getHostname();
      subnet = locateSubnetSite(ctx.joinedDomain, preferred, controller, verbose);
    }
    if (subnet != preferred) {
      Line("Subnet site:", subnet);
      if (subnet.empty()) {
        std::cout << "  Warning! Unable to locate computer's subnet site in Active Directory.\n"
                  << "  Please advise your system administrator.\n";
      }
    }
  }
  Line("Zone:", SafeLoadSetting(ctx, torvic::SETTING_ZONE_REALNAME, UNAVAILABLE, verbose, server, true));
  std::cout.flush();
  if (state == IDLINKD_CONNECTED) {
    torvic::ADObject computer = GetComputer(ctx, ctx.preW2KName, ComputerAttributes(), server, verbose);
    if (!computer.isNull()) {
      std::string last = LastPasswordChange(computer);
      if (last != UNAVAILABLE) Line("Last password set:", last);
    }
    std::cout.flush();
  }
  Line("Ostrel mode:", stateWord);
  std::cout.flush();
  return 0;
}

int ShowBriefDomain(LinkstatContext& ctx) { return Brief(ctx, Setting(ctx, torvic::SETTING_DOMAIN_NAME)); }

int ShowBriefGC(LinkstatContext& ctx) {
  std::string gc = Setting(ctx, SETTING_GLOBAL_CATALOG);
  if (!ctx.isJoined) return 10;
  if (gc == UNAVAILABLE) {
    std::cerr << "Not connected to any GC." << std::endl;
    return 6;
  }
  std::cout << gc << std::endl;
  return 0;
}

int ShowBriefZone(LinkstatContext& ctx, const char* server) {
  return Brief(ctx, SafeLoadSetting(ctx, torvic::SETTING_ZONE_REALNAME, UNAVAILABLE, nullptr, server, true));
}

int ShowBriefZoneDN(LinkstatContext& ctx) { return Brief(ctx, Setting(ctx, torvic::SETTING_ZONE_REALNAME, false)); }

int ShowBriefSite(LinkstatContext& ctx) { return Brief(ctx, Setting(ctx, torvic::SETTING_MACHINE_SITE)); }

int ShowBriefServer(LinkstatContext& ctx) {
  if (!ctx.isJoined) return 10;
  return Brief(ctx, GetCurrentDC(ctx));
}

int ShowBriefName(LinkstatContext& ctx) { return Brief(ctx, Setting(ctx, torvic::SETTING_HOST_NAME)); }

int ShowBriefMode(LinkstatContext& ctx) {
  if (!ctx.isJoined) return 10;
  IdlinkdStatus state = GetIdlinkdStatus();
  std::cout << IdlinkdStatusToString(state) << std::endl;
  return state;
}
