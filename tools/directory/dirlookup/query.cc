#include "tools/directory/dirlookup/query.h"

#include <ldap.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include "include/zolt/distinguished_name.h"
#include "include/zolt/ms_time.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_audit_trail.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"

const char* const NEVER = "Never";
const char* const NOW = "Now";
const char* const UNDEFINED = "Undefined";

int32_t getSecondsFromInt64_tTime(int64_t seconds) {
  return seconds > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(seconds);
}

namespace torvic {
namespace {

constexpr long long kLargestStamp = 0x7fffffffffffffffLL;
const char kPermission[] = "Account and password information unavailable.  Permission denied.";

LoggerPtr queryLogger() { return getLogger("cli.query"); }

// A message on standard error, logged at DEBUG.
void Complain(const std::string& text) {
  TORVIC_LOG(queryLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cerr << text << std::endl;
}

LocalRpcSession& Session() {
  if (DLU::session == nullptr)
    throw IOException(-1, "no daemon session", __FILE__, __LINE__, "torvic::IOException");
  return *DLU::session;
}

void LineEnd() { std::cout << std::endl; }

// The values of a list item, joined or one a line (both list printers).
void PrintList(const std::string& objectName, const queryOptions& opts, const std::string& label,
               bool labelOnMultiple, const std::vector<std::string>& values) {
  if (opts.prefix) std::cout << objectName << opts.separator;
  bool joined = opts.count != 1 || opts.multiple;
  if (opts.count > 1 || (labelOnMultiple && opts.multiple)) std::cout << label << opts.separator;
  bool first = true;
  for (const std::string& v : values) {
    if (joined && !first) std::cout << opts.listSeparator;
    first = false;
    std::cout << v;
    if (!joined) LineEnd();
  }
  if (joined) LineEnd();
}

// Control bytes of a directory value are not written as they are.
std::string Printable(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Decimal(long long v) { return std::to_string(v); }
const char* Bool(bool v) { return v ? "true" : "false"; }

// The user's zone test: the daemon gives zone users their Unix data.
bool InZone(const User& u) { return u.unixEnabled() && !u.unixName().empty(); }
bool InZone(const Group& g) { return g.object().attributeExists(TORVIC_GID, true); }

std::string AccountName(const ADObject& o) { return o.getString(AD_USERNAME, ""); }

bool AccountInfoAllowed(const User& u) {
  uid_t me = getuid();
  if (me == 0 || me == u.id()) return true;
  return !Props(false, false).getBool(PN::NSS_PASSWD_INFO_HIDE, true);
}

}  // namespace

std::shared_ptr<User> GetUser(const std::string& name, int flags) {
  return Session().getUser(name, flags);
}
std::shared_ptr<Group> GetGroup(const std::string& name, int flags) {
  return Session().getGroup(name, flags);
}

void PrintAttribute(const std::string& objectName, const queryOptions& opts,
                    const std::string& item, const std::string& value) {
  if (value.empty()) return;
  if (opts.prefix) std::cout << objectName << opts.separator;
  if (opts.count > 1) std::cout << item << opts.separator;
  std::cout << value;
  LineEnd();
}

void PrintAttribute(const std::string& objectName, const queryOptions& opts,
                    const ADAttribute& attr) {
  if (attr.empty()) return;
  if (attr.size() == 1) {
    PrintAttribute(objectName, opts, attr.name(), Printable(*attr.begin()));
    return;
  }
  std::vector<std::string> values;
  for (const std::string& v : attr) values.push_back(Printable(v));
  PrintList(objectName, opts, attr.name(), true, values);
}

void DumpAttributes(const std::string& objectName, queryOptions opts, const ADObject& object) {
  for (auto it = object.begin(); it != object.end(); ++it)
    PrintAttribute(objectName, opts, it->second);
}

std::string ADTimeToLocalTime(const Int64& stamp, const std::string& zero,
                              const std::string& minusOne) {
  long long t = stamp.toLongLong();
  if (t == 0) return zero;
  if (t == -1) return minusOne;
  if (t == kLargestStamp) return NEVER;
  if (t < 0) return "";
  time_t unix = static_cast<time_t>(zolt::msToUnixTime(t));
  char buf[64];
  struct tm tm;
  // A time the platform cannot format gives an empty value, never a text
  // read from a null pointer.
  if (localtime_r(&unix, &tm) == nullptr || asctime_r(&tm, buf) == nullptr) return "";
  std::string text = buf;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string ADTimeToLocalTimeForPwd(const Int64& stamp) {
  long long t = stamp.toLongLong();
  std::ostringstream out;
  if (t == 0 || t == -1 || t == -2) {
    out << t;
  } else if (t == kLargestStamp) {
    out << "-2";
  } else if (t > 0) {
    long long s = static_cast<long long>(zolt::msToUnixTime(t)) - static_cast<long long>(time(nullptr));
    if (s > 0)
      out << getSecondsFromInt64_tTime(s) / 86400;
    else
      out << "-1";
  } else {
    out << "-1";
  }
  return out.str();
}

int LdapError(int rc) {
  const char* text = ldap_err2string(rc);
  TORVIC_LOG(queryLogger(), Logger::DEBUG, "%s", text);
  std::cerr << text << std::endl;
  return rc;
}

namespace {

// How one kind of object is looked up, printed and reported.
template <class Record, class Object>
struct QueryKind {
  const char* noun;  // "user", "group"
  int type;          // DSObjectType of the listing
  int notInZone, notFound;
  std::shared_ptr<Object> (*get)(const std::string&, int);
  std::shared_ptr<Object> (LocalRpcSession::*next)(const std::string&, int);
  void (*line)(Record&, const std::shared_ptr<Object>&);
  void (*items)(Record&, const std::shared_ptr<Object>&);
  bool (*inZone)(const Object&);
  // The group listing also ends after a daemon failure and reports its
  // LDAP failure in the log only.
  bool groupListing;
};

template <class Record, class Object>
int RunQuery(Record& opts, int flags, const QueryKind<Record, Object>& k) {
  const std::string noun = k.noun;
  auto notInZone = [&] {
    Complain(std::string(opts.name) + " is not a zone " + noun);
    return k.notInZone;
  };
  if (opts.name != nullptr) {
    try {
      std::shared_ptr<Object> o = k.get(opts.name, flags);
      if (opts.count != 0) {
        k.items(opts, o);
      } else if (k.inZone(*o)) {
        k.line(opts, o);
      } else {
        return notInZone();
      }
    } catch (const NotFoundException&) {
      if (flags & UNIX_ONLY) return notInZone();
      Complain("Error: No such " + noun + " " + opts.name);
      return k.notFound;
    } catch (const IOException&) {
      Complain("Error: idlinkd is unavailable");
      return ERR_COMMON::IDLINKD_NOT_RUNNING;
    } catch (const LDAPException& e) {
      Complain("Query " + noun + " error: " + e.what());
      LdapError(e.rc());
      return ERR_COMMON::OTHER_MISC_ERRORS;
    }
    return 0;
  }
  Props(false, false).setPropertyIfNotSet(PN::AUTO_SCHEMA_SEARCH_RETURN_MAX, "0");
  try {
    Session().startList(k.type, false);
    for (;;) {
      std::shared_ptr<Object> o = (Session().*k.next)(LIST_NEXT, flags);
      if (opts.count == 0)
        k.line(opts, o);
      else
        k.items(opts, o);
    }
  } catch (const EndOfListException&) {
    Session().endList(k.type);
  } catch (const NotFoundException&) {
    Session().endList(k.type);
  } catch (const IOException&) {
    if (k.groupListing) Session().endList(k.type);
    Complain("Error: idlinkd is unavailable");
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  } catch (const LDAPException& e) {
    Session().endList(k.type);
    std::string text = "Query " + noun + "s error: " + e.what();
    if (k.groupListing)
      TORVIC_LOG(queryLogger(), Logger::WARN, "%s", text.c_str());
    else
      Complain(text);
    LdapError(e.rc());
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
  return 0;
}

bool UserInZone(const User& u) { return InZone(u); }
bool GroupInZone(const Group& g) { return InZone(g); }

}  // namespace

// ---- users ----

void getentPasswd(userOptions& opts, const std::shared_ptr<User>& u) {
  const std::string& s = opts.separator;
  std::cout << u->unixName() << s << u->passwd() << s << static_cast<int32_t>(u->id()) << s
            << static_cast<int32_t>(u->primaryGID()) << s << u->gecos() << s
            << u->homeDirectory() << s << u->shell();
  LineEnd();
}

void QueryUser(userOptions& opts, const std::shared_ptr<User>& u) {
  ADObject o = u->object();  // shares the record's object
  unsigned int control = u->userAcctCtrl();
  unsigned int computed = o.getUInt(AD_USER_ACCNT_CONTROL_COMPUTED, 0);
  bool z = InZone(*u);
  std::string name = z ? u->unixName() : AccountName(o);
  auto item = [&](bool flag, const char* label, const std::string& value) {
    if (flag) PrintAttribute(name, opts, label, value);
  };
  auto attr = [&](bool flag, const std::string& key) {
    if (flag && o.attributeExists(key, true)) PrintAttribute(name, opts, o[key]);
  };
  if (z) {
    item(opts.unixName, "unixname", u->unixName());
    item(opts.uid, "uid", Decimal(static_cast<int32_t>(u->id())));
    item(opts.group, "gid", Decimal(static_cast<int32_t>(u->primaryGID())));
    item(opts.gecos, "gecos", u->gecos());
    item(opts.home, "home", u->homeDirectory());
    item(opts.shell, "shell", u->shell());
  }
  item(opts.dn, "dn", o.dn());
  item(opts.userWorkstations, "userWorkstations", o.getString(AD_USER_WORKSTATIONS, ""));
  item(opts.vazName, "vazAccountName", AccountName(o));
  item(opts.display, "displayName", o.getString(AD::DISPLAY_NAME, ""));
  item(opts.sid, "sid", o.sid().toMSString());
  item(opts.principal, "userPrincipalName", u->adUpn());
  attr(opts.service, AD::SERVICE_PRINCIPAL_NAME);
  item(opts.canonical, "canonicalName", zolt::DN::canonicalFromDN(o.dn()));
  item(opts.hash, "passwordHash", u->passwd());
  item(opts.guid, "guid", o.guid().toRealMSString());

  bool accountItems = opts.acctExpire || opts.pwdExpired || opts.pwdExpire ||
                      opts.timeToPwdExpire || opts.pwdNextChange || opts.pwdLastChange ||
                      opts.locked || opts.disabled;
  if (AccountInfoAllowed(*u)) {
    item(opts.acctExpire, "accountExpires", ADTimeToLocalTime(u->expires(), NEVER, NEVER));
    item(opts.pwdExpired, "passwordExpired", Bool(computed & 0x800000));
    item(opts.pwdExpire, "passwordExpires", ADTimeToLocalTime(u->maxPwdAge(), NOW, NEVER));
    item(opts.timeToPwdExpire, "passwordWillExpire", ADTimeToLocalTimeForPwd(u->maxPwdAge()));
    item(opts.pwdLastChange, "lastPasswordChange",
         ADTimeToLocalTime(u->lastPwdChg(), NEVER, UNDEFINED));
    item(opts.disabled, "accountDisabled", Bool(control & 0x2));
  } else if (!opts.queryOptions::all && accountItems) {
    ToolRunEvent(2302, opts.cliOptions, kPermission);
    Complain(kPermission);
  }
  item(opts.enabled, "zoneEnabled", Bool(u->unixEnabled()));
  if (opts.groups && z) {
    ADAttribute groups = o[TORVIC_UNIX_GROUPS];
    if (!groups.empty()) {
      groups.unique();
      ADAttribute out("unixGroups");
      out.copy(groups);
      PrintAttribute(name, opts, out);
    }
  }
  if (opts.adGroups && o.attributeExists(TORVIC_GROUPS, true)) {
    ADAttribute out("memberOf");
    for (const std::string& dn : o[TORVIC_GROUPS]) out.addVal(zolt::DN::canonicalFromDN(dn));
    out.unique();
    PrintAttribute(name, opts, out);
  }
  for (const std::string& key : opts.attributes) attr(true, key);
  if (opts.dump) DumpAttributes(name, opts, o);
}

int doUser(userOptions& opts) {
  int flags = opts.cacheFirst ? 0 : CHECK_AD_FIRST;
  if (opts.groups || opts.adGroups) flags |= GROUP_MEMBERSHIP;
  if (opts.count == 0) flags |= UNIX_ONLY;
  static const QueryKind<userOptions, User> kUsers = {
      "user", DSObjectType_User, ERR_COMMON::USER_NOT_FOUND_ZONE, ERR_COMMON::AD_USER_NOT_FOUND,
      GetUser, &LocalRpcSession::getUser2, getentPasswd, QueryUser, UserInZone, false};
  return RunQuery(opts, flags, kUsers);
}

// ---- groups ----

std::string GroupTypeText(uint32_t t) {
  std::string scope = (t & 0x4) ? "local" : (t & 0x2) ? "global" : (t & 0x8) ? "universal" : "unknown";
  return scope + ((t & 0x80000000u) ? " security" : " distribution");
}

void getentGroup(groupOptions& opts, const std::shared_ptr<Group>& g) {
  const std::string& s = opts.separator;
  std::cout << g->unixName() << s << "x" << s << static_cast<int32_t>(g->id()) << s;
  if (g->members().empty()) {
    LineEnd();
    return;
  }
  opts.members = true;
  opts.resolveMembers = false;
  QueryGroup(opts, g);
}

void QueryGroup(groupOptions& opts, const std::shared_ptr<Group>& g) {
  ADObject o = g->object();  // shares the record's object
  bool z = InZone(*g);
  std::string name = z ? g->unixName() : g->name();
  auto item = [&](bool flag, const char* label, const std::string& value) {
    if (flag) PrintAttribute(name, opts, label, value);
  };
  if (z) {
    item(opts.unixName, "unixname", g->unixName());
    item(opts.gid, "gid", Decimal(static_cast<int32_t>(g->id())));
  }
  item(opts.dn, "dn", o.dn());
  item(opts.type, "groupType", GroupTypeText(o.getUInt(AD::GROUP_TYPE, 0)));
  item(opts.vazName, "vazAccountName", g->name());
  item(opts.sid, "sid", o.sid().toMSString());
  item(opts.canonical, "canonicalName", zolt::DN::canonicalFromDN(o.dn()));
  if ((opts.adMembers || opts.vazMembers) && o.attributeExists(AD_GROUP_MEMBERS, true)) {
    std::vector<std::string> values;
    for (const std::string& v : o[AD_GROUP_MEMBERS]) {
      std::string dn = zolt::DN::dnFromExtendedDN(v);
      if (dn.empty()) continue;
      values.push_back(zolt::DN::canonicalFromDN(dn));
    }
    PrintList(name, opts, "members", false, values);
  }
  if (opts.members && z && !g->members().empty()) {
    std::vector<std::string> values;
    for (const std::string& m : g->members()) {
      if (!opts.resolveMembers) {
        values.push_back(m);
        continue;
      }
      try {
        std::shared_ptr<User> u = GetUser(m, 0);
        if (InZone(*u)) values.push_back(u->unixName());
      } catch (const NotFoundException&) {
      } catch (const LDAPException& e) {
        TORVIC_LOG(queryLogger(), Logger::WARN, "Error: %s", e.what());
      }
    }
    PrintList(name, opts, "unixMembers", false, values);
  }
  for (const std::string& key : opts.attributes)
    if (o.attributeExists(key, true)) PrintAttribute(name, opts, o[key]);
  if (opts.dump) DumpAttributes(name, opts, o);
}

int doGroup(groupOptions& opts) {
  int flags = opts.cacheFirst ? 0 : CHECK_AD_FIRST;
  if (opts.members || opts.adMembers || opts.vazMembers || opts.count == 0)
    flags |= GROUP_MEMBERSHIP;
  if (opts.count == 0) flags |= UNIX_ONLY;
  static const QueryKind<groupOptions, Group> kGroups = {
      "group", DSObjectType_Group, ERR_COMMON::GROUP_NOT_FOUND_ZONE, ERR_COMMON::AD_GROUP_NOT_FOUND,
      GetGroup, &LocalRpcSession::getGroup2, getentGroup, QueryGroup, GroupInZone, true};
  return RunQuery(opts, flags, kGroups);
}

}  // namespace torvic
