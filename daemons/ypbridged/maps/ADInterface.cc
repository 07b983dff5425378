#include "daemons/ypbridged/maps/ADInterface.h"

#include <stdio.h>

#include <exception>
#include <set>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/zone/zone_nis_map.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"

namespace nis {

const char ADInterface::SERVER_NAME[] = "_server";
const char ADInterface::HIGHEST_COMMITTED_USN[] = "highestCommittedUSN";
const char ADInterface::DN[] = "_dn";
const char ADInterface::MAP_NAME[] = "cn";
const char ADInterface::ENTRY_DEL_FLAG[] = "cn";
const char ADInterface::ENTRY_KEY[] = "description";
const char ADInterface::ENTRY_VALUE[] = "adminDescription";

namespace {
constexpr bool SameText(const char* a, const char* b) { return *a == *b && (*a == '\0' || SameText(a + 1, b + 1)); }
}  // namespace
// The layout the editor writes (platform/libulmo/zone/zone_nis_map.h).
static_assert(SameText("description", torvic::NIS_ENTRY_KEY), "NIS entry key attribute");
static_assert(SameText("adminDescription", torvic::NIS_ENTRY_VALUE), "NIS entry value attribute");
const char ADInterface::ZONE_DN[] = "zone_dn";

torvic::Mutex ADInterface::m_hierarchyProtect;
torvic::Mutex ADInterface::m_zoneDNsProtect;
torvic::Mutex ADInterface::m_mapsProtect;
torvic::Mutex ADInterface::m_domainDNsProtect;
std::string ADInterface::m_zoneDN;

namespace {

const char MAP_CONTAINER[] = "nismaps";
const char SETTING_ZONE_GUID[] = "zone";
const char kSource[] = "ADInterface";
constexpr int kNisDomainTimeout = 5;
constexpr int kDefaultSessionTimeout = 30;

ADInterface* gDirectory = nullptr;

// A directory text as it may appear in a log line.
std::string Shown(const std::string& text) { return torvic::EscapeSpecialChars(text); }

// Logs at ERROR, prints the line (and a newline) on standard error, ends
// the program.
[[noreturn]] void Fatal(ExitCode code, const std::string& line) {
  NIS_LOG(ERROR, kSource, "%s", line.c_str());
  fprintf(stderr, "%s\n", line.c_str());
  terminate(code);
}

std::string ToText(const Int64& v) { return std::to_string(v.toLongLong()); }

}  // namespace

ADInterface* getADInterface() { return gDirectory; }

ADInterface& requireADInterface() {
  if (gDirectory == nullptr) NIS_THROW(ZeroPointerError, "No directory interface");
  return *gDirectory;
}
void setADInterface(ADInterface* directory) { gDirectory = directory; }

ADInterface::ADInterface() : m_session(torvic::LEGACY_SOCKET_PATH, false, true) { getZoneDN(); }

ADInterface::~ADInterface() = default;

std::string ADInterface::getZoneDN() {
  if (m_zoneDN.empty()) {
    try {
      m_zoneDN = torvic::loadSetting(torvic::SETTING_ZONE_REALNAME, false);
    } catch (const std::exception& e) {
      Fatal(EXIT_IDLINKD_CONFIG, std::string("While reading zonename setting: ") + e.what());
    }
  }
  return m_zoneDN;
}

std::string ADInterface::getZoneName() {
  std::string host;
  try {
    host = torvic::loadSetting(torvic::SETTING_HOST_NAME, false);
  } catch (const std::exception&) {
    host.clear();
  }
  if (host.empty()) Fatal(EXIT_USAGE, "Error: this computer is not joined to a domain");
  std::string dn = getZoneDN();
  if (dn.size() < 3) return std::string();
  size_t comma = dn.find(',', 3);
  return dn.substr(3, comma == std::string::npos ? std::string::npos : comma - 3);
}

std::string ADInterface::getNisDomain(std::string current, const std::string& unread) {
  std::string zoneName = getZoneName();
  if (zoneName.empty()) Fatal(EXIT_IDLINKD_CONFIG, "Cannot find zone name. Cannot determine NIS domain.");
  std::string domain = zoneName;
  try {
    // The temporary session and its one request get a short time-out: the
    // setting is process-wide, so it is put back as soon as the read ends.
    torvic::Properties& props = torvic::Props();
    const std::string sessionBefore = std::to_string(
        props.getInt(torvic::PN::MIRX_SESSION_TIMEOUT, kDefaultSessionTimeout));
    const std::string requestBefore = props.getProperty(torvic::PN::MIRX_TIMEOUT, "");
    struct Restore {
      torvic::Properties& p;
      const std::string& session;
      const std::string& request;
      ~Restore() {
        p.setProperty(torvic::PN::MIRX_SESSION_TIMEOUT, session);
        p.setProperty(torvic::PN::MIRX_TIMEOUT, request);
      }
    } restore{props, sessionBefore, requestBefore};
    props.setProperty(torvic::PN::MIRX_SESSION_TIMEOUT, std::to_string(kNisDomainTimeout));
    props.setProperty(torvic::PN::MIRX_TIMEOUT, std::to_string(kNisDomainTimeout));
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, true);
    torvic::Guid zone;
    zone.fromString(torvic::loadSetting(SETTING_ZONE_GUID, false));
    torvic::ADObject object =
        session.ldapFetch(torvic::DN::domainFromDn(getZoneDN()), zone.toDN(), {}, true);
    domain = object.isNull() ? std::string() : object.getString(TORVIC_ZONE_SFU, "");
  } catch (const std::exception& e) {
    NIS_LOG(WARN, kSource, "While retrieving NisDomain from AD: %s", e.what());
    domain = !current.empty() ? current : !unread.empty() ? unread : zoneName;
  }
  if (domain.empty()) {
    if (!current.empty()) {
      domain = current;
    } else {
      domain = zoneName;
      NIS_LOG(DEBUG, kSource, "NisDomain not set in AD: using zone name: %s",
              Shown(domain).c_str());
    }
  } else {
    NIS_LOG(DEBUG, kSource, "NisDomain from AD: %s", Shown(domain).c_str());
  }
  std::shared_ptr<torvic::Properties> config = GetConfig();
  std::string value = config ? config->getProperty(PROP_DOMAIN_NAME, domain) : domain;
  if (value.empty()) value = domain;
  if (value != domain) {
    NIS_LOG(INFO, kSource, "NisDomain %s overridden by conf: %s", Shown(domain).c_str(),
            Shown(value).c_str());
  }
  return value;
}

