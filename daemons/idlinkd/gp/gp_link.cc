#include "daemons/idlinkd/gp/gp_link.h"

#include <cstdlib>
#include <vector>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "platform/libulmo/objects/security_descriptor.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace GP {

const std::string APPLY_GROUP_POLICY_RIGHT(
    "\x8f\xfd\xac\xed\xb3\xff\xd1\x11\xb4\x1d\x00\xa0\xc9\x68\xf9\x39", 16);

namespace {

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

[[noreturn]] void IllFormatted(const std::string& link) {
  TORVIC_THROW(BaseException, BE_BAD_DATA, "gPLink is ill-formatted: %s", link.c_str());
}

// Allow, then deny, of one trustee.
void Decide(const SecurityDescriptor& sd, const SID& sid, bool* allowed) {
  if (sd.allows(sid, APPLY_GROUP_POLICY_RIGHT)) *allowed = true;
  if (sd.denies(sid, APPLY_GROUP_POLICY_RIGHT)) *allowed = false;
}

}  // namespace

GPLink ParseGPLink(const std::string& link, const LoggerPtr& log) {
  TORVIC_LOG(log, Logger::DEBUG, "gPLink is %s", link.c_str());
  const size_t slash = link.rfind('/');
  if (slash == std::string::npos) {
    TORVIC_LOG(log, Logger::DEBUG, "can't find '/' in gplink: \"%s\"", link.c_str());
    IllFormatted(link);
  }
  const size_t semi = link.find(';', slash);
  if (semi == std::string::npos || semi + 1 == link.size()) {
    TORVIC_LOG(log, Logger::DEBUG, "can't find ';' in gplink: %s or ; is end of string",
               link.c_str());
    IllFormatted(link);
  }
  GPLink out;
  out.dn = link.substr(slash + 1, semi - slash - 1);
  out.options = static_cast<uint32_t>(std::atoi(link.c_str() + semi + 1));
  TORVIC_LOG(log, Logger::DEBUG, "Flags field is %u", out.options);
  TORVIC_LOG(log, Logger::DEBUG, "disabled %s, enforced %s",
             TrueFalse((out.options & GP_DISABLED) != 0),
             TrueFalse((out.options & GP_ENFORCED) != 0));
  return out;
}

std::list<PolicyPath> CollectLinks(const std::string& gplink,
                                   const std::function<PolicyPath(const std::string&)>& evaluate,
                                   const LoggerPtr& log) {
  std::vector<std::string> links;
  Tokenize(gplink, links, "[]");
  std::list<PolicyPath> out;
  for (std::string& link : links) {
    strip(link);
    try {
      PolicyPath p = evaluate(link);
      if (!p.keyPath.empty()) out.push_front(p);
    } catch (const TORVICException& e) {
      TORVIC_LOG(log, Logger::DEBUG, "Skipping policy %s: %s", link.c_str(), e.what());
    }
  }
  return out;
}

bool ApplyGroupPolicyAllowed(const SecurityDescriptor* sd, const GPSubject* subject,
                             const SID& ownSid, const std::string& setGuid,
                             const LoggerPtr& log) {
  bool allowed = false;
  if (sd == nullptr) return false;
  static const SID kEveryone = SID::fromMSString("S-1-1-0");
  static const SID kAuthenticatedUsers = SID::fromMSString("S-1-5-11");
  Decide(*sd, kEveryone, &allowed);
  Decide(*sd, kAuthenticatedUsers, &allowed);
  if (subject == nullptr) {
    TORVIC_LOG(log, Logger::DEBUG, "Skipped GP ACL processing on %s", setGuid.c_str());
  } else {
    TORVIC_LOG(log, Logger::DEBUG, "Processing GP ACL on %s object: %s", subject->kind.c_str(),
               subject->dn.c_str());
    for (const SID& group : subject->groups) {
      if (sd->allows(group, APPLY_GROUP_POLICY_RIGHT)) allowed = true;
      if (sd->denies(group, APPLY_GROUP_POLICY_RIGHT)) {
        allowed = false;
        TORVIC_LOG(log, Logger::DEBUG, "Apply Group Policy permission is denied for group %s.",
                   group.toMSString().c_str());
        break;
      }
    }
  }
  if (!ownSid.isNull()) Decide(*sd, ownSid, &allowed);
  return allowed;
}

}  // namespace GP
}  // namespace torvic
