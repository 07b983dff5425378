#include "tools/directory/linkstat/dc_report.h"

#include <exception>
#include <functional>
#include <iostream>

#include "platform/libulmo/ldap/ldap_connection.h"
#include "tools/directory/linkstat/join_status.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/zolt_string.h"

namespace {

const char kDomainLevel[] = "domainFunctionality";
const char kForestLevel[] = "forestFunctionality";
const char kDcLevel[] = "domainControllerFunctionality";

const char* const kReleases[] = {"Windows 2000",    "Windows 2003 Interim", "Windows 2003",   "Windows 2008",
                                 "Windows 2008 R2", "Windows 2012",         "Windows 2012 R2", "Windows 2016"};

const char* const kLevels[] = {"-1 = (DS_BEHAVIOR_WIN2000_MIXED)",     "0 = (DS_BEHAVIOR_WIN2000)",
                               "1 = (DS_BEHAVIOR_WIN2003_INTERIM)",    "2 = (DS_BEHAVIOR_WIN2003)",
                               "3 = (DS_BEHAVIOR_WIN2008)",            "4 = (DS_BEHAVIOR_WIN2008_R2)",
                               "5 = (DS_BEHAVIOR_WINSERVER_2012)",     "6 = (DS_BEHAVIOR_WINSERVER_2012_R2)",
                               "7 = (DS_BEHAVIOR_WINSERVER_2016)"};

void Say(std::ostream* verbose, const std::string& text) {
  if (verbose == nullptr) return;
  *verbose << text;
  verbose->flush();
}

// The shared guard of the attribute readers.
std::string Guarded(const torvic::ADObject& obj, const std::string& attr, std::ostream* verbose,
                    const std::function<std::string()>& read) {
  if (obj.isNull()) return std::string();
  if (!obj.attributeExists(attr, true)) {
    Say(verbose, std::string(INDENT2) + "Missing index: " + attr + "\n");
    return std::string();
  }
  try {
    return read();
  } catch (const torvic::SystemException& e) {
    Say(verbose, std::string(INDENT2) + "While accessing index " + attr + ": " + e.what() + "\n");
    return std::string();
  }
}

// An anonymous connection to "host[:port]".
std::unique_ptr<torvic::LdapConnection> Anonymous(const std::string& server) {
  HostPort hp;
  if (!HostPort::parse(server, &hp)) {
    TORVIC_THROW(LDAPException, -1, "not a server: %s", server.c_str());
  }
  if (hp.getPort() == HostPort::NO_PORT) hp = HostPort(hp.getHostname(), torvic::LdapConnection::kDefaultPort);
  torvic::LdapTimeouts t;
  t.search = 30;
  auto conn = std::make_unique<torvic::LdapConnection>(hp, t);
  conn->connectAnonymous();
  return conn;
}

torvic::ADObject FetchBase(torvic::LdapConnection& conn, const std::string& dn) {
  std::vector<torvic::ADObject> found = conn.search(dn, 0, AD_ALL_OBJECTS, {});
  return found.empty() ? EmptyADObject() : found.front();
}

}  // namespace

std::string ADLookupString(const torvic::ADObject& obj, const std::string& attr, std::ostream* verbose) {
  return Guarded(obj, attr, verbose, [&] { return obj.getString(attr, EMPTY_STRING); });
}

std::string DomainFromDN(const torvic::ADObject& obj, const std::string& attr, std::ostream* verbose) {
  // DNS names in lower case, as the rest of the report prints them.
  return Guarded(obj, attr, verbose,
                 [&] { return zolt::lower(zolt::DN::domainFromDN(obj.getString(attr, EMPTY_STRING))); });
}

std::string dsBehavior(const torvic::ADObject& root, const char* attr, std::ostream* verbose) {
  return Guarded(root, attr, verbose, [&] {
    int v = root.getInt(attr, 0);
    return v >= -1 && v <= 7 ? std::string(kLevels[v + 1]) : std::to_string(v);
  });
}

std::string DCLevelToString(const torvic::ADObject& root) {
  int v = root.getInt(kDcLevel, 0);
  if (static_cast<unsigned>(v) < sizeof kReleases / sizeof kReleases[0]) return kReleases[v];
  return "Unknown DC Functional Level: " + std::to_string(v);
}

