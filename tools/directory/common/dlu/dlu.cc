#include "tools/directory/common/dlu/dlu.h"

#include <ldap.h>

#include <iostream>

#include "include/zolt/distinguished_name.h"

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "platform/libulmo/zone/zone_store.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace DLU {

std::shared_ptr<ADBinding> domainBind;
std::shared_ptr<ADBinding> zoneBind;
LocalRpcSession* session = nullptr;
bool g_verbose = false;

namespace {
LoggerPtr engineLogger() { return getLogger("base.update"); }

// The failure of a write as the engine reports it: the LDAP code with its
// standard text.
[[noreturn]] void Rethrow(const LDAPException& e) {
  throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
}

ADBinding* ZoneBinding() {
  if (!zoneBind)
    throw LogicException(-1, "no zone binding", __FILE__, __LINE__, "torvic::LogicException");
  return zoneBind.get();
}
}  // namespace

int Refuse(const std::string& text, int code) {
  TORVIC_LOG(engineLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cerr << text << std::endl;
  return code;
}

void Progress(const std::string& text) {
  TORVIC_LOG(engineLogger(), Logger::DEBUG, "%s", text.c_str());
  if (g_verbose) std::cerr << text << std::endl;
}

ADObject FindFirst(ADBinding& binding, const std::string& filter, const std::string& base) {
  PagedObjectList found = binding.pagedSearch(100, filter, base, nullptr, 2, 1);
  ADObjectList page = found.page();
  for (auto it = page.begin(); it != page.end(); ++it) return *it;
  return ADObject();
}

std::vector<std::string> Keywords(ADObject& profile, const std::string& key) {
  std::vector<std::string> out;
  if (profile.isNull() || !profile.attributeExists("keywords", true)) return out;
  const std::string prefix = key + ":";
  for (const std::string& kv : profile["keywords"])
    if (kv.compare(0, prefix.size(), prefix) == 0) out.push_back(kv);
  return out;
}

std::string Keyword(ADObject& profile, const std::string& key) {
  std::vector<std::string> found = Keywords(profile, key);
  return found.empty() ? "" : found.front().substr(key.size() + 1);
}

ADObject LinkedAccount(ADObject& profile) {
  std::string sid = Keyword(profile, zonestore::KEY_PARENT_LINK);
  return sid.empty() ? ADObject() : FindBySid(sid);
}

ADObject FindBySid(const std::string& sid) {
  try {
    return domainBind->fetch("<SID=" + sid + ">", nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
    return ADObject();
  }
}

void RequireZone() {
  if (zoneSchema == nullptr)
    throw LogicException(-1, "no zone is bound (Zonefree mode is not supported)", __FILE__, __LINE__,
                         "torvic::LogicException");
}

ADObject OtherProfileWith(const char* container, const std::string& entry, const ADObject& own) {
  PagedObjectList found = zoneBind->pagedSearch(100, "(keywords=" + LdapFilterEscape(entry) + ")",
                                                ZoneContainer(container), nullptr, 2, 0);
  for (;;) {
    ADObjectList page = found.page();
    for (auto it = page.begin(); it != page.end(); ++it) {
      ADObject hit = *it;
      if (hit.guid() != own.guid()) return hit;
    }
    if (found.isLastPage()) return ADObject();
    found.nextPage();
  }
}

std::string ZoneContainer(const char* cn) {
  RequireZone();
  return LDAPBinding::createChild(zoneSchema->zoneObject(), cn, "CN").dn();
}

// A container given as a DN or as a canonical name ("example.test/Unit"),
// as a DN; "" when the directory has no such object.
std::string ContainerDnOf(const std::string& name) {
  std::string dn = name;
  if (name.find('=') == std::string::npos) {
    size_t slash = name.find('/');
    std::string domain = name.substr(0, slash);
    dn.clear();
    if (slash != std::string::npos) {
      std::string rest = name.substr(slash + 1);
      size_t at = rest.size();
      while (at != std::string::npos && !rest.empty()) {
        size_t prev = rest.rfind('/', at == 0 ? 0 : at - 1);
        std::string part = prev == std::string::npos ? rest.substr(0, at) : rest.substr(prev + 1, at - prev - 1);
        if (!part.empty()) dn += (dn.empty() ? "" : ",") + std::string("CN=") + zolt::DN::escapeDNString(part);
        if (prev == std::string::npos) break;
        at = prev;
      }
    }
    std::string dc;
    size_t start = 0;
    while (start <= domain.size()) {
      size_t dot = domain.find('.', start);
      if (dot == std::string::npos) dot = domain.size();
      dc += (dc.empty() ? "" : ",") + std::string("DC=") + domain.substr(start, dot - start);
      start = dot + 1;
    }
    dn = dn.empty() ? dc : dn + "," + dc;
  }
  try {
    ADObject o = domainBind->fetch(dn, nullptr, AD_ALL_OBJECTS);
    if (!o.isNull()) return o.dn();
  } catch (const LDAPException&) {
  }
  // A unit is named OU=, not CN=: one more try with the first RDN so.
  if (dn.compare(0, 3, "CN=") == 0) {
    std::string ou = "OU=" + dn.substr(3);
    try {
      ADObject o = domainBind->fetch(ou, nullptr, AD_ALL_OBJECTS);
      if (!o.isNull()) return o.dn();
    } catch (const LDAPException&) {
    }
  }
  return "";
}

int NewObjectContainer(const char* container, const char* kind, std::string* dn) {
  if (container == nullptr)
    return Refuse(std::string("Error: Please specify the container for the AD ") + kind + " object",
                  ERR_DIRMODIFY::SPECIFY_CONTAINER_AD_OBJECT);
  *dn = ContainerDnOf(container);
  if (dn->empty())
    return Refuse(std::string("Error: Invalid container '") + container + "' specified in argument",
                  ERR_COMMON::INVALID_CONTAINER);
  return 0;
}

void cachepurge(ADObject& object) {
  if (session == nullptr) return;
  std::string key = object.guid().toMSString();
  session->flushCache(key.empty() ? object.dn() : key);
}

int NewZoneId(ExtSchema* schema, bool user, const std::string& given, std::string* id) {
  if (!given.empty()) {
    *id = given;
    return 0;
  }
  const char* key = user ? zonestore::PROP_UID_NEXT : zonestore::PROP_GID_NEXT;
  try {
    *id = std::to_string(schema->reserveNextId(ZoneBinding(), key));
  } catch (const NotFoundException&) {
    return Refuse(user ? "Error: The zone has no next uid; specify --uid"
                       : "Error: The zone has no next gid; specify --gid",
                  ERR_COMMON::USAGE_ERROR);
  }
  return 0;
}

int AddExtObj(ADObject& object, ExtSchema* schema) {
  Progress("Trying to add Quorvane extension object");
  ADBinding* b = schema->getBindingInterface(ZoneBinding());
  try {
    ADObject stale = b->fetch(schema->getExtObject(object, b).dn(), nullptr, AD_ALL_OBJECTS);
    if (!stale.isNull()) cachepurge(stale);
  } catch (const TORVICException&) {
  }
  try {
    schema->add(object, b, 1);
  } catch (const LDAPException& e) {
    Rethrow(e);
  }
  Progress("Add successful");
  return 0;
}

int UpdateExtObj(ADObject& object, ExtSchema* schema) {
  Progress("Trying to update Quorvane extension object");
  try {
    schema->modify(object, ZoneBinding(), -1);
  } catch (const LDAPException& e) {
    Rethrow(e);
  }
  Progress("Update successful");
  cachepurge(object);
  return 0;
}

int ADDelete(ADObject& object, bool removeAd, ExtSchema* schema) {
  Progress("Trying to remove Quorvane extension object");
  try {
    schema->remove(object, ZoneBinding());
  } catch (const LDAPException& e) {
    Rethrow(e);
  }
  Progress("Removal successful");
  if (removeAd) {
    Progress("Trying to remove Active Directory object");
    try {
      ZoneBinding();
      domainBind ? domainBind->remove(object, false) : zoneBind->remove(object, false);
    } catch (const LDAPException& e) {
      Rethrow(e);
    }
    Progress("Removal successful");
  }
  cachepurge(object);
  return 0;
}

int CreateSession(const std::string& programName) {
  IdlinkdStatus status = GetIdlinkdStatus();
  if (status == IDLINKD_DOWN || status == IDLINKD_LOCK_FAILED) {
    std::string text = programName + " requires idlinkd to be running.";
    TORVIC_LOG(engineLogger(), Logger::INFO, "%s", text.c_str());
    std::cerr << text << std::endl;
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  if (session == nullptr) {
    std::string path = Props(false, false).getProperty(PN::TORVICD_SOCKET, "/var/ostrel/daemon");
    auto opened = std::make_unique<LocalRpcSession>(path, false, false);
    opened->authenticateProcess();
    session = opened.release();
  }
  return 0;
}

}  // namespace DLU
}  // namespace torvic