std::string ADInterface::getDomainDN(const std::string& server) {
  torvic::Lock l(m_domainDNsProtect);
  auto it = m_domainDNs.find(server);
  if (it == m_domainDNs.end()) NIS_THROW(UnknownDCError, "didn't find DC %s", server);
  return it->second;
}

torvic::ADObject ADInterface::getCurrentHighUSN(const std::string& domain) {
  try {
    return m_session.ldapFetch(domain, "", {HIGHEST_COMMITTED_USN}, false);
  } catch (const std::exception& e) {
    NIS_LOG(WARN, kSource, "While retrieving highestCommittedUSN from AD: %s", e.what());
    throw;
  }
}

torvic::ADObjectList ADInterface::getMapNames(const std::string& server) {
  const std::string want = torvic::lower(server);
  torvic::ADObjectList out;
  torvic::Lock l(m_mapsProtect);
  for (const torvic::ADObject& m : m_maps) {
    if (torvic::lower(m.getString(SERVER_NAME, "")) == want) out.insert(m);
  }
  return out;
}

std::string ADInterface::mapEntriesFilter(const Int64& low, const Int64& high) {
  std::string filter = "(usnchanged<=" + ToText(high) + ")";
  if (low != Int64(0LL)) filter = "(&(usnchanged>=" + ToText(low + 1) + ")" + filter + ")";
  return filter;
}

std::shared_ptr<torvic::PagedSearchHandle> ADInterface::getMapEntries(const std::string& mapDN,
                                                                      const Int64& low,
                                                                      const Int64& high) {
  try {
    return m_session.ldapPagedSearch(torvic::DN::domainFromDn(mapDN), mapEntriesFilter(low, high),
                                     mapDN, {ENTRY_DEL_FLAG, ENTRY_KEY, ENTRY_VALUE}, 1, 0, false);
  } catch (const std::exception& e) {
    NIS_LOG(WARN, kSource, "While retrieving map entries for map '%s' from AD: %s",
            Shown(mapDN).c_str(), e.what());
    throw;
  }
}

void ADInterface::startListUser() { m_session.startList(DSObjectType_User, false); }
std::shared_ptr<torvic::User> ADInterface::nextUser() {
  return m_session.getUser2(torvic::LIST_NEXT, torvic::UNIX_ONLY);
}
void ADInterface::endListUser() { m_session.endList(DSObjectType_User); }
void ADInterface::startListGroup() { m_session.startList(DSObjectType_Group, false); }
std::shared_ptr<torvic::Group> ADInterface::nextGroup() {
  return m_session.getGroup2(torvic::LIST_NEXT, torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP);
}
void ADInterface::endListGroup() { m_session.endList(DSObjectType_Group); }