bool IsW2K(LinkstatContext& ctx, torvic::ADObject& root, std::ostream* verbose) {
  bool w2k = false;
  if (!root.attributeExists(kDomainLevel, true) && !root.attributeExists(kForestLevel, true) &&
      !root.attributeExists(kDcLevel, true)) {
    w2k = true;
    for (const char* a : {kDomainLevel, kForestLevel, kDcLevel}) {
      root[a].clear();
      root[a].addVal(0);
    }
  }
  if (root.getInt(kDomainLevel, 0) != 0) return w2k;
  const std::string host = root.getString("dnsHostName", EMPTY_STRING);
  auto setMixed = [&] {
    root[kDomainLevel].clear();
    root[kDomainLevel].addVal(-1);
  };
  if (w2k) {
    try {
      auto conn = Anonymous(host + ":389");
      Say(verbose, std::string(INDENT2) + "Retrieve DC config naming context\n");
      torvic::ADObject domain = FetchBase(*conn, root.getString(AD_DEFAULT_NAMING_CTX, EMPTY_STRING));
      if (domain.getInt("nTMixedDomain", 0) != 0) setMixed();
    } catch (const LDAPException& e) {
      Say(verbose, std::string(INDENT2) + "LDAP: " + e.what() + "\n");
      root.erase(kDomainLevel);
    } catch (const std::exception& e) {
      Say(verbose, std::string(INDENT2) + "Exception: " + e.what() + "\n");
      root.erase(kDomainLevel);
    }
    return w2k;
  }
  std::shared_ptr<ADBinding> b = ctx.getAuthenticatedBinding(host.c_str(), verbose);
  if (!b) {
    root.erase(kDomainLevel);
    return w2k;
  }
  // The domain object's mark of mixed mode, read with the binding.
  const char* attrs[] = {"nTMixedDomain", nullptr};
  torvic::ADObject domain = b->fetch(root.getString(AD_DEFAULT_NAMING_CTX, EMPTY_STRING), attrs, AD_ALL_OBJECTS);
  if (domain.getInt("nTMixedDomain", 0) != 0) setMixed();
  return w2k;
}

torvic::ADObject GetDCInfo(std::string server, std::ostream* verbose) {
  Say(verbose, std::string(INDENT1) + "Anonymous LDAP bind to " + server + "\n");
  try {
    auto conn = Anonymous(server);
    Say(verbose, std::string(INDENT2) + "Retrieve DC root object\n");
    return FetchBase(*conn, "");
  } catch (const LDAPException& e) {
    Say(verbose, std::string(INDENT2) + "LDAP: " + e.what() + "\n");
  } catch (const std::exception& e) {
    Say(verbose, std::string(INDENT2) + "Exception: " + e.what() + "\n");
  }
  return EmptyADObject();
}

void ShowDCInfo(LinkstatContext& ctx, HostPortList& servers, std::ostream* verbose) {
  for (const HostPort& server : servers) {
    const std::string text = server.toString();
    torvic::ADObject root = GetDCInfo(text, verbose);
    std::cout << INDENT1 << "Domain Controller: " << text << "\n";
    if (root.isNull()) {
      std::cout << INDENT2 << "Failed to retrieve root object\n";
      continue;
    }
    ctx.dcIsW2K = IsW2K(ctx, root, verbose);
    std::cout << INDENT2 << "Domain controller type: " << DCLevelToString(root) << "\n";
    if (ctx.configNC.empty()) ctx.configNC = ADLookupString(root, "configurationNamingContext", verbose);
    if (ctx.forestName.empty()) ctx.forestName = DomainFromDN(root, AD_ROOT_NAMING_CTX, verbose);
    std::cout << INDENT2 << "Domain Name:            " << DomainFromDN(root, AD_DEFAULT_NAMING_CTX, verbose) << "\n";
    std::cout << INDENT2 << "isGlobalCatalogReady:   " << ADLookupString(root, "isGlobalCatalogReady", verbose)
              << "\n";
    std::cout << INDENT2 << "domainFunctionality:           " << dsBehavior(root, kDomainLevel, verbose) << "\n";
    std::cout << INDENT2 << "forestFunctionality:           " << dsBehavior(root, kForestLevel, verbose) << "\n";
    std::cout << INDENT2 << "domainControllerFunctionality: " << dsBehavior(root, kDcLevel, verbose) << "\n";
  }
  std::cout << INDENT1 << "Forest Name: " << ctx.forestName << "\n";
  std::cout.flush();
}
