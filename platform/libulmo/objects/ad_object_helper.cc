#include "platform/libulmo/objects/ad_object_helper.h"

#include <ctype.h>
#include <strings.h>

#include <functional>
#include <set>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char* const kCensored[] = {
    TORVIC_PASSWD_HASH,         TORVIC_PASSWD_SALT,       TORVIC_HASH_TIME,
    TORVIC_PREFER_AD_LOGIN,     TORVIC_USER_SERVICE_TICKET, TORVIC_USER_SALT,
    TORVIC_USER_SERVICE_TICKET_USN, TORVIC_FAILED_AUTH_COUNT, TORVIC_LOCKOUT_TIME,
    TORVIC_LOCKOUT_BAD_COUNT,   TORVIC_LOCKOUT_DURATION,  TORVIC_USERPASSWORD,
    // The directory's secrets, for a binding allowed to read them.
    "unicodePwd", "dBCSPwd", "ntPwdHistory", "lmPwdHistory", "supplementalCredentials",
    "userPassword", "unixUserPassword", "msDS-ManagedPassword", "ms-Mcs-AdmPwd",
    "msLAPS-Password", "msLAPS-EncryptedPassword", "msFVE-RecoveryPassword", "currentValue",
    "priorValue", "trustAuthIncoming", "trustAuthOutgoing", "initialAuthIncoming",
    "initialAuthOutgoing",
};

// The Unix view's names and the directory attributes they come from.
const struct {
  const char* view;
  const char* directory;
} kViewNames[] = {
    {TORVIC_USERNAME, AD_USERNAME},       {TORVIC_UNIXNAME, AD_USERNAME},
    {TORVIC_GROUPNAME, AD_USERNAME},      {TORVIC_UID, AD_UID_NUMBER},
    {TORVIC_GID, AD_GID_NUMBER},          {TORVIC_SHELL, AD_LOGIN_SHELL},
    {TORVIC_HOMEDIR, AD_UNIX_HOME_DIRECTORY}, {TORVIC_GECOS, AD_GECOS},
};

bool HasClass(const ADObject& o, const char* cls) {
  if (!o.attributeExists(AD_OBJECT_CLASS, true)) return false;
  ADObject handle = o;
  for (const std::string& v : handle[AD_OBJECT_CLASS])
    if (strcasecmp(v.c_str(), cls) == 0) return true;
  return false;
}

ADObject Duplicate(const ADObject& object, const std::function<bool(const std::string&)>& keep) {
  ADObject out;
  out.setGuid(object.guid());
  out.setSid(object.sid());
  ADObjectImpl::Attributes attrs;
  for (const auto& kv : object)
    if (keep(kv.first)) attrs[kv.first] = kv.second;
  out.copy(attrs);
  return out;
}

}  // namespace

ADObjectHelper* ADObjectHelper::GetObjectHelper() {
  static ADObjectHelper helper;
  return &helper;
}

const std::vector<std::string>& ADObjectHelper::getAllAttributes() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto* list :
         {&UserObjectHelper::getAttributes(), &GroupObjectHelper::getAttributes(),
          &ComputerObjectHelper::getAttributes()}) {
      for (const std::string& a : *list)
        if (seen.insert(lookup::Lower(a)).second) out.push_back(a);
    }
    return out;
  }();
  return all;
}

const std::vector<std::string>& ADObjectHelper::getAttributes(const std::string& category) {
  if (category == AD_USER_CATEGORY) return UserObjectHelper::getAttributes();
  if (category == AD_GROUP_CATEGORY) return GroupObjectHelper::getAttributes();
  if (category == AD_COMPUTER_CATEGORY) return ComputerObjectHelper::getAttributes();
  return getAllAttributes();
}

bool ADObjectHelper::isCensored(const std::string& attribute) {
  for (const char* name : kCensored)
    if (strcasecmp(name, attribute.c_str()) == 0) return true;
  return false;
}

void ADObjectHelper::censor(ADObject& object) const {
  if (object.isNull()) return;
  object = Duplicate(object, [](const std::string& name) { return !isCensored(name); });
}