void ADInterface::updateZoneHierarchy() {
  m_hierarchyRead = false;
  NIS_LOG(DEBUG, kSource, "%s", "update zone hierarchy begin");
  const std::string zoneDN = getZoneDN();
  std::map<std::string, std::string> zones;
  std::vector<std::string> walk;
  try {
    const std::string text = m_session.getSystemInfo(torvic::SYSINFO_ZONES);
    {
      torvic::Lock l(m_hierarchyProtect);
      if (m_hierarchy.empty()) {
        m_hierarchy = text;
        NIS_LOG(INFO, kSource, "get zone hierarchy: %s ", Shown(text).c_str());
      } else if (m_hierarchy != text) {
        NIS_LOG(INFO, kSource, "find zone hierarchy changed, origin: %s, now: %s",
                Shown(m_hierarchy).c_str(), Shown(text).c_str());
      }
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at <= text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    // From the host's zone (its last line) toward the top of the hierarchy.
    const std::string wanted = torvic::lower(zoneDN);
    int start = -1;
    for (int i = static_cast<int>(lines.size()) - 1; i >= 0 && start < 0; --i) {
      if (torvic::lower(lines[i]) == wanted) start = i;
    }
    for (int i = start; i >= 0; --i) {
      const std::string& zone = lines[i];
      if (!torvic::DN::isDN(zone)) continue;
      const std::string domain = torvic::DN::domainFromDn(zone);
      torvic::ADObject root = getCurrentHighUSN(domain);
      const std::string server = root.isNull() ? std::string() : root.getString(SERVER_NAME, "");
      zones[zone] = server;
      walk.push_back(zone);
      {
        torvic::Lock l(m_domainDNsProtect);
        m_domainDNs[server] = domain;
      }
      NIS_LOG(DEBUG, kSource, "find zone %s from server %s", Shown(zone).c_str(),
              Shown(server).c_str());
    }
    torvic::Lock l(m_zoneDNsProtect);
    m_zoneDNs = zones;
  } catch (const std::exception& e) {
    NIS_LOG(WARN, kSource, "While connecting AD: %s", e.what());
    throw;
  }
  if (zones.empty()) {
    NIS_LOG(DEBUG, kSource, "%s", "get nothing about zone hierarchy from idlinkd.");
    throw torvic::SystemException(0, "get nothing about zone hierarchy from idlinkd", __FILE__,
                                  __LINE__, "SystemException");
  }
  NIS_LOG(DEBUG, kSource, "%s", "update nis map names begin");
  std::vector<torvic::ADObject> maps;
  std::set<std::string> seen;
  try {
    for (const std::string& zone : walk) {
      torvic::ADObject container(
          LDAPBinding::createChild(torvic::ADObject(zone), MAP_CONTAINER, MAP_NAME));
      try {
        torvic::ADObjectList found =
            m_session.ldapSearch(torvic::DN::domainFromDn(zone), "(objectClass=*)",
                                 container.dn(), {MAP_NAME, DN}, 1, 0, false);
        for (torvic::ADObject& m : found) {
          const std::string name = m.getString(MAP_NAME, "");
          if (!seen.insert(name).second) continue;
          m[ZONE_DN] = zone;
          maps.push_back(m);
        }
      } catch (const torvic::IPCExceptionDerived<5>&) {
        NIS_LOG(DEBUG, kSource, "NIS map container missing: %s", Shown(zone).c_str());
      }
    }
  } catch (const std::exception& e) {
    NIS_LOG(WARN, kSource, "While retrieving map names from AD: %s", e.what());
    throw;
  }
  {
    torvic::Lock l(m_mapsProtect);
    m_maps.swap(maps);
  }
  NIS_LOG(DEBUG, kSource, "%s", "update zone hierarchy complete");
  m_hierarchyRead = true;
}

std::string ADInterface::getZoneHierarchy() {
  torvic::Lock l(m_hierarchyProtect);
  return m_hierarchy;
}

std::map<std::string, std::string> ADInterface::getZoneDNs() {
  torvic::Lock l(m_zoneDNsProtect);
  return m_zoneDNs;
}

std::vector<std::string> ADInterface::getZonesFromServer(const std::string& server) {
  std::vector<std::string> out;
  torvic::Lock l(m_zoneDNsProtect);
  for (const auto& kv : m_zoneDNs)
    if (kv.second == server) out.push_back(kv.first);
  return out;
}

}  // namespace nis
