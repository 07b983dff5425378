#include "binding_commands.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "cache/object_cache.h"
#include "command_support.h"
#include "context.h"
#include "ldap/my_binding.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

[[noreturn]] void BadData(const char* msg) {
  throw torvic::BadDataException(0, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

}  // namespace

void FuncBind(Tcl::object const& args) {
  SwitchTable t;
  for (const char* s : {"-gc", "-machine", "-write"}) t[s] = SwitchDef(s);
  std::vector<std::string> pos;
  ParseArgs(t, args, pos);
  bool gc = t["-gc"].found, machine = t["-machine"].found, write = t["-write"].found;
  if (machine && torvic::GetSetting(torvic::SETTING_DOMAIN_NAME, "").empty())
    BadData("-machine requires that the machine be joined");
  if (pos.empty()) throw Tcl::tcl_syntax_error();
  std::string target = zolt::lower(pos[0]);
  std::string server, domain = target;
  size_t at = target.find('@');
  if (at != std::string::npos) {
    server = target.substr(0, at);
    domain = target.substr(at + 1);
  }
  std::string user;
  bool interactive = false;
  if (pos.size() > 1) {
    if (machine) BadData("-machine and <username> cannot be specified together");
    user = pos[1];
    if (user.find('@') == std::string::npos) user += "@" + domain;
    interactive = true;
  }
  Shredder password;
  if (pos.size() > 2) {
    password = Shredder(pos[2]);
    interactive = false;
  }
  void* memoryToken = user.empty() ? nullptr : static_cast<void*>(&domain);
  std::string ccName;
  std::shared_ptr<ADBinding> b =
      machine ? torvic::getBindingPtr(torvic::CCN_MACHINE, domain, "", Shredder(), ccName, server, gc, false, nullptr)
              : torvic::getBindingPtr(torvic::CCN_USER, domain, user, password, ccName, server, gc, interactive,
                                      memoryToken);
  if (write) b->connectToWritable();
  b->setLdapTimeout(GetContext()->ldapTimeout, 0);
  b->setSearchTimeout(GetContext()->ldapTimeout, 0);
  if (!server.empty() && b->getServer() != server) {
    char msg[512];
    snprintf(msg, sizeof msg, "could not connect to specified server: %s", server.c_str());
    throw torvic::NotFoundException(0, msg, __FILE__, __LINE__, "torvic::NotFoundException");
  }
  std::string forest = zolt::lower(GetForestFromDomain(domain, true));
  std::shared_ptr<MyBinding> existing;
  try {
    existing = gc ? GetGCBinding(forest) : GetBinding(domain);
  } catch (const torvic::NotFoundException&) {
  }
  if (existing) {
    existing->setBinding(b);
    existing->setCCName(ccName);
    return;
  }
  auto mine = std::make_shared<MyBinding>(b);
  mine->setCCName(ccName);
  (gc ? GetContext()->gcBindings[forest] : GetContext()->bindings[domain]) = mine;
}

std::string BindInfo(std::string domain, std::string const& field) {
  std::shared_ptr<MyBinding> b = GetBinding(domain);
  if (field == "forest") return b->getForest();
  if (field == "server") return b->getServer();
  if (field == "sid") return b->getDomainSid().toMSString();
  if (field == "domain_level") return std::to_string(b->domainLevel());
  if (field == "forest_level") return std::to_string(b->forestLevel());
  BadData("Uknown binding field");
}

void CacheControl(Tcl::object const& args) {
  SwitchTable t;
  t["-memory"] = SwitchDef("-memory");
  t["-file"] = SwitchDef("-file", SwitchDef::Printable);
  t["-keep"] = SwitchDef("-keep");
  t["-trace"] = SwitchDef("-trace");
  std::vector<std::string> pos;
  ParseArgs(t, args, pos);
  bool inMemory = t["-memory"].found;
  if ((inMemory && t["-file"].found) || (inMemory && t["-keep"].found) || pos.size() != 1)
    throw Tcl::tcl_syntax_error();
  Cache& cache = *GetContextTab()->cache;
  const std::string& word = pos[0];
  if (word == "on") {
    if (!cache.opened()) {
      if (t["-file"].found)
        cache.open(t["-file"].value, t["-keep"].found);
      else
        cache.memory();
    }
    cache.enable(true);
  } else if (word == "off") {
    cache.enable(false);
  } else if (word == "clear") {
    cache.clear();
  }
  cache.trace(t["-trace"].found);
}

std::string GetForestFromDomain(std::string domain, bool refresh) {
  std::string key = zolt::lower(domain);
  auto& forests = GetContext()->forests;
  if (!refresh) {
    auto it = forests.find(key);
    if (it != forests.end()) return it->second;
  }
  std::string why;
  HostPortList dcs = torvic::LocateDomainControllers(key, {}, true, &why);
  if (dcs.empty())
    throw torvic::DNSUnavailableException(0, ("No domain controller found for " + key + ": " + why).c_str(),
                                          __FILE__, __LINE__, "torvic::DNSUnavailableException");
  torvic::LdapConnection conn(HostPort(dcs.front().getHostname(), torvic::LdapConnection::kDefaultPort),
                              torvic::LdapTimeouts());
  conn.connectAnonymous();
  std::vector<torvic::ADObject> root = conn.search("", 0, AD_ALL_OBJECTS, {AD_ROOT_NAMING_CTX});
  std::string forest = torvic::DN::domainFromDn(root.empty() ? "" : root.front().getString(AD_ROOT_NAMING_CTX, ""));
  if (forest.empty())
    throw torvic::BadDataException(0, "Can't get root object from DC", __FILE__, __LINE__,
                                   "torvic::BadDataException");
  forests[key] = forest;
  return forest;
}