std::string ADObjectHelper::category(const ADObject& object) {
  if (object.isNull()) return std::string();
  if (HasClass(object, "computer")) return AD_COMPUTER_CATEGORY;
  if (HasClass(object, "user")) return AD_USER_CATEGORY;
  if (HasClass(object, "group")) return AD_GROUP_CATEGORY;
  return std::string();
}

ADObject ADObjectHelper::restrictedCopy(const ADObject& object, const char* const* names) {
  return Duplicate(object, [names](const std::string& name) {
    if (strcasecmp(name.c_str(), AD_DN) == 0) return true;
    for (const char* const* n = names; n != nullptr && *n != nullptr; ++n)
      if (strcasecmp(*n, name.c_str()) == 0) return true;
    return false;
  });
}

ADObject ADObjectHelper::unixView(const ADObject& object) {
  try {
    return lookup::AnyView(object);
  } catch (const BadDataException& e) {
    // One account with malformed Unix attributes does not fail the search
    // it came with: it is the directory's object alone.
    TORVIC_LOG(getLogger(lookup::kLoggerName), Logger::WARN, "Without Unix view: %s", e.what());
    return object;
  }
}

std::string ADObjectHelper::directoryName(const std::string& name) {
  for (const auto& v : kViewNames)
    if (strcasecmp(v.view, name.c_str()) == 0) return v.directory;
  return name;
}

std::vector<std::string> ADObjectHelper::directoryAttributes(const char* const* names) {
  std::vector<std::string> out;
  if (names == nullptr || *names == nullptr) return out;
  std::set<std::string> seen;
  auto add = [&](const std::string& a) {
    if (seen.insert(lookup::Lower(a)).second) out.push_back(a);
  };
  for (const char* const* n = names; *n != nullptr; ++n) add(directoryName(*n));
  for (const char* a : {AD_OBJECT_CLASS, AD_OBJECT_GUID, AD_OBJECT_SID, AD_USERNAME, AD_UID_NUMBER,
                        AD_GID_NUMBER, AD_LOGIN_SHELL, AD_UNIX_HOME_DIRECTORY, AD_GECOS})
    add(a);
  return out;
}

std::string ADObjectHelper::directoryFilter(const std::string& filter) {
  std::string out = filter;
  for (const auto& v : kViewNames) {
    std::string from = std::string("(") + v.view;
    std::string to = std::string("(") + v.directory;
    for (size_t at = 0;;) {
      std::string upper = out;
      for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      std::string key = from;
      for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      at = upper.find(key, at);
      if (at == std::string::npos) break;
      out.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return out;
}

std::string ADObjectHelper::getHelperCategory(const std::string& upperFilter) const {
  for (const char* category : {AD_USER_CATEGORY, AD_GROUP_CATEGORY, AD_COMPUTER_CATEGORY}) {
    std::string term = "(OBJECTCATEGORY=" + std::string(category) + ")";
    for (char& c : term) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upperFilter.find(term) != std::string::npos) return category;
  }
  return std::string();
}

ADObjectList ADObjectHelper::findByFilter(int type, const std::string& base,
                                          const std::string& filter) const {
  ADObjectList out;
  const std::vector<std::string>* attrs = nullptr;
  ADObject (*view)(ADObject) = nullptr;
  std::string kind;
  switch (type) {
    case DSObjectType_User:
      attrs = &UserObjectHelper::getAttributes();
      view = lookup::UserView;
      kind = "(objectClass=user)(!(objectClass=computer))";
      break;
    case DSObjectType_Group:
      attrs = &GroupObjectHelper::getAttributes();
      view = lookup::GroupView;
      kind = "(objectClass=group)";
      break;
    case DSObjectType_Computer:
      attrs = &ComputerObjectHelper::getAttributes();
      view = lookup::ComputerView;
      kind = "(objectClass=computer)";
      break;
    default: return out;
  }
  for (const ADObject& o : lookup::Agent().search("(&" + kind + filter + ")", *attrs, base, 2)) {
    try {
      out.insert(view(o));
    } catch (const BadDataException& e) {
      // One malformed account does not hide the others.
      TORVIC_LOG(getLogger(lookup::kLoggerName), Logger::WARN, "Skipping: %s", e.what());
    }
  }
  return out;
}

}  // namespace torvic
